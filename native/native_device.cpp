// The native device: the firmware compiled for this machine, running on the
// simulated board.
//
// The firmware runs on a thread of its own and the bench on the caller's
// thread; exactly one of them runs at a time (a baton handed over under a
// mutex). Every register access of the firmware comes here through the
// register proxy: it costs simulated time, runs the events that fall due,
// delivers interrupts by calling the handler from the vector table (a plain
// nested call: a more urgent handler runs inside the access, as on the chip),
// and hands the baton back to the bench when the run's deadline or stop
// condition is reached, even in the middle of a handler.
#include "native/native_device.hpp"

#include <elf.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "chip/native/bench_hooks.hpp"
#include "firmware/main.hpp"
#include "sim/fault.hpp"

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
// After this many identical reads of one register in a row, time jumps to the
// next event: nothing the firmware can read changes before then.
constexpr int kRepeatsBeforeFastForward = 2;

struct Shutdown {};

// Symbols of this executable (non-PIE: a symbol's value is its address), so
// that tests read firmware globals by the same names as on the emulator.
std::map<std::string, Symbol, std::less<>> load_own_symbols() {
  std::map<std::string, Symbol, std::less<>> symbols;
  std::ifstream in("/proc/self/exe", std::ios::binary | std::ios::ate);
  std::string image(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(image.data(), static_cast<std::streamsize>(image.size()));
  if (image.size() < sizeof(Elf64_Ehdr)) return symbols;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(image.data() + eh->e_shoff);
  for (unsigned i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_SYMTAB) continue;
    const char* strtab = image.data() + sh[sh[i].sh_link].sh_offset;
    const auto* sym = reinterpret_cast<const Elf64_Sym*>(image.data() + sh[i].sh_offset);
    const std::size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
    for (std::size_t k = 0; k < count; ++k) {
      if (ELF64_ST_TYPE(sym[k].st_info) != STT_OBJECT || sym[k].st_value == 0) continue;
      if (sym[k].st_value > 0xFFFFFFFFu) continue;
      symbols.emplace(strtab + sym[k].st_name,
                      Symbol{static_cast<std::uint32_t>(sym[k].st_value),
                             static_cast<std::uint32_t>(sym[k].st_size)});
    }
  }
  return symbols;
}

class NativeDevice;
NativeDevice* g_device = nullptr;
std::atomic<bool> g_device_made{false};

class NativeDevice final : public Device {
 public:
  NativeDevice() : symbols_(load_own_symbols()) {
    if (g_device_made.exchange(true)) {
      std::fprintf(stderr,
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
      std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &value, sizeof value);
    });
    firmware_ = std::thread([this] { firmware_thread(); });
  }

  ~NativeDevice() override {
    {
      std::unique_lock lock(mutex_);
      shutting_down_ = true;
      firmware_turn_ = true;
    }
    baton_.notify_all();
    firmware_.join();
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
    std::unique_lock lock(mutex_);
    firmware_turn_ = true;
    baton_.notify_all();
    baton_.wait(lock, [this] { return !firmware_turn_; });
    return stopped_by_condition_;
  }

  // ---- called on the firmware thread through the register proxy
  std::uint32_t read32(std::uint32_t address) {
    board_.scheduler().advance_to(board_.scheduler().now() + kAccessCycles);
    const std::uint32_t value = board_.bus().read32(address);
    note_access(address, value, false);
    if (last_read_address_ == address && last_read_value_ == value) {
      // An interrupt that an event has just raised is taken first: the jump
      // must not carry time past it.
      if (++repeats_ >= kRepeatsBeforeFastForward && (primask_ || board_.nvic().next_to_take() < 0)) {
        fast_forward();
      }
    } else {
      last_read_address_ = address;
      last_read_value_ = value;
      repeats_ = 0;
    }
    after_access();
    return value;
  }

  void write32(std::uint32_t address, std::uint32_t value) {
    board_.scheduler().advance_to(board_.scheduler().now() + kAccessCycles);
    board_.bus().write32(address, value);
    note_access(address, value, true);
    repeats_ = 0;
    last_read_address_ = 0;
    after_access();
  }

  void nop() {
    board_.scheduler().advance_to(board_.scheduler().now() + 1);
    after_access();
  }

  // cpsid i / cpsie i: one instruction each; an interrupt that pended while
  // masked is taken right after the unmasking.
  void set_primask(bool masked) {
    primask_ = masked;
    board_.scheduler().advance_to(board_.scheduler().now() + 1);
    after_access();
  }

  [[noreturn]] void unhandled(unsigned exception_number) {
    throw Fault("exception " + std::to_string(exception_number) + " (interrupt line " +
                std::to_string(static_cast<int>(exception_number) - 16) +
                ") entered a handler that loops for ever (Default_Handler or a fault handler)");
  }

 private:
  // A pass of the main loop that repeats the previous pass access for access,
  // value for value, with no event in between, repeats until the next event:
  // skip to it.
  void note_access(std::uint32_t address, std::uint32_t value, bool write) {
    touched_register_ = true;
    pass_signature_ = (pass_signature_ ^ (address + (write ? 0x9E3779B97F4A7C15ull : 0))) * 1099511628211ull;
    pass_signature_ = (pass_signature_ ^ value) * 1099511628211ull;
  }

  void fast_forward() {
    const auto next = board_.scheduler().next_time();
    const std::uint64_t target = next ? std::min(*next, deadline_) : deadline_;
    if (target > board_.scheduler().now()) board_.scheduler().advance_to(target);
    repeats_ = 0;
  }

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
      board_.scheduler().advance_to(board_.scheduler().now() + kExceptionEntryCycles);
      nvic.enter(line);
      void (*handler)() = g0lab_native_handler(16u + static_cast<unsigned>(line));
      if (handler == nullptr) unhandled(16u + static_cast<unsigned>(line));
      // The interrupted code's poll state belongs to it, not to the handler.
      const std::uint32_t saved_address = last_read_address_, saved_value = last_read_value_;
      const int saved_repeats = repeats_;
      last_read_address_ = 0;
      handler();
      last_read_address_ = saved_address;
      last_read_value_ = saved_value;
      repeats_ = saved_repeats;
      board_.scheduler().advance_to(board_.scheduler().now() + kExceptionReturnCycles);
      nvic.leave(line);
    }
  }

  void maybe_pause() {
    if (stop_check_due_ && stop_) {
      stop_check_due_ = false;
      if (stop_()) {
        stopped_by_condition_ = true;
        pause();
        return;
      }
    }
    if (board_.scheduler().now() >= deadline_) pause();
  }

  void pause() {
    std::unique_lock lock(mutex_);
    firmware_turn_ = false;
    baton_.notify_all();
    baton_.wait(lock, [this] { return firmware_turn_; });
    if (shutting_down_) throw Shutdown{};
  }

  // Thread level with nothing to do until the next event: let time pass.
  void idle() {
    const auto next = board_.scheduler().next_time();
    const std::uint64_t target = next ? std::min(*next, deadline_) : deadline_;
    board_.scheduler().advance_to(std::max(target, board_.scheduler().now()));
    after_access();
  }

  void firmware_thread() {
    {
      std::unique_lock lock(mutex_);
      baton_.wait(lock, [this] { return firmware_turn_; });
      if (shutting_down_) return;
    }
    try {
      main_startup();
      std::uint64_t previous_signature = 0;
      for (;;) {
        touched_register_ = false;
        pass_signature_ = 1469598103934665603ull;
        const std::uint64_t events_before = event_marker();
        main_loop_pass();
        const bool repeated = touched_register_ && pass_signature_ == previous_signature &&
                              event_marker() == events_before;
        previous_signature = pass_signature_;
        if (!touched_register_ || repeated) idle();
      }
    } catch (const Shutdown&) {
      return;
    } catch (const Fault& f) {
      record_fault(f.what());
    } catch (const std::exception& e) {
      record_fault(std::string("exception in the simulation: ") + e.what());
    }
    // Halted: hand the baton back for good.
    try {
      for (;;) pause();
    } catch (const Shutdown&) {
    }
  }

  std::uint64_t event_marker() { return board_.scheduler().events_run(); }

  void record_fault(const std::string& what) {
    faults_.push_back(what);
    halted_ = true;
  }

  Board board_;
  std::map<std::string, Symbol, std::less<>> symbols_;
  std::vector<std::string> faults_;
  bool halted_ = false;

  std::thread firmware_;
  std::mutex mutex_;
  std::condition_variable baton_;
  bool firmware_turn_ = false;
  bool shutting_down_ = false;

  std::uint64_t deadline_ = 0;
  std::function<bool()> stop_;
  bool stop_check_due_ = false;
  bool stopped_by_condition_ = false;

  std::uint32_t last_read_address_ = 0;
  std::uint32_t last_read_value_ = 0;
  int repeats_ = 0;
  bool primask_ = false;
  bool touched_register_ = false;
  std::uint64_t pass_signature_ = 0;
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

namespace g0lab::chipbus {
std::uint32_t read32(std::uint32_t address) { return native::device().read32(address); }
void write32(std::uint32_t address, std::uint32_t value) { native::device().write32(address, value); }
void nop() { native::device().nop(); }
void set_primask(bool masked) { native::device().set_primask(masked); }
void unhandled_exception(unsigned exception_number) { native::device().unhandled(exception_number); }
}  // namespace g0lab::chipbus
