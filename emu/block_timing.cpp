// What each translated block costs, and where in it an interrupt is taken.
//
// A block is decoded once (decode_block(): each instruction's cycles from the
// Cortex-M0+ timing table, instruction_timing.hpp) and timed when it runs
// (time_block(): the flash's wait states for the lines its fetches move to,
// flash_fetch.hpp). The timing is kept with the block together with where the
// fetches stood when it began: a block that begins where they stood last time
// (a loop's every lap) costs one comparison and one addition
// (block_timing.hpp, the part of every block).
//
// While a block runs the clock stands at its start; its register accesses
// happen at their instructions' cycles (access_time()); the block is charged
// at its end (finish_block()), with one cycle more for a conditional branch
// taken and one less for each word moved on the single-cycle I/O port.
//
// The emulator takes interrupts only between blocks. An event that falls
// inside a block and raises a line the core may take is met by silicon at
// the instruction boundary just after it: the interrupt is entered with the
// clock at that boundary, and the cycles of the block's rest are charged when
// the handler returns. The rest of the block has run already in the emulator;
// when it holds no load or store, that is the same as running it after the
// handler (it touches registers only, which the exception frame keeps); when
// it does, its accesses happen before the handler's, at the boundary's time.
#include <unicorn/unicorn.h>

#include <algorithm>

#include "emu/armv6m.hpp"
#include "emu/block_timing.hpp"
#include "emu/cpu.hpp"
#include "emu/instruction_timing.hpp"
#include "sim/board_map.hpp"

namespace g0lab::emu {

namespace {
constexpr bool on_ioport(std::uint32_t address) {
  return address - sim::board_map::kIoportWindow.base < sim::board_map::kIoportWindow.size;
}
}  // namespace

void Cpu::decode_block(std::uint32_t address, std::uint32_t size, BlockInfo& info) {
  info = BlockInfo{};
  info.size = static_cast<std::uint16_t>(size);
  const std::uint32_t offset = address >= kFlashBase ? address - kFlashBase : address;
  info.in_flash = offset < kFlashSize;
  info.end_address = address + size;
  info.first = static_cast<std::uint32_t>(instructions_.size());
  std::uint16_t first = 0;
  read_memory(address, &first, 2);
  for (std::uint32_t i = 0; i < size;) {
    std::uint16_t hw = 0, hw2 = 0;
    read_memory(address + i, &hw, 2);
    read_memory(address + i + 2, &hw2, 2);
    const armv6m::InstructionTiming t = armv6m::timing_of(address + i, hw, hw2);
    if (t.bytes == 2 && armv6m::is_store(hw)) info.stores = true;
    const armv6m::SpMove move = armv6m::sp_move(hw);
    info.sp_down += move.down;
    info.sp_up += move.up;
    info.sp_anywhere = info.sp_anywhere || move.any;
    instructions_.push_back(
        BlockInstruction{.offset = static_cast<std::uint16_t>(i),
                         .cycles = t.cycles,
                         .words = t.may_reach_registers ? t.words : std::uint8_t{0},
                         .literal = t.literal_load});
    if (i + t.bytes >= size && t.conditional_branch) {
      info.conditional = true;
      info.condition = static_cast<std::uint8_t>((hw >> 8) & 0xFu);
      info.branch_target = t.branch_target;
    }
    i += t.bytes;
    ++info.count;
  }
  info.fault_entry =
      (size == 2 && first == armv6m::kBranchToSelf) ||
      std::find(fault_entries_.begin(), fault_entries_.end(), address) != fault_entries_.end();
}

void Cpu::time_block(BlockInfo& info) {
  const FlashFetch::Settings& settings = fetch_.settings();
  info.generation = fetch_.generation();
  info.fetch_in = fetch_.state();
  const std::uint32_t base = running_.address;
  const std::uint32_t flash_offset = base >= kFlashBase ? base - kFlashBase : base;
  std::uint32_t cycles = 0;
  BlockInstruction* insn = &instructions_[info.first];
  for (std::uint32_t i = 0; i < info.count; ++i) {
    BlockInstruction& in = insn[i];
    const std::uint32_t bytes =
        i + 1 < info.count ? insn[i + 1].offset - in.offset : info.size - in.offset;
    if (info.in_flash) {
      const std::uint32_t at = flash_offset + in.offset;
      cycles += fetch_.move_to(FlashFetch::line_of(at));
      cycles += fetch_.move_to(FlashFetch::line_of(at + bytes - 1));
    }
    in.start = static_cast<std::uint16_t>(cycles);
    const std::uint32_t own = in.cycles + (in.literal && info.in_flash ? settings.wait_states : 0);
    cycles += own;
    fetch_.spend(own);
    in.end = static_cast<std::uint16_t>(cycles);
  }
  info.cycles = cycles;
  info.fetch_out = fetch_.state();
}

void Cpu::abandon_block_at_access() {
  BlockInfo* info = running_.info;
  last_block_ = nullptr;
  if (info == nullptr || running_.ended) return;
  const BlockInstruction* insn = &instructions_[info->first];
  const std::uint32_t i = std::min<std::uint32_t>(running_.next_access, info->count - 1u);
  clock_.finish_block(static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::int64_t{insn[i].start} + running_.extra)));
  running_.ended = true;
}

bool Cpu::condition_holds(std::uint8_t condition) const {
  const std::uint32_t f = reg(UC_ARM_REG_APSR_NZCV);
  const bool n = (f >> 31) & 1u, z = (f >> 30) & 1u, c = (f >> 29) & 1u, v = (f >> 28) & 1u;
  switch (condition >> 1) {
    case 0: return (condition & 1u) ? !z : z;                          // EQ, NE
    case 1: return (condition & 1u) ? !c : c;                          // CS, CC
    case 2: return (condition & 1u) ? !n : n;                          // MI, PL
    case 3: return (condition & 1u) ? !v : v;                          // VS, VC
    case 4: return (condition & 1u) ? (!c || z) : (c && !z);           // HI, LS
    case 5: return (condition & 1u) ? (n != v) : (n == v);             // GE, LT
    case 6: return (condition & 1u) ? (z || n != v) : (!z && n == v);  // GT, LE
    default: return true;
  }
}

void Cpu::run_due_events() {
  const std::uint64_t now = clock_.now();
  // One instant at a time, so that the first event that lets the core take
  // an interrupt is known by its time; the chip stops there (the core goes
  // back to the instruction boundary after it, and time runs on from there).
  for (;;) {
    const std::uint64_t next = scheduler_.next_time_or(now + 1);
    if (next > now) {
      scheduler_.advance_to(now);
      break;
    }
    scheduler_.advance_to(next);
    if (nvic_.next_to_take() >= 0) {
      if (!interrupt_due_at_) interrupt_due_at_ = next;
      break;
    }
  }
  clock_.follow_scheduler();
}

std::uint64_t Cpu::access_time(std::uint32_t address) {
  RunningBlock& b = running_;
  if (b.info == nullptr || b.ended) {
    access_site_ = 0;
    return clock_.now();
  }
  const BlockInstruction* insn = &instructions_[b.info->first];
  // The accesses come in the order of the block's instructions that may
  // make them (one that reaches RAM instead makes none: the next access is
  // then taken for its own, a few cycles early).
  while (b.next_access < b.info->count && b.words_done >= insn[b.next_access].words) {
    ++b.next_access;
    b.words_done = 0;
  }
  std::int64_t at = b.info->cycles;
  bool single_port_transfer = false;
  if (b.next_access < b.info->count) {
    const BlockInstruction& in = insn[b.next_access];
    // The data phase is the transfer's second cycle (the only one of a
    // single transfer on the I/O port), a word a cycle for a multiple one.
    single_port_transfer = in.words == 1 && on_ioport(address);
    at = in.start + b.words_done + (single_port_transfer ? 0 : 1);
    ++b.words_done;
    access_site_ = b.address + in.offset;
  } else {
    access_site_ = 0;
  }
  const std::uint64_t time =
      clock_.in_block(static_cast<std::uint64_t>(std::max<std::int64_t>(0, at + b.extra)));
  if (single_port_transfer) {
    const auto kept = static_cast<std::size_t>(-b.extra);
    if (kept < RunningBlock::kPortTransfersKept)
      b.port_transfer_at[kept] = static_cast<std::uint16_t>(b.next_access);
    --b.extra;
  }
  return time;
}

std::uint64_t Cpu::move_to_interrupt_boundary() {
  const std::optional<std::uint64_t> due = interrupt_due_at_;
  interrupt_due_at_.reset();
  BlockInfo* info = last_block_;
  last_block_ = nullptr;
  if (!due || info == nullptr || clock_.now() <= *due) return 0;
  // The first instruction boundary at or after the time the interrupt became
  // due, and at or after the block's last register access (the emulator ran
  // the whole block: its accesses happened at their times, before the
  // handler); at the block's end, nothing is deferred.
  const std::uint64_t from = std::max(*due, scheduler_.now());
  const BlockInstruction* insn = &instructions_[info->first];
  for (std::uint32_t i = 0; i + 1 < info->count; ++i) {
    const auto end = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::int64_t{insn[i].end} + running_.port_cycles_up_to(i)));
    if (clock_.in_block(end) < from) continue;
    if (end >= last_cycles_) return 0;
    clock_.rewind_in_block(end);
    return last_cycles_ - end;
  }
  return 0;
}

void Cpu::refresh_flash_settings() {
  FlashFetch::Settings s;
  if (flash_interface_ != nullptr) {
    s.wait_states = flash_interface_->latency();
    s.prefetch = flash_interface_->prefetch_enabled();
    s.cache = flash_interface_->icache_enabled();
  }
  if (!(s == fetch_.settings())) {
    fetch_.configure(s);
    fetch_.forget();
  }
}

}  // namespace g0lab::emu
