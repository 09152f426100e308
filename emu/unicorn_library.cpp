/*
 * Opens the emulator's shared library at run time and fills a table of its entry points. The table
 * and the first error live together in one static, so a failed load is remembered and not retried.
 * Only when that error is empty is the table published for unicorn() to use.
 */
#include "emu/unicorn_library.hpp"

#include <dlfcn.h>

namespace g0lab::emu {

namespace {

struct Loaded {
  UnicornLibrary library{};
  std::string error;  // empty when loaded
};

template <typename Function>
bool resolve(void* handle, const char* name, Function& entry, std::string& error) {
  entry = reinterpret_cast<Function>(::dlsym(handle, name));
  // Keeps the first missing name; later lookups still run but leave the message as it is.
  if (!entry && error.empty()) error = std::string("no ") + name + " in " + G0LAB_UNICORN_LIBRARY;
  return entry != nullptr;
}

Loaded load() {
  Loaded l;
  // Kept loaded for the rest of the process: cores may be made at any time.
  void* handle = ::dlopen(G0LAB_UNICORN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror() may return null, from which a std::string must not be built.
    const char* why = ::dlerror();
    l.error =
        std::string("cannot load ") + G0LAB_UNICORN_LIBRARY + (why ? ": " + std::string(why) : "");
    return l;
  }
  UnicornLibrary& u = l.library;
  resolve(handle, "uc_open", u.open, l.error);
  resolve(handle, "uc_close", u.close, l.error);
  resolve(handle, "uc_strerror", u.strerror, l.error);
  resolve(handle, "uc_ctl", u.ctl, l.error);
  resolve(handle, "uc_mem_map_ptr", u.mem_map_ptr, l.error);
  resolve(handle, "uc_mmio_map", u.mmio_map, l.error);
  resolve(handle, "uc_hook_add", u.hook_add, l.error);
  resolve(handle, "uc_reg_read", u.reg_read, l.error);
  resolve(handle, "uc_reg_write", u.reg_write, l.error);
  resolve(handle, "uc_reg_read_batch", u.reg_read_batch, l.error);
  resolve(handle, "uc_reg_write_batch", u.reg_write_batch, l.error);
  resolve(handle, "uc_emu_start", u.emu_start, l.error);
  resolve(handle, "uc_emu_stop", u.emu_stop, l.error);
  return l;
}

}  // namespace

const UnicornLibrary* load_unicorn(std::string* error) {
  static const Loaded loaded = load();  // once, thread-safe
  if (!loaded.error.empty()) {
    if (error) *error = loaded.error;
    return nullptr;
  }
  // Repeated on each successful call with the same address, since the static is built once.
  detail::loaded_unicorn = &loaded.library;
  return &loaded.library;
}

}  // namespace g0lab::emu
