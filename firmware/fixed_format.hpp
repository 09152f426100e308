// Fixed-notation formatting of a float, exact, for the values the device
// prints ("$$Vva:%.4f;", "$$P-auto,%.2f,...").
//
// Why not the C library: the target's printf (picolibc, both its double and
// its float variant) rounds values that lie below the last printed digit
// wrongly (6/4095*3.3 = 0.004835 comes out as "0.01" with "%.2f", 5e-05 as
// "0.0001" with "%.4f") and loses digits of large values. The host shows the
// true decimal value of the float, rounded once, so the device must too.
// With this formatter the image links the integer-only printf, which is
// also much smaller. The emulator check (emu/float_check) runs this very
// function inside the target image against the host's snprintf.
#pragma once

// Enough for any float with up to 6 decimals: sign, 39 integer digits of
// FLT_MAX, point, 6 decimals and the terminating zero.
inline constexpr unsigned kFixedTextSize = 48;

// Writes `value` as the host's snprintf(out, size, "%.<decimals>f",
// (double)value) does: the exact value rounded to nearest, ties to even; "-"
// for every negative sign bit (also -0.0 and negatives rounding to zero);
// "inf", "-inf", "nan", "-nan". `decimals` is 0..6 (larger is treated as 6).
// Returns the length of the full text; writes at most size - 1 characters
// and a terminating zero (nothing when size is 0). C linkage: the emulator
// finds it by its symbol.
extern "C" int g0lab_format_fixed(char* out, unsigned size, float value, unsigned decimals);
