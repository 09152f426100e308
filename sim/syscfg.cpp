#include "sim/syscfg.hpp"

namespace g0lab::sim {

RegisterFile<Syscfg>::Table Syscfg::register_table() {
  // CFGR1 resets to 0: MEM_MODE 00 (boot from main flash), no remap. The
  // block's other words (the interrupt line status registers) are storage.
  static constexpr Register<Syscfg> kTable[] = {
      {.offset = kCfgr1, .name = "CFGR1", .writable = kAllBits},
  };
  return kTable;
}

Syscfg::Syscfg() : RegisterMapped(register_table(), Unlisted::Storage) {}

}  // namespace g0lab::sim
