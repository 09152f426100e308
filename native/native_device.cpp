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
#include "native/own_symbols.hpp"
#include "sim/fault.hpp"
#include "waits/landing.hpp"
#include "waits/loop_pass.hpp"
#include "waits/poll.hpp"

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
constexpr waits::PollDetector::Rules kPollRules{.repeats = 2};
// Mixes the reading function's return address into the place of a read (an
// odd 64-bit constant: 2^64 over the golden ratio, whose bits are well mixed).
constexpr std::uintptr_t kSiteMix = 0x9E3779B97F4A7C15ull;
// The vector table's first peripheral interrupt (line 0), and HardFault.
constexpr unsigned kFirstLineException = 16;
constexpr unsigned kHardFault = 3;

class NativeDevice;
NativeDevice* g_device = nullptr;
std::atomic<bool> g_device_made{false};

class NativeDevice final : public Device, private waits::PollDetector::Hooks {
 public:
  NativeDevice() : symbols_(load_own_symbols()), poll_(kPollRules, *this, board_.bus()) {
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
  // `site` names the place of the read in the firmware (chipbus::read32).
  std::uint32_t read32(std::uint32_t address, std::uint64_t site) {
    pass_time(kAccessCycles);
    const sim::Bus::Answer answer = board_.bus().core_read32(address);
    if (answer.bus_error) hard_fault(address, "read");
    const std::uint32_t value = answer.value;
    loop_pass_.access(address, value, false);
    const waits::PollDetector::At at{
        .cycle = board_.scheduler().now(), .site = site, .events = happenings()};
    if (poll_.read(address, value, at) == waits::PollDetector::Verdict::Wait) wait();
    after_access();
    return value;
  }

  void write32(std::uint32_t address, std::uint32_t value) {
    pass_time(kAccessCycles);
    if (!board_.bus().core_write32(address, value)) hard_fault(address, "write");
    loop_pass_.access(address, value, true);
    poll_.wrote();
    after_access();
  }

  // The chip layer's probe: the bus's answer, where the target image has its
  // HardFault handler return past the access.
  bool probe_read32(std::uint32_t address, std::uint32_t& value) {
    pass_time(kAccessCycles);
    const sim::Bus::Answer answer = board_.bus().core_read32(address);
    poll_.wrote();  // not a poll
    if (!answer.bus_error) value = answer.value;
    after_access();
    return !answer.bus_error;
  }

  bool probe_write32(std::uint32_t address, std::uint32_t value) {
    pass_time(kAccessCycles);
    const bool answered = board_.bus().core_write32(address, value);
    poll_.wrote();
    after_access();
    return answered;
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
    if (exception_number == kHardFault && bus_error_) {
      throw Fault("HardFault: the " + bus_error_->what + " of " + sim::hex32(bus_error_->address) +
                  " (" + board_.bus().bus_error_range(bus_error_->address) +
                  ") was answered with a bus error, outside the chip layer's probe, and the "
                  "HardFault handler loops for ever");
    }
    throw Fault(
        "exception " + std::to_string(exception_number) + " (interrupt line " +
        std::to_string(static_cast<int>(exception_number) - static_cast<int>(kFirstLineException)) +
        ") entered a handler that loops for ever (Default_Handler or a fault handler)");
  }

 private:
  // A bus error answered an access outside the probe: the core takes a
  // HardFault, and runs the vector table's handler. Natively the access
  // cannot be left half done as the core leaves it, but nothing after it
  // runs either: the firmware's HardFault handler ends in a loop (which
  // the native build's handler reports), as it does on the chip for any
  // fault that is not the probe's.
  void hard_fault(std::uint32_t address, const char* what) {
    bus_error_ = BusError{address, what};
    pass_time(kExceptionEntryCycles);
    void (*handler)() = g0lab_native_handler(kHardFault);
    if (handler != nullptr) handler();
    unhandled(kHardFault);
  }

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

  // What may change what the firmware sees, counted: events run and
  // interrupts taken.
  std::uint64_t happenings() { return board_.scheduler().events_run() + exceptions_taken_; }

  // A polling wait: the reads to come return the same value until the next
  // event, a lap apart; the laps that end before it pass at once.
  void wait() {
    if (step_every_lap_) return;
    sim::Scheduler& scheduler = board_.scheduler();
    const std::uint64_t passed =
        waits::cycles_to_pass(scheduler, scheduler.now(), poll_.lap(), deadline_);
    scheduler.advance_to(scheduler.now() + passed);
    poll_.passed(passed);
  }

  // A pass of the main loop that only waited, of `lap` cycles: the passes to
  // come are the same until the next event, and those that end before it
  // pass at once. A pass that took no time would never get there running:
  // time jumps to the event itself.
  void idle(std::uint64_t lap) {
    sim::Scheduler& scheduler = board_.scheduler();
    if (lap == 0) {
      scheduler.advance_to(std::max(waits::horizon(scheduler, deadline_), scheduler.now()));
      after_access();
      return;
    }
    if (step_every_lap_) return;
    scheduler.advance_to(scheduler.now() +
                         waits::cycles_to_pass(scheduler, scheduler.now(), lap, deadline_));
  }

  // The firmware thread's body: start-up, then the main loop pass by pass,
  // until a fault halts it.
  void run_firmware() {
    try {
      main_startup();
      for (;;) {
        const sim::Scheduler& scheduler = board_.scheduler();
        loop_pass_.begin(scheduler.now(), happenings());
        main_loop_pass();
        if (loop_pass_.only_waited(scheduler.now(), happenings(), board_.bus()))
          idle(loop_pass_.lap());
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
  struct BusError {
    std::uint32_t address;
    std::string what;
  };
  std::optional<BusError> bus_error_;
  const bool step_every_lap_ = waits::step_every_lap();
  waits::PollDetector poll_;
  waits::LoopPass loop_pass_;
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
// Not inlined: its return address is the place of the read in the firmware.
[[gnu::noinline]] std::uint32_t read32(std::uint32_t address, const void* caller) {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const auto function = reinterpret_cast<std::uintptr_t>(caller);
  return native::device().read32(address, here ^ (function * native::kSiteMix));
}
void write32(std::uint32_t address, std::uint32_t value) {
  native::device().write32(address, value);
}
void nop() { native::device().nop(); }
void set_primask(bool masked) { native::device().set_primask(masked); }
bool probe_read32(std::uint32_t address, std::uint32_t& value) {
  return native::device().probe_read32(address, value);
}
bool probe_write32(std::uint32_t address, std::uint32_t value) {
  return native::device().probe_write32(address, value);
}
void unhandled_exception(unsigned exception_number) {
  native::device().unhandled(exception_number);
}
}  // namespace g0lab::chipbus
