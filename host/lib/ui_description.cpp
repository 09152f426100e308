/*
 * Checks the framing of a received UI description and cuts the document out. The first check that
 * fails sets error and returns with the document still empty.
 */
#include "host/lib/ui_description.hpp"

namespace g0lab::host {

UiDescription parse_ui_description(const std::vector<std::uint8_t>& framed) {
  UiDescription ui;
  ui.framed_size = framed.size();
  if (framed.size() < 4 || framed[0] != '$' || framed[1] != '$' || framed[2] != 'Q') {
    ui.error = "it does not begin with \"$$Q\"";
    return ui;
  }
  if (framed.back() != 0) {
    ui.error = "its last byte is not the zero byte";
    return ui;
  }
  if (framed.size() != kUiDescriptionSize) {
    ui.error =
        std::to_string(framed.size()) + " bytes instead of " + std::to_string(kUiDescriptionSize);
    return ui;
  }
  std::size_t end = framed.size() - 1;
  for (std::size_t i = 3; i < end; ++i) {
    if (framed[i] == 0) {
      ui.error = "a zero byte at " + std::to_string(i) + " before the end";
      return ui;
    }
  }
  while (end > 3 && framed[end - 1] == ' ') --end;
  // Trailing spaces of the document itself count as padding too. If the fixed size were 10, "$$Q",
  // "ab", four spaces and the zero byte would bring end from 9 to 5: padding 4, document bytes 3
  // and 4.
  ui.padding = framed.size() - 1 - end;
  ui.document.assign(framed.begin() + 3, framed.begin() + static_cast<std::ptrdiff_t>(end));
  return ui;
}

std::string badly_framed(const UiDescription& ui) {
  return "the UI description is badly framed: " + ui.error;
}

}  // namespace g0lab::host
