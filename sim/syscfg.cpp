// Syscfg is small enough to live in its header; this unit keeps the one-file-
// per-model layout of sim/ and checks that the header stands on its own.
#include "sim/syscfg.hpp"
