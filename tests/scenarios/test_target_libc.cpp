// The target image formats every float the device can print exactly as this
// machine's C library does with "%.4f" and "%.2f": the voltages of every
// 12-bit code, halfway cases, zeros and out-of-range values. Run with the
// image's own formatter (g0lab_format_fixed) in the emulator; the C library's
// own float formatting on the target rounds some of them wrongly.
#include <gtest/gtest.h>

#if defined(G0LAB_HAVE_EMULATOR)
#include "emu/float_check.hpp"
#endif

TEST(TargetImage, FormatsFloatsLikeTheHostCLibrary) {
#if !defined(G0LAB_HAVE_EMULATOR)
  FAIL() << "this build has no emulator (libunicorn-dev missing at configure time)";
#else
  const auto differences = g0lab::emu::compare_float_formatting(G0LAB_TARGET_ELF);
  for (std::size_t i = 0; i < differences.size() && i < 20; ++i) ADD_FAILURE() << differences[i];
  EXPECT_TRUE(differences.empty()) << differences.size() << " values formatted differently";
#endif
}
