// The data symbols of this executable, read from its own ELF file, so that
// tests read the native firmware's globals by the same names as the emulated
// image's. The native build links without PIE: a symbol's value is its
// address in this process.
#pragma once

#include <map>
#include <string>

#include "sim/device.hpp"

namespace g0lab::native {

using SymbolTable = std::map<std::string, sim::Symbol, std::less<>>;

// Every object symbol with a nonzero address that fits a chip address (32
// bits); empty if the executable cannot be read.
SymbolTable load_own_symbols();

}  // namespace g0lab::native
