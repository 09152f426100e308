#include "sim/syscfg.hpp"

namespace g0lab::sim {

RegisterFile<Syscfg>::Table Syscfg::register_table() {
  // CFGR1 resets to 0: MEM_MODE 00 (boot from main flash), no remap. Its
  // fields: MEM_MODE 1:0, PA11_RMP 3, PA12_RMP 4, IR_POL 5, IR_MOD 7:6,
  // BOOSTEN 8, the strobes 10:9 and the fast-mode plus drive bits 24:16; the
  // rest is reserved. The block's other words (the interrupt line status
  // registers) are storage.
  static constexpr std::uint32_t kCfgr1Reserved = 0xFE00F804u;
  static constexpr Register<Syscfg> kTable[] = {
      {.offset = kCfgr1, .name = "CFGR1", .writable = ~kCfgr1Reserved, .reserved = kCfgr1Reserved},
  };
  return kTable;
}

Syscfg::Syscfg() : RegisterMapped(register_table(), Unlisted::Storage) {}

}  // namespace g0lab::sim
