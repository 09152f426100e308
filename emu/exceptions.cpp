// The core's exception model, which the emulator does not have: interrupt
// entry (preemption by priority, PRIMASK, the 8-word frame, EXC_RETURN in
// LR), exception return (the frame popped, tail-chaining) and the
// instructions that would raise an exception the model does not take.
//
// Only a line that is enabled and pending, with PRIMASK clear, whose priority
// beats the current execution priority (the NVIC model decides that) is
// taken, at a block boundary, with the block's address as the return address.
#include <unicorn/unicorn.h>

#include "emu/armv6m.hpp"
#include "emu/cpu.hpp"
#include "sim/fault.hpp"

namespace g0lab::emu {

namespace {
// What the emulator's interrupt hook reports: an exception return (a branch
// to EXC_RETURN in handler mode), a BKPT and an SVC instruction.
constexpr std::uint32_t kIntrExceptionExit = 8, kIntrBkpt = 7, kIntrSvc = 2;
// The registers of the frame's first six words, in their order.
constexpr int kStacked[armv6m::kFrameStackedRegisters] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
}  // namespace

bool Cpu::take_interrupt(std::uint32_t resume) {
  using namespace armv6m;
  const int line = nvic_.next_to_take();
  if (line < 0) {
    clock_.interrupts_checked();
    return false;
  }
  if (reg(UC_ARM_REG_PRIMASK) & kPrimaskPm)
    return false;  // checked again at every block until it clears
  clock_.interrupts_checked();
  const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);
  const bool in_handler = (xpsr & kIpsrMask) != 0;
  if (!in_handler && (reg(UC_ARM_REG_CONTROL) & kControlSpsel)) {
    fail("interrupt entry on the process stack, which this core model does not support", resume);
    stop_emulation(resume);
    return true;
  }
  if (!push_frame(line, resume, xpsr)) return true;
  write_reg(UC_ARM_REG_LR, in_handler ? kExcReturnHandler : kExcReturnThread);
  write_reg(UC_ARM_REG_XPSR, (xpsr & kApsrFlags) | kXpsrThumb | exception_of_line(line));
  refresh_mode_flags();

  nvic_.enter(line);
  idle_.new_context(clock_.instructions());
  active_.push_back(line);
  profiler_.entered(line, clock_.instructions(), clock_.now());
  std::uint32_t handler = 0;
  read_memory(nvic_.vtor() + 4 * exception_of_line(line), &handler, 4);
  if ((handler & ~1u) == 0) {
    fail("interrupt line " + std::to_string(line) + " has no handler in the vector table", resume);
    stop_emulation(resume);
    return true;
  }
  write_reg(UC_ARM_REG_PC, handler | 1u);
  return true;
}

// The 8-word frame below SP (aligned down to 8 bytes first, which the
// stacked XPSR records); false, with the fault reported, if it does not fit
// above the stack's limit.
bool Cpu::push_frame(int line, std::uint32_t resume, std::uint32_t xpsr) {
  using namespace armv6m;
  const std::uint32_t sp = reg(UC_ARM_REG_SP);
  const bool realign = (sp & kRealignment) != 0;
  const std::uint32_t frame = (realign ? sp - kRealignment : sp) - kFrameBytes;
  if (!stack_ok(frame)) {
    fail("stack overflow at the entry of interrupt line " + std::to_string(line) + ": frame at " +
             sim::hex32(frame) + " is below __stack_limit " + sim::hex32(stack_limit_),
         resume);
    stop_emulation(resume);
    return false;
  }
  for (std::uint32_t i = 0; i < kFrameStackedRegisters; ++i)
    set_ram_word(frame + 4 * i, reg(kStacked[i]));
  set_ram_word(frame + kFrameReturnAddress, resume & ~1u);
  set_ram_word(frame + kFrameXpsr, (xpsr | kXpsrThumb) | (realign ? kXpsrRealigned : 0));
  write_reg(UC_ARM_REG_SP, frame);
  return true;
}

void Cpu::on_interrupt(uc_struct*, std::uint32_t intno, void* self) {
  Cpu& cpu = *static_cast<Cpu*>(self);
  const std::uint32_t pc = cpu.reg(UC_ARM_REG_PC);
  if (intno == kIntrExceptionExit) {
    cpu.exception_return();
    return;
  }
  const char* what = intno == kIntrBkpt  ? "a BKPT instruction"
                     : intno == kIntrSvc ? "an SVC instruction"
                                         : "an exception the core model does not handle";
  cpu.fail(what + std::string(" (exception ") + std::to_string(intno) + ")", pc);
  cpu.stop_emulation(pc);
}

void Cpu::exception_return() {
  using namespace armv6m;
  const std::uint32_t exc_return = reg(UC_ARM_REG_PC) | 1u;
  if (active_.empty() || (exc_return != kExcReturnThread && exc_return != kExcReturnHandler) ||
      (exc_return == kExcReturnThread) != (active_.size() == 1)) {
    fail("exception return with EXC_RETURN " + sim::hex32(exc_return) +
             " that does not match the active exceptions",
         exc_return);
    stop_emulation(exc_return & ~1u);
    return;
  }
  const std::uint32_t sp = reg(UC_ARM_REG_SP);
  if (sp - kRamBase > kRamSize - kFrameBytes) {
    fail("exception return with SP " + sim::hex32(sp) + " outside RAM", exc_return);
    stop_emulation(exc_return & ~1u);
    return;
  }
  for (std::uint32_t i = 0; i < kFrameStackedRegisters; ++i)
    write_reg(kStacked[i], ram_word(sp + 4 * i));
  const std::uint32_t ret = ram_word(sp + kFrameReturnAddress), xpsr = ram_word(sp + kFrameXpsr);
  write_reg(UC_ARM_REG_SP, sp + kFrameBytes + ((xpsr & kXpsrRealigned) ? kRealignment : 0));
  write_reg(UC_ARM_REG_XPSR, (xpsr & ~kXpsrRealigned) | kXpsrThumb);
  refresh_mode_flags();
  write_reg(UC_ARM_REG_PC, ret | 1u);

  nvic_.leave(active_.back());
  active_.pop_back();
  profiler_.returned(clock_.instructions(), clock_.now());
  clock_.check_interrupts();  // tail-chaining, or a level still asserted
  idle_.new_context(clock_.instructions());
}

}  // namespace g0lab::emu
