// The Cortex-M0+ core of the simulated chip: the target image's instructions
// run in the CPU emulator (libunicorn, ARMv6-M model), its loads and stores to
// peripherals go to the simulated bus, and the exception model (entry frame,
// EXC_RETURN, preemption by priority, PRIMASK, tail-chaining) is ours, because
// the emulator has none.
//
// The parts, one concern each:
// - cpu.cpp: set-up, memory, the run loop and the emulator's hooks;
// - exceptions.cpp: exception entry and return, and the HardFault a bus
//   error raises;
// - core_clock.hpp: time, instruction_timing.hpp and flash_fetch.hpp: what
//   each instruction and each fetch from flash costs, block_timing.*: the
//   blocks charged, the interrupt taken at the instruction boundary where
//   the core meets it;
// - profiler.hpp: what each handler costs, and the waits on the line;
// - waits/ finds the waiting to pass over; the core moves its clock by it.
//
// Waiting is passed over, not executed (set_fast_forward(false), or
// G0LAB_STEP_EVERY_LAP in the environment, turns this off):
// - a poll (waits/poll.hpp): a read of a register returns the same value as
//   the previous read of that register, with no register write in between,
//   only a few instructions since and the core's registers as they were at
//   the previous repeat, twice more in a row, each lap as long as the one
//   before;
// - an idle loop (waits/idle_loop.hpp): the core comes back to a block with
//   every core register and all of RAM as they were at its last visit, with
//   no event during the lap and the same register accesses (none of them
//   changing a register) as the lap before;
// then the laps up to the next event are passed whole, and the last runs
// (waits/landing.hpp): the core lands where running lands. WFI sleeps from
// event to event until an interrupt pends. Skipped cycles are time, never
// instructions.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "emu/core_clock.hpp"
#include "emu/elf.hpp"
#include "emu/flash_fetch.hpp"
#include "emu/profiler.hpp"
#include "sim/board_map.hpp"
#include "sim/bus.hpp"
#include "sim/context.hpp"
#include "sim/flash.hpp"
#include "sim/nvic.hpp"
#include "sim/scheduler.hpp"
#include "waits/idle_loop.hpp"
#include "waits/poll.hpp"

struct uc_struct;

namespace g0lab::emu {

class Cpu final : private waits::PollDetector::Hooks, private waits::IdleLoop::Core {
 public:
  static constexpr std::uint32_t kFlashBase = 0x08000000, kFlashSize = 32 * 1024;
  static constexpr std::uint32_t kRamBase = 0x20000000, kRamSize = 8 * 1024;
  // Unused stack words hold this at reset (for the high-water mark).
  static constexpr std::uint32_t kStackFill = 0xA5C3E10Fu;
  // Where a function called by call() returns to (never executed).
  static constexpr std::uint32_t kReturnMagic = 0x0F000000u;

  enum class Exit { Time, Stopped, Fault, Returned };

  // The core on a simulated chip made of `bus`, `nvic` and `scheduler`;
  // `clocks` gives the core clock (hclk_hz) that converts core cycles into
  // reference cycles, `flash` the flash's wait states (none without it).
  Cpu(const ElfImage& image, sim::Scheduler& scheduler, sim::Nvic& nvic, sim::Bus& bus,
      const sim::ClockTree& clocks, const sim::FlashInterface* flash = nullptr);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Power-on reset: flash programmed from the image, RAM filled with kStackFill,
  // MSP and PC from the vector table.
  void reset();
  // Runs until the scheduler reaches `cycle` (a block may overshoot it by a few
  // cycles), a stop is requested or a fault ends the run.
  Exit run_until(std::uint64_t cycle);
  // Safe from any callback (events, MMIO): the run ends at the next block.
  void request_stop() { stop_requested_ = true; }
  // A fault found by the chip (the board's fault handler): recorded, and the
  // run ends at the next block boundary. No run continues after a fault.
  void report_fault(const std::string& message);
  bool faulted() const { return !faults_.empty(); }
  const std::vector<std::string>& faults() const { return faults_; }

  // Poll fast-forward and idle-loop skipping (on by default, unless
  // G0LAB_STEP_EVERY_LAP is set). Off, every waiting instruction is
  // executed: slow, and the reference for the skips.
  void set_fast_forward(bool on) { fast_forward_ = on; }

  // Memory of the chip (flash, its alias at 0, RAM). False if out of range.
  bool read_memory(std::uint32_t address, void* out, std::size_t size) const;
  bool write_memory(std::uint32_t address, const void* data, std::size_t size);

  // Runs `function` of the image in thread mode with r0..r3 = args and
  // `stack_words` at the stack pointer (the fifth and later argument words),
  // starting with SP at `stack_top`. Returns r0, or nothing on a fault or if
  // it takes longer than `max_cycles`.
  std::optional<std::uint32_t> call(std::uint32_t function, const std::vector<std::uint32_t>& args,
                                    const std::vector<std::uint32_t>& stack_words,
                                    std::uint32_t stack_top, std::uint64_t max_cycles);
  // Copies the initialised data and zeroes .bss as the start-up code does,
  // without running it (for call()).
  void initialise_data();

  std::uint32_t reg(int uc_reg) const;
  const ElfImage& image() const { return image_; }

  // ---- measurements
  // Instructions, skipped cycles, simulated time run.
  const CoreClock& clock() const { return clock_; }
  // The part of skipped_cycles spent in loops that only an interrupt ends.
  std::uint64_t idle_cycles() const { return idle_.cycles(); }
  // Per handler, and the waits on the line (USART1_ISR polls).
  const Profiler& profiler() const { return profiler_; }
  // Deepest stack use since reset, in bytes below __initial_sp, from the
  // words that no longer hold kStackFill between _ebss and __initial_sp.
  std::uint32_t stack_high_water() const;
  double wall_seconds() const { return wall_seconds_; }

 private:
  // One instruction of a block, and when it starts and ends in core cycles
  // from the block's start, as the block ran last (block_timing.cpp).
  struct BlockInstruction {
    std::uint16_t offset = 0;  // bytes from the block's start
    std::uint8_t cycles = 0;   // at zero wait states, a literal load's wait aside
    std::uint8_t words = 0;    // words it may move to or from a register
    bool literal = false;
    std::uint16_t start = 0, end = 0;
  };
  struct BlockInfo {
    std::uint16_t size = 0;
    std::uint16_t count = 0;
    bool fault_entry = false;
    bool stores = false;  // it has an instruction that writes memory
    // How far its instructions may move SP together (armv6m::sp_move).
    std::uint32_t sp_down = 0, sp_up = 0;
    bool sp_anywhere = false;
    // Timing: where its instructions are (BlockInstruction, from `first`),
    // whether it runs from flash, and the conditional branch it may end in.
    bool in_flash = false;
    bool conditional = false;
    std::uint8_t condition = 0;
    std::uint32_t branch_target = 0, end_address = 0;
    std::uint32_t first = 0;
    // Its cycles as it ran last: from where the flash's fetches stood then
    // (`fetch_in`, under the settings of `generation`; 0: never timed) to
    // where they stood after it.
    std::uint32_t generation = 0;
    FlashFetch::State fetch_in, fetch_out;
    std::uint32_t cycles = 0;
  };
  // The block the core runs: its accesses to registers are matched to its
  // instructions in order, and it is charged once it has run.
  struct RunningBlock {
    static constexpr std::size_t kPortTransfersKept = 16;
    BlockInfo* info = nullptr;
    bool ended = false;  // charged: it is the block that ran last
    std::uint32_t address = 0;
    std::uint32_t next_access = 0, words_done = 0;  // the instruction of the next access
    // Single-word transfers on the I/O port take one cycle, not two: each
    // makes the block's later instructions a cycle earlier. `extra` is minus
    // their number, `port_transfer_at` their instructions, in order (the
    // first kPortTransfersKept).
    std::int32_t extra = 0;
    std::array<std::uint16_t, kPortTransfersKept> port_transfer_at;
    // The cycles the block's port transfers took off before the end of its
    // instruction `i`.
    std::int32_t port_cycles_up_to(std::uint32_t i) const {
      std::int32_t n = 0;
      const std::size_t kept =
          std::min<std::size_t>(static_cast<std::size_t>(-extra), kPortTransfersKept);
      for (std::size_t k = 0; k < kept && port_transfer_at[k] <= i; ++k) ++n;
      return -n;
    }
  };
  struct MmioRegion {
    Cpu* cpu;
    std::uint32_t base;
  };
  const char* open_emulator();  // null, or what went wrong
  std::string emulator_error(int err, std::uint32_t pc) const;
  static void on_block(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static void on_instruction(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  // Where the bus may answer with an error, the core must know the address of
  // the instruction that made an access: the emulator keeps PC exact only
  // while an instruction hook runs, which costs time, so the hook is added
  // only for a chip that has such a range.
  void keep_pc_exact();
  static void on_interrupt(uc_struct* uc, std::uint32_t intno, void* self);
  static bool on_invalid_memory(uc_struct* uc, int type, std::uint64_t address, int size,
                                std::int64_t value, void* self);
  static std::uint64_t on_mmio_read(uc_struct* uc, std::uint64_t offset, unsigned size,
                                    void* region);
  static void on_mmio_write(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                            void* region);

  void block(std::uint32_t address, std::uint32_t size);
  BlockInfo& block_info(std::uint32_t address, std::uint32_t size);
  void decode_block(std::uint32_t address, std::uint32_t size, BlockInfo& info);
  // block_timing.hpp and .cpp
  void start_block(BlockInfo& info, std::uint32_t address);
  // Times the block from where the fetches stand now.
  void time_block(BlockInfo& info);
  // The block that ran is charged; the core goes on at `next`.
  void finish_block(std::uint32_t next);
  // The running block stops at the instruction whose access met a bus
  // error: it is charged up to that instruction's start.
  void abandon_block_at_access();
  bool branch_taken(const BlockInfo& info, std::uint32_t next) const;
  bool condition_holds(std::uint8_t condition) const;
  // Events due by the core's time run; an interrupt one of them lets the core
  // take is taken where the core meets it.
  void catch_up() {
    if (clock_.events_due()) run_due_events();
  }
  void run_due_events();
  // The time of the current block's next register access, at `address`;
  // the address of the instruction that makes it is then access_site_.
  std::uint64_t access_time(std::uint32_t address);
  // Taking an interrupt now: the clock stands at the instruction boundary
  // where the core met it (in the block that just ran); returns the cycles
  // of that block's rest, charged after the return.
  std::uint64_t move_to_interrupt_boundary();
  void refresh_flash_settings();
  void note_access_interrupt(std::uint64_t at);
  // What decides the cycles of the code to come: where the fetches stand.
  std::uint64_t timing_state() const { return fetch_.key(); }
  void entered_fault_loop(std::uint32_t address);
  // SP checked against the stack's bounds; false (the fault reported, the
  // run stopping) when it is out of them.
  bool check_stack(std::uint32_t address);
  // Whether SP is within the stack's bounds wherever the blocks run since it
  // was last known may have moved it.
  bool sp_surely_ok() const {
    return sp_known_ && sp_low_ >= stack_limit_ && sp_high_ <= kRamBase + kRamSize;
  }
  void sp_is(std::uint32_t sp) {
    sp_low_ = sp_high_ = sp;
    sp_known_ = true;
  }
  bool jump_over_idle_loop(std::uint32_t address);
  // The laps of a wait passed whole: `lap` cycles each from `start`, up to
  // the next event. The cycles passed.
  std::uint64_t pass_laps(std::uint64_t start, std::uint64_t lap);
  // exceptions.cpp
  bool take_interrupt(std::uint32_t resume);
  // A load or store at `pc` was answered with a bus error: HardFault entry,
  // with `pc` as the return address (the access has not completed).
  void take_hard_fault(std::uint32_t pc);
  bool in_hard_fault() const;
  // Entry's cycles with the vector at `vector_address`.
  std::uint64_t entry_cycles(std::uint32_t vector_address) const;
  // The last step of an exception's entry: the handler's address read from
  // `vector_address`, and SP (the frame), LR (EXC_RETURN), xPSR with the
  // exception's number and PC (the handler, when the vector holds one) set.
  // Returns the vector's entry.
  std::uint32_t load_handler(std::uint32_t vector_address, std::uint32_t exception,
                             std::uint32_t frame, std::uint32_t xpsr);
  // The registers exception entry reads (exceptions.cpp), by place.
  static constexpr std::size_t kEntryPrimask = 0, kEntryXpsr = 1, kEntryControl = 2, kEntrySp = 3,
                               kEntryStacked = 4, kEntryReadCount = 10;
  static const std::array<int, kEntryReadCount> kEntryReads;
  std::optional<std::uint32_t> push_frame(int line, std::uint32_t resume,
                                          const std::array<std::uint32_t, kEntryReadCount>& core);
  void exception_return();
  std::uint32_t mmio_read(std::uint32_t address, unsigned size);
  void mmio_write(std::uint32_t address, unsigned size, std::uint32_t value);
  void wait_for_interrupt();
  void stop_emulation(std::uint32_t resume);
  void fail(const std::string& what, std::uint32_t pc, std::optional<std::uint32_t> address = {});
  std::string where(std::uint32_t pc) const;
  std::string context() const;
  bool stack_ok(std::uint32_t sp) const { return sp >= stack_limit_ && sp <= kRamBase + kRamSize; }
  std::uint32_t ram_word(std::uint32_t address) const;
  void set_ram_word(std::uint32_t address, std::uint32_t value);
  void write_reg(int uc_reg, std::uint32_t value);
  void refresh_mode_flags();

  ElfImage image_;
  sim::Scheduler& scheduler_;
  sim::Nvic& nvic_;
  sim::Bus& bus_;
  const sim::FlashInterface* flash_interface_;
  CoreClock clock_;
  FlashFetch fetch_;
  std::vector<BlockInstruction> instructions_;  // of every block decoded, by BlockInfo::first
  RunningBlock running_;
  // The block that ran last and when it started (for the interrupt boundary),
  // and the time an interrupt the core may take became due in it.
  BlockInfo* last_block_ = nullptr;
  std::uint32_t last_cycles_ = 0;
  std::uint32_t access_site_ = 0;  // 0: not known
  std::optional<std::uint64_t> interrupt_due_at_;
  // Per active exception, innermost last: the cycles of the interrupted
  // block's rest, charged when it returns.
  std::vector<std::uint64_t> deferred_;
  Profiler profiler_;
  uc_struct* uc_ = nullptr;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> ram_;
  std::vector<BlockInfo> blocks_;      // per flash halfword, for blocks starting there
  std::vector<BlockInfo> ram_blocks_;  // per RAM halfword
  // The bytes each block in RAM was decoded from: code in RAM may be
  // written anew (copied there), and is then decoded again.
  std::vector<std::vector<std::uint8_t>> ram_block_bytes_;
  std::vector<std::uint32_t> fault_entries_;
  std::array<MmioRegion, std::size(sim::board_map::kWindows)> mmio_{};

  std::uint32_t stack_limit_ = kRamBase;
  std::uint32_t initial_sp_ = kRamBase + kRamSize;
  std::uint32_t ebss_ = kRamBase;

  bool fast_forward_ = true;
  bool stop_requested_ = false;
  bool stopped_by_hook_ = false;
  bool fault_pending_ = false;
  std::uint32_t resume_pc_ = 0;
  std::uint32_t block_counter_ = 0;
  // SP lies between sp_low_ and sp_high_ (while sp_known_): known when it
  // was last read or written, widened by each block run since.
  bool sp_known_ = false;
  std::int64_t sp_low_ = 0, sp_high_ = 0;
  std::optional<std::uint32_t> bad_address_;
  std::vector<int> active_;  // the lines of the active exceptions, innermost last
  // The bus error an access met; the emulation stops at that instruction
  // and the HardFault is taken when it has.
  struct BusError {
    std::uint32_t address;
    bool write;
  };
  std::optional<BusError> bus_error_;
  bool pc_exact_ = false;

  // Poll detection: the core's part of the rules.
  bool repeat_counts() override;
  void repeats_broken() override { have_poll_regs_ = false; }
  bool interrupt_due() override;
  waits::PollDetector poll_;
  static constexpr int kPollRegs = 11;
  std::array<std::uint32_t, kPollRegs> poll_regs_{};
  bool have_poll_regs_ = false;

  // The idle-loop check's view of the core.
  waits::CoreState core_state() const override;
  std::uint64_t timing() const override { return timing_state(); }
  waits::IdleLoop idle_;

  std::vector<std::string> faults_;
  double wall_seconds_ = 0;
};

}  // namespace g0lab::emu
