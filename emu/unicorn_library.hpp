// The CPU emulator's library (libunicorn), loaded when the first emulated core
// is made: a program that runs no emulated device neither loads nor
// relocates it (about 4 ms a process).
//
// Every call the emulated core makes into the emulator goes through the
// entry points here; the emulator's header gives their types and constants.
#pragma once

#include <unicorn/unicorn.h>

#include <string>

namespace g0lab::emu {

struct UnicornLibrary {
  decltype(&::uc_open) open;
  decltype(&::uc_close) close;
  decltype(&::uc_strerror) strerror;
  // The emulator's control calls (the uc_ctl_* macros call it).
  decltype(&::uc_ctl) ctl;
  decltype(&::uc_mem_map_ptr) mem_map_ptr;
  decltype(&::uc_mmio_map) mmio_map;
  decltype(&::uc_hook_add) hook_add;
  decltype(&::uc_reg_read) reg_read;
  decltype(&::uc_reg_write) reg_write;
  decltype(&::uc_reg_read_batch) reg_read_batch;
  decltype(&::uc_reg_write_batch) reg_write_batch;
  decltype(&::uc_emu_start) emu_start;
  decltype(&::uc_emu_stop) emu_stop;
};

// Loads the library on the first call; null, with `error` saying why, if it
// cannot be loaded.
const UnicornLibrary* load_unicorn(std::string* error = nullptr);

namespace detail {
// Set by load_unicorn() once the library is loaded (the emulator's calls are
// many: reaching its entry points costs one load).
inline const UnicornLibrary* loaded_unicorn = nullptr;
}  // namespace detail

// The loaded library: only for code that runs on a core, which exists only
// once load_unicorn() has succeeded.
inline const UnicornLibrary& unicorn() { return *detail::loaded_unicorn; }

}  // namespace g0lab::emu
