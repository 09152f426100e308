/*
 * Drives the simulated DMA controller and its request multiplexer through their registers and
 * compares counters, flags, interrupt lines and memory writes. Bench plays the bus: arm programs a
 * channel, and a request to a running channel makes one transfer, which reads through one callback
 * and writes through the other, both keeping a record. Faults collect in the bench, so a test can
 * tell reported misuse from silence. The last tests put the multiplexer in front and check which
 * DMA channels a request reaches.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/adc.hpp"
#include "sim/board_map.hpp"
#include "sim/dma.hpp"
#include "sim/dmamux.hpp"
#include "tests/unit/model_bench.hpp"

using g0lab::sim::Adc;
using g0lab::sim::Dma;
using g0lab::sim::Dmamux;
using g0lab::sim::ModelBench;
namespace board_map = g0lab::sim::board_map;

namespace {

// Just an address here: no ADC model runs, and the bench's reader callback supplies the data.
constexpr std::uint32_t kPeripheral = board_map::kAdc1.at(Adc::kDr);
constexpr std::uint32_t kRam = 0x20000100;
using DataSize = Dma::DataSize;
// CCR PSIZE and MSIZE.
constexpr std::uint32_t sizes(DataSize peripheral, DataSize memory) {
  return Dma::kPsize.bits(peripheral) | Dma::kMsize.bits(memory);
}
constexpr std::uint32_t k16to16 = sizes(DataSize::Bits16, DataSize::Bits16);

// A DMA with a peripheral that returns 100, 101, 102, ... and a memory that
// records every 16-bit write, refusing (as the board does) those outside an
// 8-byte buffer at kRam.
struct Bench : ModelBench {
  // The records and next_value are declared before dma and so exist before it is built. Its
  // callbacks hold this, so a Bench must not be copied or moved.
  std::vector<std::uint32_t> reads;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> writes;
  std::uint32_t next_value = 100;
  Dma dma{ctx,
          [this](std::uint32_t a) {
            reads.push_back(a);
            return next_value++;
          },
          [this](std::uint32_t a, std::uint16_t v) {
            // The whole halfword must fit: kRam + 6 is the last even address accepted, and kRam +
            // 8 is refused. The early return keeps refused writes out of the record.
            if (a < kRam || a + 2 > kRam + 8) {
              ctx.fault("DMA write outside the buffer");
              return;
            }
            writes.emplace_back(a, v);
          }};

  void arm(int ch, std::uint32_t count, std::uint32_t bits) {
    // Count and addresses go in before the enable bit, because an enabled channel ignores writes
    // to them and reports a fault.
    dma.write(Dma::cndtr(ch), count);
    dma.write(Dma::cpar(ch), kPeripheral);
    dma.write(Dma::cmar(ch), kRam);
    dma.write(Dma::ccr(ch), bits | Dma::kEn);
  }
};

TEST(Dma, CircularTransferCountsDownAndReloads) {
  Bench b;
  b.arm(1, 4, k16to16 | Dma::kMinc | Dma::kCirc);
  // The fourth transfer uses up the count and reloads it at once, so the register reads 4 and not
  // 0, and the fifth write is back at kRam.
  const std::uint32_t expected_cndtr[] = {3, 2, 1, 4, 3};
  const std::uint32_t expected_addr[] = {kRam, kRam + 2, kRam + 4, kRam + 6, kRam};
  for (int i = 0; i < 5; ++i) {
    b.dma.request(1);
    EXPECT_EQ(b.dma.read(Dma::cndtr(1)), expected_cndtr[i]) << "after transfer " << i + 1;
    ASSERT_EQ(b.writes.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(b.writes[i].first, expected_addr[i]);
    EXPECT_EQ(b.writes[i].second, 100 + i);
  }
  // The peripheral address does not move without PINC.
  for (std::uint32_t a : b.reads) EXPECT_EQ(a, kPeripheral);
  EXPECT_TRUE(b.faults.empty());
}

TEST(Dma, HalfAndCompleteFlagsDriveTheChannelOneLine) {
  Bench b;
  b.arm(1, 4, k16to16 | Dma::kMinc | Dma::kCirc | Dma::kHtie | Dma::kTcie);
  b.dma.request(1);
  EXPECT_EQ(b.dma.read(Dma::kIsr), 0u);
  EXPECT_FALSE(b.nvic.level(board_map::irq::kDma1Channel1));

  b.dma.request(1);  // two of four done
  EXPECT_EQ(b.dma.read(Dma::kIsr), Dma::kHtif | Dma::kGif);
  EXPECT_TRUE(b.nvic.level(board_map::irq::kDma1Channel1));
  // GIF has no life of its own: once HTIF, the one flag set, is cleared, GIF goes with it and the
  // line drops.
  b.dma.write(Dma::kIfcr, Dma::kHtif);  // CHTIF1
  EXPECT_EQ(b.dma.read(Dma::kIsr), 0u);
  EXPECT_FALSE(b.nvic.level(board_map::irq::kDma1Channel1));

  b.dma.request(1);
  b.dma.request(1);
  EXPECT_EQ(b.dma.read(Dma::kIsr), Dma::kTcif | Dma::kGif);
  EXPECT_TRUE(b.nvic.level(board_map::irq::kDma1Channel1));
  b.dma.write(Dma::kIfcr, Dma::kTcif);  // CTCIF1
  EXPECT_EQ(b.dma.read(Dma::kIsr), 0u);
  EXPECT_FALSE(b.nvic.level(board_map::irq::kDma1Channel1));

  // Second lap: HT and TC again, both left set; CTCIF clears only TC.
  for (int i = 0; i < 4; ++i) b.dma.request(1);
  EXPECT_EQ(b.dma.read(Dma::kIsr), Dma::kTcif | Dma::kHtif | Dma::kGif);
  // This time the half flag is still set, so GIF must stay.
  b.dma.write(Dma::kIfcr, Dma::kTcif);
  EXPECT_EQ(b.dma.read(Dma::kIsr), Dma::kHtif | Dma::kGif);
  EXPECT_TRUE(b.faults.empty());
}

// CGIF clears every flag of its channel; while the channel is enabled that
// is the chip's erratum (a coinciding transfer error can be lost and the
// channel left impossible to disable), reported. Clearing the flags one by
// one, or CGIF once the channel is off, is not.
TEST(Dma, GlobalClearWhileTheChannelRunsIsReported) {
  for (const bool enabled : {true, false}) {
    Bench b;
    b.arm(1, 2, k16to16 | Dma::kMinc | Dma::kCirc);
    b.dma.request(1);
    b.dma.request(1);
    ASSERT_EQ(b.dma.read(Dma::kIsr), Dma::kTcif | Dma::kHtif | Dma::kGif);
    // Single flags cleared on a running channel must not be reported; the fault count at the end
    // covers this write too.
    b.dma.write(Dma::kIfcr, Dma::kTcif | Dma::kHtif | Dma::kTeif);
    EXPECT_EQ(b.dma.read(Dma::kIsr), 0u);
    b.dma.request(1);
    b.dma.request(1);
    if (!enabled) b.dma.write(Dma::ccr(1), b.dma.read(Dma::ccr(1)) & ~Dma::kEn);
    b.dma.write(Dma::kIfcr, Dma::kGif);
    EXPECT_EQ(b.dma.read(Dma::kIsr), 0u) << enabled;
    // With the channel on, the one fault comes from CGIF. With the channel switched off first
    // there is none.
    EXPECT_EQ(b.faults.size(), enabled ? 1u : 0u) << enabled;
  }
}

TEST(Dma, FlagsWithoutTheirEnableLeaveTheLineLow) {
  Bench b;
  b.arm(1, 2, k16to16 | Dma::kMinc);
  b.dma.request(1);
  b.dma.request(1);
  EXPECT_EQ(b.dma.read(Dma::kIsr), Dma::kTcif | Dma::kHtif | Dma::kGif);
  EXPECT_FALSE(b.nvic.level(board_map::irq::kDma1Channel1));
  // Enabling the interrupt raises it.
  b.dma.write(Dma::ccr(1), b.dma.read(Dma::ccr(1)) | Dma::kTcie);
  // The flag was already pending, so the line rises without another transfer.
  EXPECT_TRUE(b.nvic.level(board_map::irq::kDma1Channel1));
}

TEST(Dma, NonCircularChannelStopsAtZero) {
  Bench b;
  b.arm(1, 3, k16to16 | Dma::kMinc);
  for (int i = 0; i < 5; ++i) b.dma.request(1);
  EXPECT_EQ(b.writes.size(), 3u);
  // Requests four and five do not even read the peripheral. The end shows in the zero count, since
  // the enable bit stays set.
  EXPECT_EQ(b.reads.size(), 3u);
  EXPECT_EQ(b.dma.read(Dma::cndtr(1)), 0u);
  EXPECT_TRUE(b.dma.read(Dma::ccr(1)) & Dma::kEn);
}

TEST(Dma, DisabledChannelTakesNoRequestsAndReEnablingRestartsAtTheBase) {
  Bench b;
  b.arm(1, 8, k16to16 | Dma::kMinc | Dma::kCirc);
  b.dma.request(1);
  b.dma.request(1);
  b.dma.write(Dma::ccr(1), b.dma.read(Dma::ccr(1)) & ~Dma::kEn);
  b.dma.request(1);
  EXPECT_EQ(b.writes.size(), 2u);
  // The count can be written now because the channel is off.
  b.dma.write(Dma::cndtr(1), 8);
  b.dma.write(Dma::ccr(1), b.dma.read(Dma::ccr(1)) | Dma::kEn);
  b.dma.request(1);
  // Three writes, not four: the request made while the channel was off was dropped and not kept
  // for later.
  ASSERT_EQ(b.writes.size(), 3u);
  // Enabling starts again at the base address instead of going on at kRam + 4.
  EXPECT_EQ(b.writes[2].first, kRam);
  EXPECT_EQ(b.dma.read(Dma::cndtr(1)), 7u);
}

TEST(Dma, RegistersWrittenWhileEnabledAreIgnoredAndReported) {
  // Each register gets a new bench, so its fault count starts at zero. The value written differs
  // from the count and from both addresses that arm sets, so a write that got through would show.
  for (std::uint32_t (*reg)(int) : {&Dma::cndtr, &Dma::cpar, &Dma::cmar}) {
    Bench b;
    b.arm(1, 4, k16to16 | Dma::kMinc | Dma::kCirc);
    const std::uint32_t before = b.dma.read(reg(1));
    b.dma.write(reg(1), 0x20000400);
    EXPECT_EQ(b.dma.read(reg(1)), before);
    EXPECT_EQ(b.faults.size(), 1u);
  }
}

TEST(Dma, WriteOutsideTheBufferGoesToTheWriter) {
  Bench b;
  b.arm(1, 5, k16to16 | Dma::kMinc);  // one transfer more than the 8-byte buffer holds
  for (int i = 0; i < 5; ++i) b.dma.request(1);
  // The fifth halfword would go to kRam + 8. The DMA hands it over without a fault of its own, and
  // the bench's writer refuses it, which gives the single fault.
  EXPECT_EQ(b.writes.size(), 4u);
  ASSERT_EQ(b.faults.size(), 1u);
  EXPECT_EQ(b.faults[0], "DMA write outside the buffer");
}

TEST(Dma, PeripheralIncrementAndWordMemoryWrites) {
  Bench b;
  // 32-bit peripheral reads with PINC, 32-bit memory writes as two halves.
  b.arm(1, 2, sizes(DataSize::Bits32, DataSize::Bits32) | Dma::kMinc | Dma::kPinc);
  b.next_value = 0x00AB1234;
  b.dma.request(1);
  ASSERT_EQ(b.reads.size(), 1u);
  EXPECT_EQ(b.reads[0], kPeripheral);
  ASSERT_EQ(b.writes.size(), 2u);
  // A word is written as two halfwords with the low half at the lower address: 0x00AB1234 puts
  // 1234 at kRam and 00AB at kRam + 2. Both addresses then step by the word size, 4.
  EXPECT_EQ(b.writes[0], std::make_pair(kRam, std::uint16_t{0x1234}));
  EXPECT_EQ(b.writes[1], std::make_pair(kRam + 2, std::uint16_t{0x00AB}));
  b.dma.request(1);
  EXPECT_EQ(b.reads[1], kPeripheral + 4);
  EXPECT_EQ(b.writes[2].first, kRam + 4);
}

TEST(Dma, OtherChannelsUseTheirOwnFlagsAndSharedLines) {
  Bench b;
  b.arm(3, 1, k16to16 | Dma::kTcie);
  b.dma.request(3);
  // Moves the flag bits from channel 1's place to channel 3's; the bare constants mean channel 1.
  constexpr auto kChannel3 = Dma::channel_flags(3);
  // With a count of one, the single transfer sets the half and complete flags together.
  EXPECT_EQ(b.dma.read(Dma::kIsr), kChannel3.bits(Dma::kTcif | Dma::kHtif | Dma::kGif));
  EXPECT_TRUE(b.nvic.level(board_map::irq::kDma1Channel2_3));
  EXPECT_FALSE(b.nvic.level(board_map::irq::kDma1Channel1));
  b.dma.write(Dma::kIfcr, Dma::kGif);  // channel 1's CGIF does not touch channel 3
  EXPECT_TRUE(b.nvic.level(board_map::irq::kDma1Channel2_3));
  b.dma.write(Dma::kIfcr, kChannel3.bits(Dma::kGif));
  EXPECT_FALSE(b.nvic.level(board_map::irq::kDma1Channel2_3));
}

TEST(Dma, ResetClearsChannelsAndDropsTheLine) {
  Bench b;
  b.arm(1, 1, k16to16 | Dma::kTcie);
  b.dma.request(1);
  // The line must be high first, or finding it low after the reset would prove nothing.
  ASSERT_TRUE(b.nvic.level(board_map::irq::kDma1Channel1));
  b.dma.reset();
  EXPECT_FALSE(b.nvic.level(board_map::irq::kDma1Channel1));
  for (std::uint32_t off : {Dma::kIsr, Dma::ccr(1), Dma::cndtr(1), Dma::cpar(1), Dma::cmar(1)})
    EXPECT_EQ(b.dma.read(off), 0u);
}

TEST(Dmamux, RoutesARequestToEveryChannelSelectingIt) {
  std::vector<int> forwarded;
  Dmamux mux([&](int channel) { forwarded.push_back(channel); });
  // Multiplexer channels count from 0 and DMA channels from 1, so ccr(n) feeds channel n + 1.
  mux.write(Dmamux::ccr(0), Dmamux::kAdcRequest);  // -> DMA channel 1
  mux.write(Dmamux::ccr(2), Dmamux::kAdcRequest);  // -> DMA channel 3
  mux.write(Dmamux::ccr(1), 51);                   // USART1_TX
  mux.request(Dmamux::kAdcRequest);
  EXPECT_EQ(forwarded, (std::vector<int>{1, 3}));
  forwarded.clear();
  mux.request(51);
  EXPECT_EQ(forwarded, (std::vector<int>{2}));
  forwarded.clear();
  mux.request(0);  // identifier 0 selects nothing, although every idle channel holds 0
  mux.request(37);
  EXPECT_TRUE(forwarded.empty());
  mux.reset();
  EXPECT_EQ(mux.read(Dmamux::ccr(0)), 0u);
  // The same request reached two channels before; with the selections back at 0 it must reach
  // none.
  mux.request(Dmamux::kAdcRequest);
  EXPECT_TRUE(forwarded.empty());
}

TEST(Dmamux, FeedsTheDmaChannel) {
  Bench b;
  Dmamux mux([&](int channel) { b.dma.request(channel); });
  // Reading first keeps whatever other bits the register holds.
  mux.write(Dmamux::ccr(0), mux.read(Dmamux::ccr(0)) | Dmamux::kAdcRequest);
  b.arm(1, 4, k16to16 | Dma::kMinc | Dma::kCirc);
  mux.request(Dmamux::kAdcRequest);
  EXPECT_EQ(b.writes.size(), 1u);
  EXPECT_EQ(b.dma.read(Dma::cndtr(1)), 3u);
}

}  // namespace
