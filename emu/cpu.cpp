#include "emu/cpu.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "emu/armv6m.hpp"
#include "emu/block_timing.hpp"
#include "emu/core_registers.hpp"
#include "emu/unicorn_library.hpp"
#include "sim/board_map.hpp"
#include "sim/fault.hpp"
#include "sim/usart.hpp"
#include "waits/landing.hpp"

namespace g0lab::emu {

namespace {

// USART1's ISR: polls of it are waits on the line.
constexpr std::uint32_t kUsart1Isr = sim::board_map::kUsart1.at(sim::Usart::kIsr);
// A polling wait: the same value read twice more in a row after the first
// repeat, each read within this many instructions of the one before, the
// core's registers as they were at the previous repeat.
constexpr waits::PollDetector::Rules kPollRules{.repeats = 2, .window = 24};
constexpr std::array<int, 11> kPollRegIds = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4, UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};

}  // namespace

Cpu::Cpu(const ElfImage& image, sim::Scheduler& scheduler, sim::Nvic& nvic, sim::Bus& bus,
         const sim::ClockTree& clocks, const sim::FlashInterface* flash)
    : image_(image),
      scheduler_(scheduler),
      nvic_(nvic),
      bus_(bus),
      flash_interface_(flash),
      clock_(scheduler, clocks),
      profiler_(kUsart1Isr),
      flash_(kFlashSize, 0xFF),
      ram_(kRamSize, 0),
      blocks_(kFlashSize / 2),
      ram_blocks_(kRamSize / 2),
      ram_block_bytes_(kRamSize / 2),
      fast_forward_(!waits::step_every_lap()),
      poll_(kPollRules, *this, bus),
      idle_(*this, ram_, scheduler, bus) {
  if (auto s = image_.symbol("__stack_limit")) stack_limit_ = s->value;
  if (auto s = image_.symbol("__initial_sp")) initial_sp_ = s->value;
  if (auto s = image_.symbol("_ebss")) ebss_ = s->value;
  // The handlers that loop for ever; HardFault_Handler ends in HardFault_Loop
  // unless the bus probe caused the fault.
  for (const char* name : {"HardFault_Loop", "Default_Handler", "NMI_Handler", "SVC_Handler",
                           "PendSV_Handler", "SysTick_Handler"}) {
    if (auto s = image_.symbol(name)) fault_entries_.push_back(s->value & ~1u);
  }

  if (const char* error = open_emulator()) {
    faults_.push_back(std::string("emulated CPU: cannot set up the emulator: ") + error);
    return;
  }
  reset();
}

// The ARMv6-M model (a Cortex-M0: the same instruction set as the M0+),
// chosen before the first map; memory on our buffers, the register windows
// as I/O, and the hooks the core model runs on.
const char* Cpu::open_emulator() {
  static std::string load_error;
  if (!load_unicorn(&load_error)) return load_error.c_str();
  const UnicornLibrary& uc = unicorn();
  uc_err err = uc.open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_);
  if (err == UC_ERR_OK)
    err = uc.ctl(uc_, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), static_cast<int>(UC_CPU_ARM_CORTEX_M0));
  const auto rx = UC_PROT_READ | UC_PROT_EXEC;
  if (err == UC_ERR_OK) err = uc.mem_map_ptr(uc_, kFlashBase, kFlashSize, rx, flash_.data());
  if (err == UC_ERR_OK) err = uc.mem_map_ptr(uc_, 0, kFlashSize, rx, flash_.data());
  if (err == UC_ERR_OK) err = uc.mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data());
  // Every access in the chip's register windows goes to the simulated bus.
  for (std::size_t i = 0; i < std::size(sim::board_map::kWindows) && err == UC_ERR_OK; ++i) {
    const sim::board_map::Block& window = sim::board_map::kWindows[i];
    mmio_[i] = MmioRegion{this, window.base};
    err = uc.mmio_map(uc_, window.base, window.size,
                      reinterpret_cast<uc_cb_mmio_read_t>(&Cpu::on_mmio_read), &mmio_[i],
                      reinterpret_cast<uc_cb_mmio_write_t>(&Cpu::on_mmio_write), &mmio_[i]);
  }
  uc_hook h;
  if (err == UC_ERR_OK)
    err = uc.hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::on_block), this, 1, 0);
  if (err == UC_ERR_OK)
    err =
        uc.hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::on_interrupt), this, 1, 0);
  if (err == UC_ERR_OK)
    err = uc.hook_add(uc_, &h, UC_HOOK_MEM_INVALID,
                      reinterpret_cast<void*>(&Cpu::on_invalid_memory), this, 1, 0);
  return err == UC_ERR_OK ? nullptr : uc.strerror(err);
}

Cpu::~Cpu() {
  if (uc_) unicorn().close(uc_);
}

void Cpu::reset() {
  if (!uc_) return;
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  idle_.before_stores();  // the reset rewrites all of RAM
  std::fill(ram_.begin(), ram_.end(), 0);
  for (std::uint32_t a = 0; a + 4 <= kRamSize; a += 4) std::memcpy(&ram_[a], &kStackFill, 4);
  for (const ElfSegment& s : image_.segments())
    write_memory(s.load_address, s.bytes.data(), s.bytes.size());
  std::fill(blocks_.begin(), blocks_.end(), BlockInfo{});
  std::fill(ram_blocks_.begin(), ram_blocks_.end(), BlockInfo{});
  instructions_.clear();
  running_ = RunningBlock{};
  last_block_ = nullptr;
  interrupt_due_at_.reset();
  deferred_.clear();
  refresh_flash_settings();
  fetch_.forget();
  // Code translated before the reset is stale; it can only come from what is
  // mapped (flash, its alias and RAM). A flush of the whole address space
  // walks 4 GiB page by page.
  for (const auto& [from, to] : {std::pair<std::uint64_t, std::uint64_t>{0, kFlashSize},
                                 {kFlashBase, kFlashBase + kFlashSize},
                                 {kRamBase, kRamBase + kRamSize}})
    unicorn().ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), from, to);

  std::uint32_t msp = 0, pc = 0;
  read_memory(0, &msp, 4);
  read_memory(4, &pc, 4);
  write_reg(UC_ARM_REG_PRIMASK, 0);
  write_reg(UC_ARM_REG_CONTROL, 0);
  write_reg(UC_ARM_REG_XPSR, armv6m::kXpsrThumb);
  refresh_mode_flags();
  write_reg(UC_ARM_REG_MSP, msp);
  write_reg(UC_ARM_REG_SP, msp);
  sp_known_ = false;
  write_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
  resume_pc_ = pc & ~1u;
  active_.clear();
  profiler_.reset();
  clock_.reset();
  poll_.restart();
}

void Cpu::report_fault(const std::string& message) {
  faults_.push_back(message + " (" + context() + ")");
  fault_pending_ = true;
}

std::uint32_t Cpu::reg(int uc_reg) const {
  std::uint32_t v = 0;
  unicorn().reg_read(uc_, uc_reg, &v);
  return v;
}

void Cpu::write_reg(int uc_reg, std::uint32_t value) { unicorn().reg_write(uc_, uc_reg, &value); }

// Writing IPSR alone leaves the emulator's cached mode flags stale (an
// EXC_RETURN would then be a plain branch); writing the flags back refreshes them.
void Cpu::refresh_mode_flags() { write_reg(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV)); }

bool Cpu::read_memory(std::uint32_t address, void* out, std::size_t size) const {
  if (address < kFlashSize && address + size <= kFlashSize) {
    std::memcpy(out, &flash_[address], size);
  } else if (address - kFlashBase < kFlashSize && address - kFlashBase + size <= kFlashSize) {
    std::memcpy(out, &flash_[address - kFlashBase], size);
  } else if (address - kRamBase < kRamSize && address - kRamBase + size <= kRamSize) {
    std::memcpy(out, &ram_[address - kRamBase], size);
  } else {
    return false;
  }
  return true;
}

bool Cpu::write_memory(std::uint32_t address, const void* data, std::size_t size) {
  if (address - kFlashBase < kFlashSize && address - kFlashBase + size <= kFlashSize) {
    std::memcpy(&flash_[address - kFlashBase], data, size);
  } else if (address < kFlashSize && address + size <= kFlashSize) {
    std::memcpy(&flash_[address], data, size);
  } else if (address - kRamBase < kRamSize && address - kRamBase + size <= kRamSize) {
    idle_.before_chip_write(address - kRamBase, size);
    std::memcpy(&ram_[address - kRamBase], data, size);
    idle_.after_chip_write(address - kRamBase, size);
  } else {
    return false;
  }
  return true;
}

std::uint32_t Cpu::ram_word(std::uint32_t address) const {
  std::uint32_t v = 0;
  read_memory(address, &v, 4);
  return v;
}

void Cpu::set_ram_word(std::uint32_t address, std::uint32_t value) {
  write_memory(address, &value, 4);
}

void Cpu::initialise_data() {
  const auto sym = [&](const char* n) { return image_.symbol(n) ? image_.symbol(n)->value : 0u; };
  const std::uint32_t sidata = sym("_sidata"), sdata = sym("_sdata"), edata = sym("_edata");
  const std::uint32_t sbss = sym("_sbss"), ebss = sym("_ebss");
  for (std::uint32_t a = sdata; a < edata; a += 4) {
    std::uint32_t w = 0;
    read_memory(sidata + (a - sdata), &w, 4);
    set_ram_word(a, w);
  }
  for (std::uint32_t a = sbss; a < ebss; a += 4) set_ram_word(a, 0);
}

std::uint32_t Cpu::stack_high_water() const {
  std::uint32_t a = (ebss_ + 3) & ~3u;
  while (a < initial_sp_ && ram_word(a) == kStackFill) a += 4;
  return initial_sp_ - a;
}

// ---------------------------------------------------------------- running

Cpu::Exit Cpu::run_until(std::uint64_t cycle) {
  if (!uc_ || faulted()) return Exit::Fault;
  const auto wall_start = std::chrono::steady_clock::now();
  stop_requested_ = false;
  keep_pc_exact();
  clock_.begin_run(cycle);
  Exit exit = Exit::Time;
  while (true) {
    if (fault_pending_ || faulted()) {
      exit = Exit::Fault;
      break;
    }
    if (stop_requested_) {
      exit = Exit::Stopped;
      break;
    }
    if (clock_.run_over()) break;
    stopped_by_hook_ = false;
    bad_address_.reset();
    const uc_err err = unicorn().emu_start(uc_, resume_pc_ | 1u, kReturnMagic, 0, 0);
    if (bus_error_) {
      // The emulator stopped at the access, which has not completed.
      take_hard_fault(reg(UC_ARM_REG_PC));
      continue;
    }
    if (stopped_by_hook_) continue;
    const std::uint32_t pc = reg(UC_ARM_REG_PC);
    if (err != UC_ERR_OK) {
      if (!faulted()) fail(emulator_error(err, pc), pc, bad_address_);
      continue;
    }
    finish_block(pc);
    if (pc == kReturnMagic) {
      exit = Exit::Returned;
      break;
    }
    std::uint16_t before = 0;
    resume_pc_ = pc;
    if (read_memory(pc - 2, &before, 2) && before == armv6m::kWfi) wait_for_interrupt();
  }
  clock_.end_run();
  wall_seconds_ +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  return exit;
}

// What stopped the emulator with an error, in the image's terms.
std::string Cpu::emulator_error(int err, std::uint32_t pc) const {
  if (bad_address_ && (*bad_address_ & armv6m::kExcReturnPage) == armv6m::kExcReturnPage) {
    return "a return to EXC_RETURN " + sim::hex32(*bad_address_ | 1u) +
           " outside an exception handler";
  }
  if (err != UC_ERR_INSN_INVALID) return unicorn().strerror(static_cast<uc_err>(err));
  std::string what = "an instruction the Cortex-M0+ does not have";
  std::uint16_t insn = 0;
  if (read_memory(pc, &insn, 2)) what += " (" + sim::hex32(insn).substr(6) + ")";
  return what;
}

void Cpu::wait_for_interrupt() {
  catch_up();
  // The core sleeps until an interrupt pends that would preempt (PRIMASK
  // does not keep it asleep): from event to event, as it would.
  while (!clock_.run_over() && nvic_.next_to_take() < 0 && !stop_requested_ && !fault_pending_) {
    const std::uint64_t next = scheduler_.next_time_or(clock_.until());
    clock_.skip(next - clock_.now());
  }
  interrupt_due_at_.reset();  // taken when the core wakes, at the next block
}

void Cpu::stop_emulation(std::uint32_t resume) {
  resume_pc_ = resume;
  stopped_by_hook_ = true;
  unicorn().emu_stop(uc_);
}

std::optional<std::uint32_t> Cpu::call(std::uint32_t function,
                                       const std::vector<std::uint32_t>& args,
                                       const std::vector<std::uint32_t>& stack_words,
                                       std::uint32_t stack_top, std::uint64_t max_cycles) {
  idle_.restart(clock_.instructions());  // a call is a fresh start, not a lap of an idle loop
  if (!uc_ || faulted()) return std::nullopt;
  static constexpr int kArgRegs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
  for (std::size_t i = 0; i < args.size() && i < 4; ++i) write_reg(kArgRegs[i], args[i]);
  std::uint32_t sp = (stack_top - 4 * static_cast<std::uint32_t>(stack_words.size())) & ~7u;
  for (std::size_t i = 0; i < stack_words.size(); ++i)
    set_ram_word(sp + 4 * static_cast<std::uint32_t>(i), stack_words[i]);
  write_reg(UC_ARM_REG_SP, sp);
  sp_known_ = false;
  write_reg(UC_ARM_REG_LR, kReturnMagic | 1u);
  resume_pc_ = function & ~1u;
  if (run_until(std::max(clock_.now(), scheduler_.now()) + max_cycles) != Exit::Returned)
    return std::nullopt;
  return reg(UC_ARM_REG_R0);
}

// ---------------------------------------------------------------- hooks

void Cpu::on_block(uc_struct*, std::uint64_t address, std::uint32_t size, void* self) {
  static_cast<Cpu*>(self)->block(static_cast<std::uint32_t>(address), size);
}

// Nothing to do: the hook's being there keeps PC exact at every instruction.
void Cpu::on_instruction(uc_struct*, std::uint64_t, std::uint32_t, void*) {}

void Cpu::keep_pc_exact() {
  if (pc_exact_ || !uc_ || !bus_.has_bus_error_ranges()) return;
  uc_hook h;
  const UnicornLibrary& uc = unicorn();
  // Flash and its alias at 0: all the code there is.
  if (uc.hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_instruction), this, 0,
                  kFlashBase + kFlashSize - 1) != UC_ERR_OK) {
    faults_.push_back("emulated CPU: cannot add the instruction hook a chip with bus errors needs");
    fault_pending_ = true;
    return;
  }
  // Code translated before the hook has none. (A flush costs the emulator
  // about two seconds: before the first run there is nothing to flush.)
  if (clock_.instructions() != 0) uc.ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
  pc_exact_ = true;
}

Cpu::BlockInfo& Cpu::block_info(std::uint32_t address, std::uint32_t size) {
  const std::uint32_t offset = address >= kFlashBase ? address - kFlashBase : address;
  BlockInfo* info = nullptr;
  if (offset < kFlashSize) {
    info = &blocks_[offset / 2];
  } else if (address - kRamBase < kRamSize && address - kRamBase + size <= kRamSize) {
    const std::uint32_t at = address - kRamBase;
    info = &ram_blocks_[at / 2];
    std::vector<std::uint8_t>& bytes = ram_block_bytes_[at / 2];
    if (info->size != size || std::memcmp(bytes.data(), &ram_[at], size) != 0) {
      bytes.assign(&ram_[at], &ram_[at] + size);
      decode_block(address, size, *info);
    }
    return *info;
  } else {
    static thread_local BlockInfo scratch;
    info = &scratch;
    info->size = 0;
  }
  if (info->size != size) decode_block(address, size, *info);
  return *info;
}

void Cpu::block(std::uint32_t address, std::uint32_t size) {
  finish_block(address);
  catch_up();
  if (fault_pending_ || stop_requested_ || clock_.run_over()) [[unlikely]] {
    stop_emulation(address);
    return;
  }
  BlockInfo& info = block_info(address, size);
  if (info.fault_entry) [[unlikely]] {
    entered_fault_loop(address);
    return;
  }
  if (clock_.interrupt_check_due() && take_interrupt(address)) return;
  last_block_ = nullptr;  // no interrupt is due inside the block that ran
  interrupt_due_at_.reset();
  // SP is read only when the blocks run since it was last known may have
  // moved it out of the stack's bounds.
  if ((++block_counter_ & 15u) == 0 && !sp_surely_ok() && !check_stack(address)) return;
  if (fast_forward_) {
    const auto idle =
        idle_.idling_at(address, clock_.instructions(), clock_.now(), clock_.skipped_cycles());
    if (idle == waits::IdleLoop::Verdict::Idles && jump_over_idle_loop(address)) return;
  }
  if (info.stores) idle_.before_stores();
  if (info.sp_anywhere) {
    sp_known_ = false;
  } else {
    sp_low_ -= info.sp_down;
    sp_high_ += info.sp_up;
  }
  start_block(info, address);
}

void Cpu::entered_fault_loop(std::uint32_t address) {
  std::string what =
      "the core entered " + (image_.symbol_at(address).empty() ? std::string("a loop without exit")
                                                               : image_.symbol_at(address));
  fail(what, address);
  stop_emulation(address);
}

bool Cpu::check_stack(std::uint32_t address) {
  const std::uint32_t sp = reg(UC_ARM_REG_SP);
  if (stack_ok(sp)) {
    sp_is(sp);
    return true;
  }
  fail("stack overflow: SP " + sim::hex32(sp) + " is below __stack_limit " +
           sim::hex32(stack_limit_),
       address);
  stop_emulation(address);
  return false;
}

// Nothing but an event or an interrupt changes what the idle loop at
// `address` does next: the laps that end before the next event are passed
// whole, and the core stands at the start of the last, which runs. True when
// that ends the run (the block does not run).
bool Cpu::jump_over_idle_loop(std::uint32_t address) {
  const std::uint64_t passed = pass_laps(clock_.now(), idle_.lap_cycles());
  if (passed == 0) return false;
  idle_.jumped(passed);
  if (!clock_.run_over()) return false;
  // Stopped at the run's end, before the loop ran again: when the next run
  // resumes here, the loop must show a whole lap again before time may jump.
  idle_.restart(clock_.instructions());
  stop_emulation(address);
  return true;
}

std::uint64_t Cpu::pass_laps(std::uint64_t start, std::uint64_t lap) {
  if (!clock_.whole_cycles()) return 0;  // laps may differ by a fraction of a cycle
  const std::uint64_t cycles = waits::cycles_to_pass(scheduler_, start, lap, clock_.until());
  clock_.skip(cycles);
  return cycles;
}

bool Cpu::on_invalid_memory(uc_struct*, int, std::uint64_t address, int, std::int64_t, void* self) {
  static_cast<Cpu*>(self)->bad_address_ = static_cast<std::uint32_t>(address);
  return false;
}

std::uint64_t Cpu::on_mmio_read(uc_struct*, std::uint64_t offset, unsigned size, void* region) {
  const auto* r = static_cast<const MmioRegion*>(region);
  return r->cpu->mmio_read(r->base + static_cast<std::uint32_t>(offset), size);
}

void Cpu::on_mmio_write(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value,
                        void* region) {
  const auto* r = static_cast<const MmioRegion*>(region);
  r->cpu->mmio_write(r->base + static_cast<std::uint32_t>(offset), size,
                     static_cast<std::uint32_t>(value));
}

std::uint32_t Cpu::mmio_read(std::uint32_t address, unsigned size) {
  const std::uint64_t at = access_time(address);
  clock_.sync_to(at);
  const std::uint32_t word_address = address & ~3u;
  const sim::Bus::Answer answer = bus_.core_read32(word_address);
  clock_.follow_scheduler();
  if (answer.bus_error) {
    // The load does not complete: the emulation stops at it (see run_until).
    bus_error_ = BusError{word_address, false};
    unicorn().emu_stop(uc_);
    return 0;
  }
  const std::uint32_t value = answer.value;
  note_access_interrupt(at);
  idle_.access(word_address, value, false);
  const auto verdict = poll_.read(word_address, value,
                                  {.cycle = at,
                                   .progress = clock_.instructions(),
                                   .site = access_site_,
                                   .timing = timing_state(),
                                   .events = scheduler_.events_run()});
  profiler_.read(word_address, verdict != waits::PollDetector::Verdict::Fresh,
                 clock_.instructions(), at);
  if (verdict == waits::PollDetector::Verdict::Wait && fast_forward_) {
    // The reads to come return this value until the next event: the laps
    // that end before it are passed whole.
    const std::uint64_t passed = pass_laps(at, poll_.lap());
    profiler_.skipped(word_address, at, at + passed);
    poll_.passed(passed);
    idle_.poll_passed(clock_.instructions());
  }
  const unsigned shift = 8 * (address & 3u);
  const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
  return (value >> shift) & mask;
}

void Cpu::mmio_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  const std::uint64_t at = access_time(address);
  clock_.sync_to(at);
  poll_.wrote();
  if (size != 4 || (address & 3u)) {
    fail(std::to_string(size) + "-byte store to register " + sim::hex32(address) +
             ": the models take word stores only",
         reg(UC_ARM_REG_PC), address);
    return;
  }
  idle_.access(address, value, true);
  const bool answered = bus_.core_write32(address, value);
  clock_.follow_scheduler();
  if (!answered) {
    bus_error_ = BusError{address, true};
    unicorn().emu_stop(uc_);
    return;
  }
  note_access_interrupt(at);
  if (address - sim::board_map::kFlash.base < sim::board_map::kFlash.size) refresh_flash_settings();
}

// An access (or the events run before it) let the core take an interrupt:
// silicon takes it right after the accessing instruction.
void Cpu::note_access_interrupt(std::uint64_t at) {
  if (!interrupt_due_at_ && nvic_.next_to_take() >= 0) interrupt_due_at_ = at;
}

// A wait leaves the core's registers as they were at the previous repeat; a
// loop doing work (a recursion, a copy) changes them.
bool Cpu::repeat_counts() {
  static_assert(kPollRegIds.size() == kPollRegs);
  const auto regs = read_core_registers(uc_, kPollRegIds);
  const bool same = have_poll_regs_ && regs == poll_regs_;
  poll_regs_ = regs;
  have_poll_regs_ = true;
  return same;
}

// An interrupt an event has just raised is taken (at the end of this block)
// before time may jump.
bool Cpu::interrupt_due() { return nvic_.next_to_take() >= 0; }

waits::CoreState Cpu::core_state() const { return read_core_registers(uc_, kCodeStateRegIds); }

// ---------------------------------------------------------------- faults

std::string Cpu::where(std::uint32_t pc) const {
  const std::string s = image_.symbol_at(pc);
  return "PC " + sim::hex32(pc) + (s.empty() ? "" : " (" + s + ")");
}

std::string Cpu::context() const {
  if (active_.empty()) return "in thread mode";
  const int line = active_.back();
  std::uint32_t handler = 0;
  read_memory(nvic_.vtor() + 4 * armv6m::exception_of_line(line), &handler, 4);
  const std::string s = image_.symbol_at(handler & ~1u);
  return "in the handler of exception " + std::to_string(armv6m::exception_of_line(line)) +
         " (interrupt line " + std::to_string(line) + (s.empty() ? "" : ", " + s) + ")";
}

void Cpu::fail(const std::string& what, std::uint32_t pc, std::optional<std::uint32_t> address) {
  std::string m = "emulated CPU: " + what + " at " + where(pc);
  if (address) m += ", address " + sim::hex32(*address);
  m += ", " + context();
  faults_.push_back(m);
  fault_pending_ = true;
}

}  // namespace g0lab::emu
