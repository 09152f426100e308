#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/board_map.hpp"
#include "sim/host_line.hpp"
#include "sim/usart.hpp"
#include "tests/unit/model_bench.hpp"

using namespace g0lab::sim;

namespace {

constexpr std::uint64_t kChar = 5560;  // 10 bit times of 556 cycles at 64 MHz
constexpr int kIrq = board_map::irq::kUsart1;

struct UsartBench : ModelBench {
  Usart usart{ctx};
  std::vector<LineByte> sent;

  UsartBench() {
    usart.set_transmit_listener([this](std::uint8_t v, std::uint64_t cycle) {
      sent.push_back(LineByte{cycle, v});
    });
  }
  std::uint32_t isr() { return usart.read(Usart::kIsr); }
  bool flag(std::uint32_t bit) { return (isr() & bit) != 0; }
  // The firmware's set-up: BRR 556, overrun detection as asked, UE RE TE RXNEIE.
  void enable(bool ovrdis = true, std::uint32_t extra_cr1 = 0) {
    usart.write(Usart::kBrr, 556);
    if (ovrdis) usart.write(Usart::kCr3, Usart::kOvrdis);
    usart.write(Usart::kCr1, Usart::kUe | Usart::kRe | Usart::kTe | Usart::kRxneie | extra_cr1);
  }
  // Lets simulated time pass until `done` holds, as a polling loop would.
  void wait_for(const std::function<bool()>& done) {
    ASSERT_TRUE(run_until(done)) << "waits forever";
  }
  void idle_until(std::uint64_t cycle) { scheduler.advance_to(cycle); }
};

TEST(Usart, CharacterTimeAtBrr556Is86875ns) {
  UsartBench b;
  b.enable();
  EXPECT_EQ(b.usart.character_cycles(), kChar);
  EXPECT_DOUBLE_EQ(cycles_to_seconds(b.usart.character_cycles()), 86.875e-6);
  EXPECT_EQ(b.isr() & (Usart::kTeack | Usart::kReack), Usart::kTeack | Usart::kReack);
  // Enabling the transmitter sends an idle frame first: a byte written at
  // once waits for it, then takes one character.
  b.usart.write(Usart::kTdr, 'A');
  EXPECT_FALSE(b.flag(Usart::kTxe));
  b.wait_for([&] { return !b.sent.empty(); });
  EXPECT_EQ(b.sent[0].cycle, 2 * kChar);
  EXPECT_EQ(b.sent[0].value, 'A');
}

TEST(Usart, WriteThenWaitKeepsTheLineBusy) {
  UsartBench b;
  b.enable();
  b.idle_until(kChar);  // the idle frame is over
  const std::uint64_t t0 = b.scheduler.now();
  const std::string text = "xyz";
  std::vector<std::uint64_t> txe_seen;
  for (char c : text) {
    b.usart.write(Usart::kTdr, static_cast<std::uint8_t>(c));
    EXPECT_FALSE(b.flag(Usart::kTc));
    b.wait_for([&] { return b.flag(Usart::kTxe); });
    txe_seen.push_back(b.scheduler.now() - t0);
  }
  // The first byte moves to the shift register at once; each next one waits
  // for the previous stop bit.
  EXPECT_EQ(txe_seen, (std::vector<std::uint64_t>{0, kChar, 2 * kChar}));
  b.wait_for([&] { return b.flag(Usart::kTc); });
  EXPECT_EQ(b.scheduler.now() - t0, 3 * kChar);
  ASSERT_EQ(b.sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b.sent[i].value, static_cast<std::uint8_t>(text[i]));
    EXPECT_EQ(b.sent[i].cycle - t0, (i + 1) * kChar);
  }
  // TCCF clears TC; the next TDR write does too.
  b.usart.write(Usart::kIcr, Usart::kTc);  // TCCF
  EXPECT_FALSE(b.flag(Usart::kTc));
  EXPECT_TRUE(b.faults.empty());
}

TEST(Usart, WaitForCompleteSendsOneByteAtATime) {
  UsartBench b;
  b.enable();
  EXPECT_TRUE(b.flag(Usart::kTc));  // set from reset
  std::vector<std::uint64_t> starts;
  for (char c : std::string("ab")) {
    b.wait_for([&] { return b.flag(Usart::kTc); });
    starts.push_back(b.scheduler.now());
    b.usart.write(Usart::kTdr, static_cast<std::uint8_t>(c));
    EXPECT_FALSE(b.flag(Usart::kTc));
  }
  b.wait_for([&] { return b.flag(Usart::kTc); });
  // The first byte waits for the idle frame; the second starts when the
  // first has completely left.
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 2 * kChar}));
  ASSERT_EQ(b.sent.size(), 2u);
  EXPECT_EQ(b.sent[1].cycle, 3 * kChar);
}

TEST(Usart, TdrWriteWhileTxeIsLowLosesTheWaitingByte) {
  UsartBench b;
  b.enable();
  b.idle_until(kChar);
  b.usart.write(Usart::kTdr, '1');  // to the shift register
  b.usart.write(Usart::kTdr, '2');  // waits in TDR
  EXPECT_TRUE(b.faults.empty());
  b.usart.write(Usart::kTdr, '3');  // overwrites '2'
  ASSERT_EQ(b.faults.size(), 1u);
  EXPECT_NE(b.faults[0].find("TXE = 0"), std::string::npos) << b.faults[0];
  b.wait_for([&] { return b.flag(Usart::kTc); });
  ASSERT_EQ(b.sent.size(), 2u);
  EXPECT_EQ(b.sent[0].value, '1');
  EXPECT_EQ(b.sent[1].value, '3');
}

TEST(Usart, ReceiveReadClearsRxneButPeekDoesNot) {
  UsartBench b;
  b.enable();
  b.usart.receive('Q');
  EXPECT_TRUE(b.flag(Usart::kRxne));
  EXPECT_EQ(b.usart.peek(Usart::kRdr), static_cast<std::uint32_t>('Q'));
  EXPECT_TRUE(b.flag(Usart::kRxne));
  EXPECT_EQ(b.usart.read(Usart::kRdr), static_cast<std::uint32_t>('Q'));
  EXPECT_FALSE(b.flag(Usart::kRxne));
}

TEST(Usart, SecondByteBeforeTheFirstIsRead) {
  struct Case {
    bool ovrdis;
    std::uint32_t rdr;
    bool ore;
  };
  for (const Case c : {Case{true, 'b', false}, Case{false, 'a', true}}) {
    SCOPED_TRACE(c.ovrdis ? "OVRDIS = 1" : "OVRDIS = 0");
    UsartBench b;
    b.enable(c.ovrdis);
    b.usart.receive('a');
    b.usart.receive('b');
    EXPECT_EQ(b.flag(Usart::kOre), c.ore);
    EXPECT_TRUE(b.flag(Usart::kRxne));
    EXPECT_EQ(b.usart.read(Usart::kRdr), c.rdr);
    // With RXNEIE an overrun keeps the line up after the read, until ORECF.
    EXPECT_EQ(b.nvic.level(kIrq), c.ore);
    b.usart.write(Usart::kIcr, Usart::kOre);  // ORECF
    EXPECT_FALSE(b.flag(Usart::kOre));
    EXPECT_FALSE(b.nvic.level(kIrq));
  }
}

TEST(Usart, NoiseFlagAndItsClear) {
  UsartBench b;
  b.enable();
  b.usart.receive('n', true);
  EXPECT_TRUE(b.flag(Usart::kNe));
  EXPECT_EQ(b.usart.read(Usart::kRdr), static_cast<std::uint32_t>('n'));
  EXPECT_TRUE(b.flag(Usart::kNe)) << "reading RDR leaves NE";
  b.usart.write(Usart::kIcr, Usart::kNe);  // NECF
  EXPECT_FALSE(b.flag(Usart::kNe));
  b.usart.receive('c');
  EXPECT_FALSE(b.flag(Usart::kNe));
}

TEST(Usart, InterruptLineFollowsFlagsAndEnables) {
  struct Case {
    const char* what;
    std::uint32_t cr1_enables;
    bool after_reset;  // TXE and TC are set
    bool after_rx;     // one byte received (and TXE, TC still set)
  };
  const Case cases[] = {
      {"RXNEIE", Usart::kRxneie, false, true},
      {"TXEIE", Usart::kTxeie, true, true},
      {"TCIE", Usart::kTcie, true, true},
      {"none", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsartBench b;
    b.usart.write(Usart::kBrr, 556);
    b.usart.write(Usart::kCr1, Usart::kUe | Usart::kRe | Usart::kTe | c.cr1_enables);
    EXPECT_EQ(b.nvic.level(kIrq), c.after_reset);
    b.usart.receive('r');
    EXPECT_EQ(b.nvic.level(kIrq), c.after_rx);
  }
  // TXEIE: low while a byte waits in TDR, high again when it moves on.
  UsartBench b;
  b.enable(true, Usart::kTxeie);
  b.usart.write(Usart::kTdr, 'w');
  EXPECT_FALSE(b.nvic.level(kIrq));
  b.wait_for([&] { return b.nvic.level(kIrq); });
  EXPECT_EQ(b.scheduler.now(), kChar);
  // A reset pulse drops the line.
  b.usart.reset();
  EXPECT_FALSE(b.nvic.level(kIrq));
}

TEST(Usart, DisabledReceiverIgnoresBytesAndUeClearResetsFlags) {
  UsartBench b;
  b.usart.write(Usart::kBrr, 556);
  b.usart.write(Usart::kCr1, Usart::kUe | Usart::kTe);
  b.usart.receive('x');
  EXPECT_FALSE(b.flag(Usart::kRxne));
  b.usart.write(Usart::kCr1, Usart::kUe | Usart::kTe | Usart::kRe);
  b.usart.receive('x', true);
  b.usart.write(Usart::kTdr, 'y');
  b.usart.write(Usart::kCr1, 0);
  EXPECT_EQ(b.isr(), Usart::kIsrReset);
  b.scheduler.advance_to(10 * kChar);
  EXPECT_TRUE(b.sent.empty()) << "disabling drops the transmission";
}

// ------------------------------------------------------------ host end

TEST(HostLine, PacesCharactersAtTheHostRateWithoutDrift) {
  UsartBench b;
  b.enable();
  HostLine host(b.scheduler, b.usart);
  host.send("abc");
  EXPECT_TRUE(host.sending());
  // 10 / 115200 s = 5555.56 cycles per character, each end from the start.
  const std::uint64_t ends[] = {5556, 11111, 16667};
  for (int i = 0; i < 3; ++i) {
    b.scheduler.advance_to(ends[i] - 1);
    EXPECT_FALSE(b.flag(Usart::kRxne)) << i;
    b.scheduler.advance_to(ends[i]);
    ASSERT_TRUE(b.flag(Usart::kRxne)) << i;
    EXPECT_EQ(b.usart.read(Usart::kRdr), static_cast<std::uint32_t>("abc"[i]));
  }
  EXPECT_FALSE(host.sending());

  // 1152 characters take exactly 0.1 s; a send while busy appends.
  host.send(std::string(1000, 'x'));
  host.send(std::string(152, 'y'));
  EXPECT_EQ(host.idle_at(), ends[2] + 6'400'000);
}

TEST(HostLine, SendAtStartsLaterOrWhenTheLineIsFree) {
  UsartBench b;
  b.enable();
  HostLine host(b.scheduler, b.usart);
  host.send_at(100'000, "p");
  EXPECT_EQ(host.idle_at(), 105'556u);
  host.send_at(50'000, "q");  // the line is busy until then
  EXPECT_EQ(host.idle_at(), 111'111u);
  b.scheduler.advance_to(200'000);
  host.send_at(150'000, "r");  // in the past: from now
  EXPECT_EQ(host.idle_at(), 205'556u);
  host.send_noisy('z');
  b.scheduler.advance_to(300'000);
  EXPECT_TRUE(b.flag(Usart::kNe));
  EXPECT_EQ(b.usart.read(Usart::kRdr), static_cast<std::uint32_t>('z'));
}

TEST(HostLine, RecordsWhatTheDeviceSends) {
  UsartBench b;
  b.enable();
  HostLine host(b.scheduler, b.usart);
  std::vector<LineByte> heard;
  host.set_receive_listener([&](const LineByte& x) { heard.push_back(x); });
  for (char c : std::string("OK")) {
    b.wait_for([&] { return b.flag(Usart::kTxe); });
    b.usart.write(Usart::kTdr, static_cast<std::uint8_t>(c));
  }
  b.scheduler.advance_to(10 * kChar);
  EXPECT_TRUE(b.faults.empty());
  ASSERT_EQ(host.received().size(), 2u);
  EXPECT_EQ(host.received()[0].value, 'O');
  EXPECT_EQ(host.received()[0].cycle, 2 * kChar);
  EXPECT_EQ(host.received()[1].cycle, 3 * kChar);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].value, 'K');
}

TEST(HostLine, AHistoryLimitKeepsTheLatestBytesAndTheCount) {
  UsartBench b;
  b.enable();
  HostLine host(b.scheduler, b.usart);
  host.set_history_limit(4);
  const std::string sent = "0123456789AB";
  for (char c : sent) {
    b.wait_for([&] { return b.flag(Usart::kTxe); });
    b.usart.write(Usart::kTdr, static_cast<std::uint8_t>(c));
  }
  b.scheduler.advance_to(20 * kChar);
  EXPECT_EQ(host.received_count(), sent.size());
  ASSERT_GE(host.received().size(), 4u);
  ASSERT_LE(host.received().size(), 8u);
  std::string latest;
  for (const LineByte& x : host.received()) latest += static_cast<char>(x.value);
  EXPECT_EQ(latest, sent.substr(sent.size() - latest.size()));
  EXPECT_EQ(host.received().back().cycle, (sent.size() + 1) * kChar);
}

}  // namespace
