// The emulator's exception model, time keeping and fault reports, on a test
// image of its own (image/image.cpp) with a small test block at 0x40000000.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "emu/armv6m.hpp"
#include "emu/cpu.hpp"
#include "emu/elf.hpp"
#include "sim/board_map.hpp"
#include "sim/flash.hpp"
#include "tests/emu/image/test_block.hpp"

namespace g0lab::emu {
namespace {

namespace block = emu_test_block;

constexpr std::uint32_t kEnter = 0x100, kExit = 0x200, kThread = 0x300;
// The test block (image/image.cpp puts it there): at the start of the window
// the emulator hands to the simulated bus.
constexpr sim::board_map::Block kTestBlock{block::kBase, 0x400};
static_assert(block::kBase == sim::board_map::kPeripheralWindow.base);
static_assert(sim::board_map::kPeripheralWindow.contains(kTestBlock));
// Where image/image.cpp makes its bus errors: the block after the test block.
constexpr sim::board_map::Block kBusErrors{kTestBlock.end(), 0x400};

// Scenario number, interrupt levels, time stamps, a flag an event sets.
class TestBlock : public sim::Peripheral {
 public:
  TestBlock(sim::Scheduler& s, sim::Nvic& n) : scheduler_(s), nvic_(n) {}
  std::string_view name() const override { return "TEST"; }
  std::uint32_t read(std::uint32_t offset) override {
    switch (offset) {
      case block::kScenario: return scenario;
      case block::kFlag: return flag;
      case block::kArg: return arg;
      default: return 0;
    }
  }
  void write(std::uint32_t offset, std::uint32_t value) override {
    if (offset == block::kLevel) {
      for (int l = 0; l < sim::Nvic::kLines; ++l) nvic_.set_level(l, (value >> l) & 1u);
    } else if (offset == block::kMark) {
      marks.push_back({value, scheduler_.now()});
    }
  }
  void reset() override {}

  std::uint32_t scenario = 0;
  std::uint32_t flag = 0;
  std::uint32_t arg = 0;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> marks;

 private:
  sim::Scheduler& scheduler_;
  sim::Nvic& nvic_;
};

// A register block on the single-cycle I/O port, plain storage.
class PortBlock : public sim::Peripheral {
 public:
  std::string_view name() const override { return "PORT"; }
  std::uint32_t read(std::uint32_t) override { return 0; }
  void write(std::uint32_t, std::uint32_t) override {}
  void reset() override {}
};

class EmuTest : public ::testing::Test {
 protected:
  // `bus_errors`: a range at kBusErrors answers every access with a bus error.
  void boot(std::uint32_t scenario, std::uint64_t core_hz = 64'000'000, bool bus_errors = false) {
    std::string error;
    auto image = ElfImage::load(G0LAB_EMU_TEST_IMAGE, &error);
    ASSERT_TRUE(image) << error;
    image_ = std::make_unique<ElfImage>(*image);
    clocks_ = std::make_unique<sim::FixedClockTree>(core_hz);
    bus_.map(kTestBlock.base, kTestBlock.size, block_);
    bus_.map(sim::Nvic::kBase, sim::Nvic::kSize, nvic_);
    bus_.map(sim::board_map::kFlash.base, sim::board_map::kFlash.size, flash_);
    bus_.map(sim::board_map::kGpioA.base, sim::board_map::kGpioA.size, port_);
    if (bus_errors) bus_.map_bus_error(kBusErrors.base, kBusErrors.size, "the test's bus errors");
    cpu_ = std::make_unique<Cpu>(*image_, scheduler_, nvic_, bus_, *clocks_, &flash_);
    block_.scenario = scenario;
  }
  // Boots `scenario` again from a clean clock and interrupt controller, the
  // marks forgotten: a second run that places an event by the first one's.
  void boot_afresh(std::uint32_t scenario) {
    block_.marks.clear();
    scheduler_ = sim::Scheduler{};
    nvic_.reset();
    boot(scenario);
  }
  Cpu::Exit run(double seconds = 0.001) { return cpu_->run_until(sim::seconds_to_cycles(seconds)); }
  std::uint32_t word(const char* symbol, std::uint32_t index = 0) {
    std::uint32_t v = 0;
    EXPECT_TRUE(cpu_->read_memory(image_->symbol(symbol)->value + 4 * index, &v, 4));
    return v;
  }
  std::vector<std::uint32_t> log() {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < word("log_count"); ++i) out.push_back(word("log_entries", i));
    return out;
  }
  std::string first_fault() { return cpu_->faults().empty() ? "" : cpu_->faults().front(); }

  sim::Scheduler scheduler_;
  sim::Nvic nvic_;
  sim::Bus bus_{[this](const std::string& m) { cpu_->report_fault(m); }};
  TestBlock block_{scheduler_, nvic_};
  sim::FlashInterface flash_;
  PortBlock port_;
  std::unique_ptr<ElfImage> image_;
  std::unique_ptr<sim::FixedClockTree> clocks_;
  std::unique_ptr<Cpu> cpu_;
};

TEST_F(EmuTest, StartsFromTheVectorTableAndRunsTheStartUp) {
  boot(0);
  EXPECT_EQ(run(), Cpu::Exit::Time);
  EXPECT_TRUE(cpu_->faults().empty()) << first_fault();
  EXPECT_EQ(word("initialised"), 0x5EEDu);
  ASSERT_EQ(block_.marks.size(), 1u);
  EXPECT_EQ(block_.marks[0].first, 0xD0u);
  // Idle in WFI: time reaches the end of the run although nothing is scheduled.
  EXPECT_GE(scheduler_.now(), sim::seconds_to_cycles(0.001));
}

struct OrderCase {
  const char* what;
  std::uint32_t scenario;
  std::vector<std::uint32_t> expected;
};

class InterruptOrder : public EmuTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(InterruptOrder, HandlersRunInTheOrderTheCoreTakesThem) {
  boot(GetParam().scenario);
  run();
  EXPECT_TRUE(cpu_->faults().empty()) << first_fault();
  EXPECT_EQ(log(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptOrder,
    ::testing::Values(
        OrderCase{
            "more_urgent_preempts", 1, {kEnter + 0, kEnter + 1, kExit + 1, kExit + 0, kThread + 1}},
        OrderCase{"equal_waits_then_tail_chains",
                  2,
                  {kEnter + 0, kExit + 0, kEnter + 2, kExit + 2, kThread + 1}},
        OrderCase{"primask_defers", 3, {kThread + 1, kEnter + 0, kExit + 0, kThread + 2}},
        OrderCase{"by_priority_then_line",
                  4,
                  {kEnter + 1, kExit + 1, kEnter + 3, kExit + 3, kEnter + 0, kExit + 0, kEnter + 2,
                   kExit + 2, kThread + 1}},
        OrderCase{
            "level_pends_again",
            5,
            {kEnter + 3, kExit + 3, kEnter + 3, kExit + 3, kEnter + 3, kExit + 3, kThread + 1}}),
    [](const auto& info) { return std::string(info.param.what); });

struct FrameCase {
  const char* what;
  std::uint32_t scenario;
  std::uint32_t realign;  // bytes the entry adds below SP for 8-byte alignment
};

class ExceptionFrame : public EmuTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ExceptionFrame, EntryStacksAndReturnRestoresTheInterruptedState) {
  boot(GetParam().scenario);
  run();
  ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
  const std::uint32_t sp = word("sp_before");
  EXPECT_EQ(sp % 8, GetParam().realign);
  EXPECT_EQ(word("probe", 0), sp - GetParam().realign - 32);  // handler's SP
  EXPECT_EQ(word("probe", 1), armv6m::kExcReturnThread);
  EXPECT_EQ(word("probe", 2) & armv6m::kXpsrRealigned,
            GetParam().realign ? armv6m::kXpsrRealigned : 0u);
  EXPECT_EQ(word("probe", 2) & armv6m::kXpsrThumb, armv6m::kXpsrThumb);
  EXPECT_EQ(word("probe", 3), image_->symbol("probe_resume")->value & ~1u);
  // The handler clobbered r0-r3, r12 and the flags; the return restored them.
  EXPECT_EQ(word("regs_after", 0), 0x11111111u);
  EXPECT_EQ(word("regs_after", 1), 0x22222222u);
  EXPECT_EQ(word("regs_after", 2), 16u);
  EXPECT_EQ(word("regs_after", 3), 0xE000E200u);
  EXPECT_EQ(word("regs_after", 4), 0xCCCCCCCCu);
  EXPECT_EQ(word("regs_after", 5), sp);
  // Z and C from "cmp r7, #0".
  EXPECT_EQ(word("regs_after", 6) & armv6m::kApsrFlags, armv6m::kApsrZ | armv6m::kApsrC);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExceptionFrame,
                         ::testing::Values(FrameCase{"sp_4_mod_8_is_realigned", 6, 4},
                                           FrameCase{"sp_aligned", 7, 0}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(EmuTest, NestedHandlerGetsHandlerExcReturn) {
  boot(8);
  run();
  ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
  EXPECT_EQ(word("probe", 1), armv6m::kExcReturnHandler);
  const auto& stats = cpu_->profiler().handler_stats();
  ASSERT_TRUE(stats.count(16) && stats.count(20));
  EXPECT_EQ(stats.at(16).invocations, 1u);
  EXPECT_EQ(stats.at(20).invocations, 1u);
  EXPECT_EQ(stats.at(20).instructions, 16u);  // the probe, its 16 instructions
}

TEST_F(EmuTest, CyclesAreCoreCyclesAtTheCoreClock) {
  for (const std::uint64_t hz : {64'000'000ull, 16'000'000ull}) {
    SCOPED_TRACE(hz);
    block_.marks.clear();
    scheduler_ = sim::Scheduler{};
    boot(10, hz);
    run();
    ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
    ASSERT_GE(block_.marks.size(), 2u);
    // From the first mark's store to the second's, at zero wait states: the
    // store's second cycle, B, MOVS, 50 laps of SUBS and BNE (the last not
    // taken), BL, BX, MOVS and the store's data phase.
    EXPECT_EQ(block_.marks[1].second - block_.marks[0].second,
              (1 + 2 + 1 + 49 * 3 + 2 + 3 + 2 + 1 + 1) * (64'000'000 / hz));
  }
}

// Each instruction class in a loop of known length, from flash under several
// settings of FLASH_ACR and from RAM: a lap costs the timing table's cycles
// (the class's, then SUBS and a BNE taken), plus the wait states of every
// flash line the lap moves to that is not in the cache or the prefetched
// line, and of every literal load from flash.
struct ClassCase {
  const char* name;
  std::uint32_t cycles;  // the class's instructions, at zero wait states
  // Lines a lap misses: with the cache (ICEN, the reset state), without it,
  // without it but with prefetch (PRFTEN), and with both (the firmware's
  // setting).
  std::uint32_t misses_cached, misses_uncached, misses_prefetched, misses_both;
  std::uint32_t literal_loads = 0;
};
const ClassCase kClassTable[] = {
    {"nop", 1, 0, 0, 0, 0},
    {"alu", 1, 0, 0, 0, 0},
    {"muls", 1, 0, 0, 0, 0},  // the G0's single-cycle multiplier
    {"ldr_ram", 2, 0, 0, 0, 0},
    {"str_ram", 2, 0, 0, 0, 0},
    {"ldr_literal", 2, 0, 0, 0, 0, 1},
    {"ldr_register", 2, 0, 0, 0, 0},
    {"str_register", 2, 0, 0, 0, 0},
    {"ldr_ioport", 1, 0, 0, 0, 0},
    {"str_ioport", 1, 0, 0, 0, 0},
    {"push_pop", 4 + 4, 0, 0, 0, 0},
    {"stm_ldm", 3 + 1 + 3 + 1, 0, 2, 1, 0},
    {"b", 2, 0, 0, 0, 0},
    {"bl_bx", 3 + 2, 0, 2, 1, 0},
    {"pop_pc", 3 + 2 + (3 + 1), 3, 3, 1, 1},  // the leaf spans the next two lines
    {"bcond_to_next", 1 + 1, 0, 0, 0, 0},     // the branch's target is the next instruction
    {"bcond_taken", 1 + 2, 0, 2, 1, 0},
    {"bcond_not_taken", 1 + 1 + 1, 0, 2, 1, 0},
    {"barriers", 3 * 3, 0, 2, 1, 0},
    {"mrs_msr", 3 + 3, 0, 2, 1, 0},
    {"cps", 1 + 1, 0, 0, 0, 0},
    {"three_lines", 10, 3, 3, 1, 1},
};

struct FlashCase {
  const char* name;
  std::uint32_t acr;
  std::uint32_t wait_states;
  bool cache, prefetch;
};

class CycleTable : public EmuTest, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(CycleTable, EveryClassCostsTheTableAndTheModelledWaitStates) {
  const FlashCase& f = GetParam();
  boot(28);
  block_.arg = f.acr;
  run(0.01);
  ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
  // The start and end of each run of a loop, by its mark.
  std::map<std::uint32_t, std::uint64_t> at;
  for (const auto& [mark, cycle] : block_.marks) at[mark] = cycle;
  constexpr std::uint32_t kShortLaps = 4, kLongLaps = 12;
  for (std::uint32_t place = 0; place < 2; ++place) {
    for (std::uint32_t c = 0; c < std::size(kClassTable); ++c) {
      const ClassCase& k = kClassTable[c];
      SCOPED_TRACE(std::string(k.name) + (place ? " from RAM" : " from flash"));
      const auto span = [&](std::uint32_t laps) -> std::int64_t {
        const std::uint32_t code = c << 8 | place << 4 | laps << 16;
        if (!at.count(code) || !at.count(code | 1u)) return -1;
        return static_cast<std::int64_t>(at[code | 1u] - at[code]);
      };
      const std::int64_t short_run = span(kShortLaps), long_run = span(kLongLaps);
      ASSERT_GE(short_run, 0);
      ASSERT_GE(long_run, 0);
      std::uint32_t expected = k.cycles + 1 + 2;  // and SUBS, BNE taken
      if (place == 0) {
        const std::uint32_t misses = f.cache && f.prefetch ? k.misses_both
                                     : f.cache             ? k.misses_cached
                                     : f.prefetch          ? k.misses_prefetched
                                                           : k.misses_uncached;
        expected += f.wait_states * (misses + k.literal_loads);
      }
      EXPECT_EQ(long_run - short_run, std::int64_t{expected} * (kLongLaps - kShortLaps));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flash, CycleTable,
    ::testing::Values(
        FlashCase{"zero_wait_states_cached", sim::FlashInterface::kAcrIcen, 0, true, false},
        FlashCase{"two_wait_states_cached", sim::FlashInterface::kAcrIcen | 2, 2, true, false},
        FlashCase{"one_wait_state_cached", sim::FlashInterface::kAcrIcen | 1, 1, true, false},
        FlashCase{"two_wait_states_uncached", 2, 2, false, false},
        FlashCase{"two_wait_states_prefetch_uncached", sim::FlashInterface::kAcrPrften | 2, 2,
                  false, true},
        FlashCase{"two_wait_states_prefetch_cached",
                  sim::FlashInterface::kAcrIcen | sim::FlashInterface::kAcrPrften | 2, 2, true,
                  true},
        FlashCase{"one_wait_state_prefetch_cached",
                  sim::FlashInterface::kAcrIcen | sim::FlashInterface::kAcrPrften | 1, 1, true,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// An event inside a straight run of two-cycle loads raises a line: the core
// takes it at the end of the load it falls in, 15 cycles of entry later runs
// the handler, and the rest of the run of loads costs its cycles after the
// return (11 cycles).
TEST_F(EmuTest, InterruptIsTakenAtTheInstructionBoundaryWithTheCoresLatency) {
  for (const std::uint64_t into_the_loads : {7ull, 8ull, 30ull}) {
    SCOPED_TRACE(into_the_loads);
    boot_afresh(29);
    // Find the first mark's time, then run again with the event placed.
    run(0.001);
    ASSERT_GE(block_.marks.size(), 2u);
    const std::uint64_t first = block_.marks[0].second;
    boot_afresh(29);
    // The store's data phase is its first cycle's end: the loads start one
    // cycle after the mark.
    const std::uint64_t event = first + 1 + into_the_loads;
    scheduler_.at(event, [this] {  // a pulse: the pending state is latched
      nvic_.set_level(6, true);
      nvic_.set_level(6, false);
    });
    run(0.001);
    ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
    ASSERT_GE(block_.marks.size(), 3u);
    EXPECT_EQ(block_.marks[0].second, first);
    const std::uint64_t boundary = first + 1 + (into_the_loads + 1) / 2 * 2;
    // LDR of the mark's address from the literal pool 2, MOVS 1, the store's
    // data phase 1.
    EXPECT_EQ(block_.marks[1].first, 0x77u);
    EXPECT_EQ(block_.marks[1].second, boundary + 15 + 2 + 1 + 1);
    // The handler: LDR 2, MOVS 1, STR 2, BX 2; then the return, and the
    // thread's loads, B and the store's data phase as without it.
    EXPECT_EQ(block_.marks[2].second - first, 1 + 40 * 2 + 2 + 1 + 15 + 7 + 11);
  }
}

// The same with six one-cycle loads from the I/O port first (the boundary
// counts only the port loads before it; the block's later ones once made the
// core 2^32 cycles late). The emulator runs a block to its end, so its
// register accesses happen at their times before the handler: the boundary is
// the first at or after both the event and the block's last access, the
// sixth port load at the mark's time plus 6.
TEST_F(EmuTest, AnInterruptAmongPortLoadsIsTakenAtTheirBoundary) {
  struct Case {
    std::uint64_t event, boundary;  // cycles after the mark
  };
  for (const Case c : {Case{2, 6}, Case{6, 6}, Case{10, 11}}) {
    SCOPED_TRACE(c.event);
    boot_afresh(34);
    run(0.001);
    ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
    ASSERT_GE(block_.marks.size(), 2u);
    const std::uint64_t first = block_.marks[0].second;
    boot_afresh(34);
    scheduler_.at(first + c.event, [this] {
      nvic_.set_level(6, true);
      nvic_.set_level(6, false);
    });
    run(0.001);
    ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
    ASSERT_GE(block_.marks.size(), 3u);
    EXPECT_EQ(block_.marks[1].first, 0x77u);
    EXPECT_EQ(block_.marks[1].second, first + c.boundary + 15 + 2 + 1 + 1);
    EXPECT_EQ(block_.marks[2].second - first, 1 + 6 + 30 * 2 + 2 + 1 + 15 + 7 + 11);
  }
}

// A store inside a straight run of loads pends a line (NVIC ISPR): the core
// takes it right after that store, not at the end of the run's block.
TEST_F(EmuTest, AnInterruptAStorePendsIsTakenRightAfterTheStore) {
  boot(30);
  run(0.001);
  ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
  ASSERT_GE(block_.marks.size(), 3u);
  const std::uint64_t first = block_.marks[0].second;
  // The mark's data phase, five loads, the store to ISPR: the boundary.
  const std::uint64_t boundary = first + 1 + 5 * 2 + 2;
  EXPECT_EQ(block_.marks[1].first, 0x77u);
  EXPECT_EQ(block_.marks[1].second, boundary + 15 + 2 + 1 + 1);
  EXPECT_EQ(block_.marks[2].second - first, 1 + 5 * 2 + 2 + 30 * 2 + 2 + 1 + 15 + 7 + 11);
}

TEST_F(EmuTest, PollingWaitSkipsToTheEventAndKeepsTime) {
  boot(9);
  const std::uint64_t at = sim::seconds_to_cycles(0.0005);
  scheduler_.at(at, [this] { block_.flag = 1; });
  run();
  ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
  ASSERT_GE(block_.marks.size(), 2u);
  EXPECT_GE(block_.marks[1].second, at);
  EXPECT_LT(block_.marks[1].second, at + 40);
  EXPECT_LT(cpu_->clock().instructions(), 1000u);  // the wait was skipped, not executed
  EXPECT_GT(cpu_->clock().skipped_cycles(), at - 1000);
}

// An event at 0.5 ms raises interrupt line 2, whose handler sets a flag the
// thread waits for.
class WaitTest : public EmuTest, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr std::uint64_t kEventAt = 32'000;
  void start(std::uint32_t scenario) {
    boot(scenario);
    cpu_->set_fast_forward(GetParam());
    scheduler_.at(kEventAt, [this] { nvic_.set_level(2, true); });
    run();
    ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
  }
};

TEST_P(WaitTest, IdleLoopEndsRightAfterTheInterrupt) {
  start(16);
  ASSERT_GE(block_.marks.size(), 2u);
  EXPECT_GE(block_.marks[1].second, kEventAt);
  EXPECT_LT(block_.marks[1].second, kEventAt + 120);
  if (GetParam()) {
    EXPECT_LT(cpu_->clock().instructions(), kEventAt / 4);  // most of the wait was skipped
  }
}

TEST_P(WaitTest, SlowPollSeesAFlagSetDuringItsLap) {
  boot(18);
  cpu_->set_fast_forward(GetParam());
  // Other events every 1000 cycles; the flag rises in the middle of a lap.
  for (std::uint64_t t = 1000; t < 64'000; t += 1000) scheduler_.at(t, [] {});
  scheduler_.at(kEventAt + 37, [this] { block_.flag = 1; });
  run();
  ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
  ASSERT_GE(block_.marks.size(), 2u);
  EXPECT_GE(block_.marks[1].second, kEventAt);
  EXPECT_LT(block_.marks[1].second, kEventAt + 200);  // within about a lap
}

TEST_P(WaitTest, LoopThatCountsInRamIsNotSkipped) {
  start(17);
  ASSERT_GE(block_.marks.size(), 1u);
  // Each pass: load, add, store, load flag, compare, branch (about 8
  // instructions): the count says the loop ran all the time.
  EXPECT_GT(block_.marks[0].first, kEventAt / 16);
  EXPECT_LT(block_.marks[0].first, kEventAt / 4);
}

// A loop whose registers are the same at every lap but which counts in RAM
// does work: it runs all the time up to the interrupt, whichever instruction
// stores the count (the idle-loop check sees RAM change through each).
struct StoreForm {
  const char* name;
  std::uint32_t scenario;
};

class CountInRam : public EmuTest, public ::testing::WithParamInterface<StoreForm> {};

TEST_P(CountInRam, LoopIsNotSkipped) {
  constexpr std::uint64_t kEventAt = 32'000;
  boot(GetParam().scenario);
  scheduler_.at(kEventAt, [this] { nvic_.set_level(2, true); });
  run();
  ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
  EXPECT_EQ(cpu_->idle_cycles(), 0u);
  EXPECT_GT(cpu_->clock().instructions(), kEventAt / 2);  // it ran all the time
}

INSTANTIATE_TEST_SUITE_P(
    Stores, CountInRam,
    ::testing::Values(StoreForm{"str_immediate", 19}, StoreForm{"str_register", 20},
                      StoreForm{"strh_immediate", 21}, StoreForm{"strh_register", 22},
                      StoreForm{"strb_immediate", 23}, StoreForm{"strb_register", 24},
                      StoreForm{"str_sp_relative", 25}, StoreForm{"push", 26},
                      StoreForm{"stm", 27}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(FastForward, WaitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on" : "off"; });

TEST_F(EmuTest, RunInSlicesEqualsOneRun) {
  // Stopping and resuming at block boundaries neither repeats nor drops work.
  boot(4);
  for (std::uint64_t t = 0; t < 40'000; t += 7) cpu_->run_until(t);
  EXPECT_TRUE(cpu_->faults().empty()) << first_fault();
  EXPECT_EQ(log(),
            (std::vector<std::uint32_t>{kEnter + 1, kExit + 1, kEnter + 3, kExit + 3, kEnter + 0,
                                        kExit + 0, kEnter + 2, kExit + 2, kThread + 1}));
  ASSERT_EQ(block_.marks.size(), 1u);
}

TEST_F(EmuTest, StackHighWaterMarkSeesTheDeepestWord) {
  boot(6);
  run();
  const std::uint32_t deepest = word("probe", 0);  // the exception frame's bottom
  EXPECT_EQ(cpu_->stack_high_water(), 0x20002000u - deepest);
}

struct FaultCase {
  const char* what;
  std::uint32_t scenario;
  std::vector<const char*> report;  // parts the report must name
};

class FaultReport : public EmuTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultReport, EndsTheRunWithAClearReport) {
  boot(GetParam().scenario);
  EXPECT_EQ(run(), Cpu::Exit::Fault);
  ASSERT_FALSE(cpu_->faults().empty());
  for (const char* part : GetParam().report)
    EXPECT_NE(first_fault().find(part), std::string::npos) << first_fault();
  EXPECT_TRUE(block_.marks.empty() || block_.marks.back().first != 0xD0u)
      << "the image ran on past the fault";
  EXPECT_EQ(run(0.002), Cpu::Exit::Fault);  // and stays ended
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultReport,
    ::testing::Values(
        FaultCase{
            "udiv", 11, {"instruction the Cortex-M0+ does not have", "(main)", "thread mode"}},
        FaultCase{"unmapped", 12, {"0x60000000", "(main)"}},
        FaultCase{"stack_overflow", 13, {"stack overflow", "__stack_limit"}},
        FaultCase{"default_handler", 14, {"Default_Handler", "interrupt line 5"}},
        FaultCase{"bus_reports", 15, {"0x40010000", "no peripheral model owns"}}),
    [](const auto& info) { return std::string(info.param.what); });

// A bus error is precise: the core takes HardFault with the faulting load or
// store as the stacked return address, that access not completed, and the
// handler's return resumes where it says, whatever PRIMASK holds.
TEST_F(EmuTest, ABusErrorEntersHardFaultAtTheFaultingInstruction) {
  for (const std::uint32_t scenario : {31u, 32u}) {
    SCOPED_TRACE(scenario);
    scheduler_ = sim::Scheduler{};
    block_.marks.clear();
    boot(scenario, 64'000'000, /*bus_errors=*/true);
    run();
    ASSERT_TRUE(cpu_->faults().empty()) << first_fault();
    EXPECT_EQ(word("faults_taken"), 2u);
    EXPECT_EQ(word("fault_frame", 0), armv6m::kExcReturnThread);
    // The last one: the store.
    EXPECT_EQ(word("fault_frame", 1), image_->symbol("bus_error_store")->value & ~1u);
    EXPECT_EQ(word("fault_frame", 2) & armv6m::kXpsrThumb, armv6m::kXpsrThumb);
    EXPECT_EQ(word("after_faults", 0), 0x0A0A0A0Au) << "the faulting load wrote its register";
    EXPECT_EQ(word("after_faults", 1), 0x0B0B0B0Bu);
    ASSERT_FALSE(block_.marks.empty());
    EXPECT_EQ(block_.marks.back().first, 0xD0u) << "the image did not run on to its end";
    const auto& stats = cpu_->profiler().handler_stats();
    ASSERT_TRUE(stats.count(3));
    EXPECT_EQ(stats.at(3).invocations, 2u);
  }
}

TEST_F(EmuTest, ABusErrorInTheHardFaultHandlerLocksTheCoreUp) {
  boot(33, 64'000'000, /*bus_errors=*/true);
  EXPECT_EQ(run(), Cpu::Exit::Fault);
  EXPECT_NE(first_fault().find("lockup"), std::string::npos) << first_fault();
  EXPECT_NE(first_fault().find("0x40000400"), std::string::npos) << first_fault();
}

// The stack check reads SP only when the blocks run since it was last known
// may have moved it out of bounds: every instruction that writes SP must be
// seen, with how far it may move it.
TEST(Armv6m, SeesHowFarEachInstructionMayMoveSp) {
  using armv6m::SpMove;
  struct Case {
    std::uint16_t first_halfword;
    SpMove move;
  };
  for (const Case c : {Case{0xB510, {.down = 8}},    // PUSH {r4, lr}
                       Case{0xB4FF, {.down = 32}},   // PUSH {r0-r7}
                       Case{0xBD10, {.up = 8}},      // POP {r4, pc}
                       Case{0xBC01, {.up = 4}},      // POP {r0}
                       Case{0xB082, {.down = 8}},    // SUB SP, SP, #8
                       Case{0xB0FF, {.down = 508}},  // SUB SP, SP, #508
                       Case{0xB002, {.up = 8}},      // ADD SP, SP, #8
                       Case{0x4685, {.any = true}},  // MOV SP, r0
                       Case{0x448D, {.any = true}},  // ADD SP, r1
                       Case{0xF380, {.any = true}},  // MSR MSP, r0 (first halfword)
                       Case{0xF381, {.any = true}},  // MSR, r1
                       Case{0x4668, {}},             // MOV r0, SP
                       Case{0x4408, {}},             // ADD r0, r1
                       Case{0x9001, {}},             // STR r0, [SP, #4]
                       Case{0x9800, {}},             // LDR r0, [SP]
                       Case{0xA801, {}},             // ADD r0, SP, #4
                       Case{0xC803, {}},             // LDM r0!, {r0, r1}
                       Case{0xF000, {}},             // BL (first halfword)
                       Case{0x4770, {}}})            // BX lr
    EXPECT_TRUE(armv6m::sp_move(c.first_halfword) == c.move) << std::hex << c.first_halfword;
}

}  // namespace
}  // namespace g0lab::emu
