// The g0lab-gui the program-level tests run: this build's, or the one
// G0LAB_GUI_UNDER_TEST names (an older build, to see what it did).
#pragma once

#include <cstdlib>
#include <string>

namespace g0lab::gui::fixtures {

inline std::string gui_program() {
  const char* other = std::getenv("G0LAB_GUI_UNDER_TEST");
  return other && *other ? other : G0LAB_GUI_PROGRAM;
}

}  // namespace g0lab::gui::fixtures
