/*
 * Takes the lap-stepping switch from the environment.
 */
#include "waits/landing.hpp"

#include <cstdlib>

namespace g0lab::waits {

bool step_every_lap() {
  // Looked up on the first call only; any value, even 0, turns stepping on.
  static const bool stepped = std::getenv("G0LAB_STEP_EVERY_LAP") != nullptr;
  return stepped;
}

}  // namespace g0lab::waits
