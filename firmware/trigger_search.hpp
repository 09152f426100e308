// Where in the ring the trigger fell: the watched channel's samples are
// searched backwards for the newest edge through the level, as the detector
// defines one (a sample on the far side of the level, any samples equal to
// it, then a sample beyond it on the near side). No registers here: the
// search works on the ring and on sequence numbers only.
#pragma once

#include <cstdint>

struct TriggerSearch {
  const volatile std::uint16_t* ring;  // kRingSamples samples
  std::uint32_t channels;              // samples per sequence, 1..3
  std::uint32_t slot;                  // the watched channel's place in a sequence
  std::uint32_t level;
  bool rising;
  std::uint32_t modulus;  // sequence numbers count modulo this (a multiple of the ring's sequences)
  std::uint32_t newest;   // the newest sequence whose watched sample is written
  std::uint32_t span;     // how many sequences before `newest` may be examined
};

inline constexpr std::int32_t kNoTriggerFound = -1;

// The sequence number (modulo `modulus`) whose watched sample is the newest
// edge in [newest - span, newest], or kNoTriggerFound.
std::int32_t FindTriggerSequence(const TriggerSearch& search);
