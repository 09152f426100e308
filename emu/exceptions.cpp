// The core's exception model, which the emulator does not have: interrupt
// entry (preemption by priority, PRIMASK, the 8-word frame, EXC_RETURN in
// LR), exception return (the frame popped, tail-chaining), the HardFault a
// bus error raises, and the instructions that would raise an exception the
// model does not take.
//
// Only a line that is enabled and pending, with PRIMASK clear, whose priority
// beats the current execution priority (the NVIC model decides that) is
// taken, between blocks, with the next block's address as the return
// address, and with the clock at the instruction boundary where the core met
// it (block_timing.cpp).
//
// Latency: entry takes 15 cycles at zero wait states (Arm's figure for the
// Cortex-M0+, from the line's assertion to the handler's first instruction),
// plus the flash's wait states for the vector read; the handler's first
// fetch from flash is charged by its block. No figure is published for the
// return: it reads the eight-word frame back and loads PC from it, which the
// timing table charges a POP of eight registers with PC, 3 + 8 = 11 cycles,
// after the instruction that returns (its own cycles are its block's). A
// tail-chained entry is charged as a return and an entry.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <string>

#include "emu/armv6m.hpp"
#include "emu/block_timing.hpp"
#include "emu/core_registers.hpp"
#include "emu/cpu.hpp"
#include "sim/fault.hpp"

namespace g0lab::emu {

namespace {
// What the emulator's interrupt hook reports: an exception return (a branch
// to EXC_RETURN in handler mode), a BKPT and an SVC instruction.
constexpr std::uint32_t kIntrExceptionExit = 8, kIntrBkpt = 7, kIntrSvc = 2;
// Exception return: what it reads, and what it writes, in this order: the
// frame's first six words (r0, r1, r2, r3, r12, lr), SP, XPSR, and then the
// condition flags again, because writing IPSR alone leaves the emulator's
// cached mode flags stale (the next EXC_RETURN would be a plain branch);
// writing the flags after it refreshes them. PC last.
constexpr std::array<int, 2> kReturnReads = {UC_ARM_REG_PC, UC_ARM_REG_SP};
constexpr std::array<int, armv6m::kFrameStackedRegisters + 4> kReturnWrites = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3,        UC_ARM_REG_R12,
    UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_XPSR, UC_ARM_REG_APSR_NZCV, UC_ARM_REG_PC};
// Exception entry writes SP, LR (EXC_RETURN), XPSR, the flags again (as
// above) and PC, the handler (left out when there is none).
constexpr std::array<int, 5> kEntryWrites = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR,
                                             UC_ARM_REG_APSR_NZCV, UC_ARM_REG_PC};
constexpr std::uint64_t kEntryCycles = 15, kReturnCycles = 3 + 8;
}  // namespace

// Exception entry reads PRIMASK, XPSR, CONTROL, SP and the registers of the
// frame's first six words, in their order.
const std::array<int, Cpu::kEntryReadCount> Cpu::kEntryReads = {
    UC_ARM_REG_PRIMASK, UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_SP,  UC_ARM_REG_R0,
    UC_ARM_REG_R1,      UC_ARM_REG_R2,   UC_ARM_REG_R3,      UC_ARM_REG_R12, UC_ARM_REG_LR};

std::uint64_t Cpu::entry_cycles(std::uint32_t vector_address) const {
  const bool vector_in_flash = vector_address < kRamBase;
  return kEntryCycles + (vector_in_flash ? fetch_.settings().wait_states : 0);
}

std::uint32_t Cpu::load_handler(std::uint32_t vector_address, std::uint32_t exception,
                                std::uint32_t frame, std::uint32_t xpsr) {
  using namespace armv6m;
  const bool in_handler = (xpsr & kIpsrMask) != 0;
  std::uint32_t handler = 0;
  read_memory(vector_address, &handler, 4);
  const std::uint32_t entry_xpsr = (xpsr & kApsrFlags) | kXpsrThumb | exception;
  const bool has_handler = (handler & ~1u) != 0;
  write_core_registers(uc_, kEntryWrites,
                       {frame, in_handler ? kExcReturnHandler : kExcReturnThread, entry_xpsr,
                        entry_xpsr & kApsrFlags, handler | 1u},
                       has_handler ? kEntryWrites.size() : kEntryWrites.size() - 1);
  sp_is(frame);
  return handler;
}

bool Cpu::in_hard_fault() const {
  return std::find(active_.begin(), active_.end(), armv6m::kHardFaultLine) != active_.end();
}

bool Cpu::take_interrupt(std::uint32_t resume) {
  using namespace armv6m;
  // No interrupt line's priority beats HardFault's: none is taken until it
  // returns (the return looks again).
  if (!active_.empty() && active_.back() == kHardFaultLine) return false;
  // Most looks find no line that could be taken, which the controller tells
  // at once, before it weighs the lines' priorities.
  const int line = nvic_.next_to_take();
  if (line < 0) {
    clock_.interrupts_checked();
    return false;
  }
  // What the entry reads, in one call to the emulator.
  const auto core = read_core_registers(uc_, kEntryReads);
  if (core[kEntryPrimask] & kPrimaskPm) {
    // Checked again at every block until it clears; the unmasking ends its
    // block, so the interrupt is taken at a block's start.
    interrupt_due_at_.reset();
    return false;
  }
  clock_.interrupts_checked();
  const std::uint32_t xpsr = core[kEntryXpsr];
  const bool in_handler = (xpsr & kIpsrMask) != 0;
  if (!in_handler && (core[kEntryControl] & kControlSpsel)) {
    fail("interrupt entry on the process stack, which this core model does not support", resume);
    stop_emulation(resume);
    return true;
  }
  // Other code runs now (and the frame about to be written is no change in
  // the lap of a loop).
  idle_.entered_handler(clock_.instructions());
  const auto frame = push_frame(line, resume, core);
  if (!frame) return true;

  deferred_.push_back(move_to_interrupt_boundary());
  const std::uint32_t vector_address = nvic_.vtor() + 4 * exception_of_line(line);
  clock_.charge(entry_cycles(vector_address));
  nvic_.enter(line);
  active_.push_back(line);
  profiler_.entered(line, clock_.instructions(), clock_.now());
  const std::uint32_t handler = load_handler(vector_address, exception_of_line(line), *frame, xpsr);
  if ((handler & ~1u) == 0) {
    fail("interrupt line " + std::to_string(line) + " has no handler in the vector table", resume);
    stop_emulation(resume);
  }
  return true;
}

// The 8-word frame below SP (aligned down to 8 bytes first, which the
// stacked XPSR records), from the registers the entry read; the new SP, or
// nothing, with the fault reported, if the frame does not fit above the
// stack's limit.
std::optional<std::uint32_t> Cpu::push_frame(
    int line, std::uint32_t resume, const std::array<std::uint32_t, kEntryReadCount>& core) {
  using namespace armv6m;
  const std::uint32_t sp = core[kEntrySp];
  const bool realign = (sp & kRealignment) != 0;
  const std::uint32_t frame = (realign ? sp - kRealignment : sp) - kFrameBytes;
  if (!stack_ok(frame)) {
    fail("stack overflow at the entry of interrupt line " + std::to_string(line) + ": frame at " +
             sim::hex32(frame) + " is below __stack_limit " + sim::hex32(stack_limit_),
         resume);
    stop_emulation(resume);
    return std::nullopt;
  }
  for (std::uint32_t i = 0; i < kFrameStackedRegisters; ++i)
    set_ram_word(frame + 4 * i, core[kEntryStacked + i]);
  set_ram_word(frame + kFrameReturnAddress, resume & ~1u);
  set_ram_word(frame + kFrameXpsr,
               (core[kEntryXpsr] | kXpsrThumb) | (realign ? kXpsrRealigned : 0));
  return frame;
}

// The bus error is precise: the stacked return address is the load or store
// that met it, which has not completed; the handler may resume after it.
// PRIMASK does not hold a HardFault back. A bus error in the HardFault
// handler itself would lock the core up.
void Cpu::take_hard_fault(std::uint32_t pc) {
  using namespace armv6m;
  const BusError error = *bus_error_;
  bus_error_.reset();
  const std::string what = std::string(error.write ? "store to " : "load from ") +
                           sim::hex32(error.address) + " (" + bus_.bus_error_range(error.address) +
                           ")";
  if (in_hard_fault()) {
    fail("lockup: a bus error in the HardFault handler, at the " + what, pc, error.address);
    stop_emulation(pc);
    return;
  }
  idle_.entered_handler(clock_.instructions());
  const auto core = read_core_registers(uc_, kEntryReads);
  const std::uint32_t xpsr = core[kEntryXpsr];
  const bool in_handler = (xpsr & kIpsrMask) != 0;
  if (!in_handler && (core[kEntryControl] & kControlSpsel)) {
    fail("HardFault entry on the process stack, which this core model does not support", pc);
    stop_emulation(pc);
    return;
  }
  const auto frame = push_frame(kHardFaultLine, pc, core);
  if (!frame) return;
  // The block stopped at the access; the return runs it from there again.
  abandon_block_at_access();
  deferred_.push_back(0);
  const std::uint32_t vector_address = nvic_.vtor() + 4 * kHardFaultException;
  clock_.charge(entry_cycles(vector_address));
  active_.push_back(kHardFaultLine);
  profiler_.entered(kHardFaultLine, clock_.instructions(), clock_.now());
  const std::uint32_t handler = load_handler(vector_address, kHardFaultException, *frame, xpsr);
  resume_pc_ = handler & ~1u;
  if (resume_pc_ == 0) {
    fail("HardFault (a bus error at the " + what + ") with no handler in the vector table", pc);
    stop_emulation(pc);
  }
}

void Cpu::on_interrupt(uc_struct*, std::uint32_t intno, void* self) {
  Cpu& cpu = *static_cast<Cpu*>(self);
  if (intno == kIntrExceptionExit) {
    cpu.exception_return();
    return;
  }
  const std::uint32_t pc = cpu.reg(UC_ARM_REG_PC);
  const char* what = intno == kIntrBkpt  ? "a BKPT instruction"
                     : intno == kIntrSvc ? "an SVC instruction"
                                         : "an exception the core model does not handle";
  cpu.fail(what + std::string(" (exception ") + std::to_string(intno) + ")", pc);
  cpu.stop_emulation(pc);
}

void Cpu::exception_return() {
  using namespace armv6m;
  const auto core = read_core_registers(uc_, kReturnReads);
  const std::uint32_t exc_return = core[0] | 1u, sp = core[1];
  if (active_.empty() || (exc_return != kExcReturnThread && exc_return != kExcReturnHandler) ||
      (exc_return == kExcReturnThread) != (active_.size() == 1)) {
    fail("exception return with EXC_RETURN " + sim::hex32(exc_return) +
             " that does not match the active exceptions",
         exc_return);
    stop_emulation(exc_return & ~1u);
    return;
  }
  if (sp - kRamBase > kRamSize - kFrameBytes) {
    fail("exception return with SP " + sim::hex32(sp) + " outside RAM", exc_return);
    stop_emulation(exc_return & ~1u);
    return;
  }
  std::array<std::uint32_t, kReturnWrites.size()> values{};
  for (std::uint32_t i = 0; i < kFrameStackedRegisters; ++i) values[i] = ram_word(sp + 4 * i);
  const std::uint32_t ret = ram_word(sp + kFrameReturnAddress), xpsr = ram_word(sp + kFrameXpsr);
  const std::uint32_t restored_xpsr = (xpsr & ~kXpsrRealigned) | kXpsrThumb;
  values[kFrameStackedRegisters] = sp + kFrameBytes + ((xpsr & kXpsrRealigned) ? kRealignment : 0);
  values[kFrameStackedRegisters + 1] = restored_xpsr;
  values[kFrameStackedRegisters + 2] = restored_xpsr & kApsrFlags;
  values[kFrameStackedRegisters + 3] = ret | 1u;
  write_core_registers(uc_, kReturnWrites, values);
  sp_is(values[kFrameStackedRegisters]);

  // The returning block has run; the return, and the rest of the block the
  // handler interrupted, take their cycles now.
  finish_block(ret);
  last_block_ = nullptr;
  std::uint64_t deferred = 0;
  if (!deferred_.empty()) {
    deferred = deferred_.back();
    deferred_.pop_back();
  }
  clock_.charge(kReturnCycles + deferred);
  if (active_.back() != kHardFaultLine) nvic_.leave(active_.back());
  active_.pop_back();
  profiler_.returned(clock_.instructions(), clock_.now());
  clock_.check_interrupts();  // tail-chaining, or a level still asserted
  idle_.returned_from_handler(clock_.instructions());
}

}  // namespace g0lab::emu
