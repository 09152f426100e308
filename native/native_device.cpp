// The native device: the firmware compiled for this machine, running on the
// simulated board.
//
// The firmware runs on a thread of its own (native/firmware_thread.hpp).
// Every register access of the firmware comes here through the register
// proxy: it costs simulated time, runs the events that fall due, delivers
// interrupts by calling the handler from the vector table (a plain nested
// call: a more urgent handler runs inside the access, as on the chip), and
// hands the baton back to the bench when the run's deadline or stop condition
// is reached, even in the middle of a handler.
#include "native/native_device.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chip/native/bench_hooks.hpp"
#include "firmware/main.hpp"
#include "native/firmware_thread.hpp"
#include "native/loop_pass_watch.hpp"
#include "native/own_symbols.hpp"
#include "sim/fault.hpp"
#include "sim/poll_fast_forward.hpp"
#include "sim/quiet_laps.hpp"

namespace g0lab::native {
namespace {

using sim::Board;
using sim::Device;
using sim::Fault;
using sim::LineByte;
using sim::Nvic;
using sim::Symbol;

// CPU cycles one register access costs: the load or store itself on the APB
// plus the few instructions around it.
constexpr std::uint64_t kAccessCycles = 4;
// Exception entry and return on the Cortex-M0+ (stacking, vector fetch).
constexpr std::uint64_t kExceptionEntryCycles = 15;
constexpr std::uint64_t kExceptionReturnCycles = 10;
// A nop, and cpsid i / cpsie i: one instruction each.
constexpr std::uint64_t kInstructionCycles = 1;
// A wait: the same register read with the same value twice more in a row,
// at any distance (the proxy sees accesses, not instructions).
constexpr sim::PollFastForward::Rules kPollRules{.repeats = 2};
// The vector table's first peripheral interrupt (line 0).
constexpr unsigned kFirstLineException = 16;

class NativeDevice;
NativeDevice* g_device = nullptr;
std::atomic<bool> g_device_made{false};

class NativeDevice final : public Device, private sim::PollFastForward::Hooks {
 public:
  NativeDevice() : symbols_(load_own_symbols()), poll_(kPollRules, *this) {
    if (g_device_made.exchange(true)) {
      std::fprintf(
          stderr,
          "g0lab: a second native device in one process; the firmware's globals would carry "
          "the first one's state. Run each test in a process of its own (ctest does).\n");
      std::abort();
    }
    g_device = this;
    board_.add_receive_listener([this](const LineByte&) { stop_check_due_ = true; });
    if (const auto buffer = symbol("ADC_Channel_1")) {
      board_.declare_dma_ram(buffer->address, buffer->size);
    }
    board_.set_memory_port([](std::uint32_t address, std::uint16_t value) {
      std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &value,
                  sizeof value);
    });
    firmware_.start([this] { run_firmware(); });
  }

  ~NativeDevice() override {
    firmware_.end();
    g_device = nullptr;
  }

  std::string_view kind() const override { return "native"; }
  Board& board() override { return board_; }
  const std::vector<std::string>& faults() const override { return faults_; }

  std::optional<Symbol> symbol(std::string_view name) const override {
    const auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
  }

  void read_memory(std::uint32_t address, void* out, std::size_t size) const override {
    std::memcpy(out, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), size);
  }

  bool run_until_cycle(std::uint64_t cycle, const std::function<bool()>& stop) override {
    if (halted_) return false;
    deadline_ = cycle;
    stop_ = stop;
    stopped_by_condition_ = false;
    firmware_.run();
    return stopped_by_condition_;
  }

  // ---- called on the firmware thread through the register proxy
  std::uint32_t read32(std::uint32_t address) {
    pass_time(kAccessCycles);
    const std::uint32_t value = board_.bus().read32(address);
    loop_pass_.access(address, value, false);
    if (poll_.read(address, value) == sim::PollFastForward::Verdict::Wait) wait();
    after_access();
    return value;
  }

  void write32(std::uint32_t address, std::uint32_t value) {
    pass_time(kAccessCycles);
    board_.bus().write32(address, value);
    loop_pass_.access(address, value, true);
    poll_.wrote();
    after_access();
  }

  void nop() {
    pass_time(kInstructionCycles);
    after_access();
  }

  // An interrupt that pended while masked is taken right after the unmasking.
  void set_primask(bool masked) {
    primask_ = masked;
    pass_time(kInstructionCycles);
    after_access();
  }

  [[noreturn]] void unhandled(unsigned exception_number) {
    throw Fault(
        "exception " + std::to_string(exception_number) + " (interrupt line " +
        std::to_string(static_cast<int>(exception_number) - static_cast<int>(kFirstLineException)) +
        ") entered a handler that loops for ever (Default_Handler or a fault handler)");
  }

 private:
  void pass_time(std::uint64_t cycles) {
    board_.scheduler().advance_to(board_.scheduler().now() + cycles);
  }

  // An interrupt that an event has just raised is taken first (masked, it
  // waits for the unmasking, which is an access of its own).
  bool interrupt_due() override { return !primask_ && board_.nvic().next_to_take() >= 0; }

  void after_access() {
    take_interrupts();
    maybe_pause();
  }

  void take_interrupts() {
    if (primask_) return;
    Nvic& nvic = board_.nvic();
    for (;;) {
      const int line = nvic.next_to_take();
      if (line < 0) return;
      pass_time(kExceptionEntryCycles);
      ++exceptions_taken_;
      nvic.enter(line);
      const unsigned exception = kFirstLineException + static_cast<unsigned>(line);
      void (*handler)() = g0lab_native_handler(exception);
      if (handler == nullptr) unhandled(exception);
      // The interrupted code's reads belong to it, not to the handler.
      const auto interrupted = poll_.suspend();
      handler();
      poll_.resume(interrupted);
      pass_time(kExceptionReturnCycles);
      nvic.leave(line);
    }
  }

  void maybe_pause() {
    if (stop_check_due_ && stop_) {
      stop_check_due_ = false;
      if (stop_()) {
        stopped_by_condition_ = true;
        firmware_.pause();
        return;
      }
    }
    if (board_.scheduler().now() >= deadline_) firmware_.pause();
  }

  // A polling wait: time jumps to the next event or quiet instant. When it
  // lands on a quiet instant, and the run of repeats went from the previous
  // wait's landing to this wait with no interrupt and no event of the queue,
  // the laps to come are that lap again (the same reads with the same
  // values, and only nops or mask changes between them, which the loop's
  // code sets): they are passed in closed form.
  void wait() {
    sim::Scheduler& scheduler = board_.scheduler();
    const std::uint64_t now = scheduler.now();
    const std::uint64_t target = sim::wait_end(scheduler, deadline_);
    const std::uint64_t limit = scheduler.next_event_time_or(deadline_);
    if (target > now) scheduler.advance_to(target);
    PollLaps& laps = poll_laps_;
    const bool same_run = laps.run == poll_.run() && laps.exceptions == exceptions_taken_ &&
                          laps.queue_events == scheduler.queue_events_run();
    const std::uint64_t lap = now - laps.landed;
    laps = PollLaps{.run = poll_.run(),
                    .exceptions = exceptions_taken_,
                    .queue_events = scheduler.queue_events_run(),
                    .landed = scheduler.now()};
    if (same_run && target < limit && !primask_ && closed_form_) {
      const auto passed = sim::pass_quiet_laps(scheduler, target, lap, sim::LapEnd::Jump, limit);
      scheduler.advance_to(passed.start);
      laps.landed = passed.start;
    }
  }

  // Thread level with nothing to do until the next event: let time pass.
  // `quiet_pass` is the length of the pass that just waited, when it touched
  // no register and took no interrupt: the passes to come are that one again
  // until something other than a quiet instant happens, and they are passed
  // in closed form.
  void idle(std::optional<std::uint64_t> quiet_pass) {
    sim::Scheduler& scheduler = board_.scheduler();
    const std::uint64_t target = sim::wait_end(scheduler, deadline_);
    const std::uint64_t limit = scheduler.next_event_time_or(deadline_);
    scheduler.advance_to(std::max(target, scheduler.now()));
    if (quiet_pass && target < limit && !primask_ && closed_form_) {
      const auto passed = sim::pass_quiet_laps(scheduler, target, *quiet_pass,
                                               sim::LapEnd::JumpWhenNonePassed, limit);
      scheduler.advance_to(passed.start);
    }
    after_access();
  }

  // The firmware thread's body: start-up, then the main loop pass by pass,
  // until a fault halts it.
  void run_firmware() {
    try {
      main_startup();
      for (;;) {
        const sim::Scheduler& scheduler = board_.scheduler();
        loop_pass_.begin(scheduler.events_run());
        const std::uint64_t pass_start = scheduler.now();
        const std::uint64_t exceptions_before = exceptions_taken_;
        main_loop_pass();
        const bool untouched = !loop_pass_.touched();
        if (loop_pass_.only_waited(scheduler.events_run())) {
          const bool quiet = untouched && exceptions_taken_ == exceptions_before;
          idle(quiet ? std::optional(scheduler.now() - pass_start) : std::nullopt);
        }
      }
    } catch (const Fault& f) {
      record_fault(f.what());
    } catch (const std::exception& e) {
      record_fault(std::string("exception in the simulation: ") + e.what());
    }
  }

  void record_fault(const std::string& what) {
    faults_.push_back(what);
    halted_ = true;
  }

  Board board_;
  SymbolTable symbols_;
  std::vector<std::string> faults_;
  bool halted_ = false;
  FirmwareThread firmware_;

  std::uint64_t deadline_ = 0;
  std::function<bool()> stop_;
  bool stop_check_due_ = false;
  bool stopped_by_condition_ = false;

  bool primask_ = false;
  std::uint64_t exceptions_taken_ = 0;
  const bool closed_form_ = !sim::step_every_lap();
  sim::PollFastForward poll_;
  // The last polling wait: its run of repeats, what had happened by then,
  // and where it landed.
  struct PollLaps {
    std::uint64_t run = ~std::uint64_t{0};
    std::uint64_t exceptions = 0, queue_events = 0;
    std::uint64_t landed = 0;
  };
  PollLaps poll_laps_;
  LoopPassWatch loop_pass_;
};

NativeDevice& device() {
  if (g_device == nullptr) {
    std::fprintf(stderr, "g0lab: the firmware touched a register with no native device running\n");
    std::abort();
  }
  return *g_device;
}

}  // namespace

std::unique_ptr<Device> make_native_device() { return std::make_unique<NativeDevice>(); }

}  // namespace g0lab::native

// The register proxy's entry points (chip/native/bench_hooks.hpp).
namespace g0lab::chipbus {
std::uint32_t read32(std::uint32_t address) { return native::device().read32(address); }
void write32(std::uint32_t address, std::uint32_t value) {
  native::device().write32(address, value);
}
void nop() { native::device().nop(); }
void set_primask(bool masked) { native::device().set_primask(masked); }
void unhandled_exception(unsigned exception_number) {
  native::device().unhandled(exception_number);
}
}  // namespace g0lab::chipbus
