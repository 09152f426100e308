// The target image prints every voltage the device can send exactly as this
// machine's C library prints the voltmeter's float value: both decimal counts
// for all 4096 codes, run with the image's own formatter in the emulator.
#include <gtest/gtest.h>

#if defined(G0LAB_HAVE_EMULATOR)
#include "emu/voltage_check.hpp"
#endif

TEST(TargetImage, PrintsVoltagesLikeTheHostCLibrary) {
#if !defined(G0LAB_HAVE_EMULATOR)
  FAIL() << "this build has no emulator (libunicorn-dev missing at configure time)";
#else
  const auto differences = g0lab::emu::compare_voltage_texts(G0LAB_TARGET_ELF);
  for (std::size_t i = 0; i < differences.size() && i < 20; ++i) ADD_FAILURE() << differences[i];
  EXPECT_TRUE(differences.empty()) << differences.size() << " voltages printed differently";
#endif
}
