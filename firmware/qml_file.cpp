// The UI description as stored: "$$Q" and the document, embedded at build
// time from firmware/ui/terminal.qml. The device sends it padded with spaces
// and one final zero byte to exactly kUiDescriptionSize bytes; the padding is
// not stored.
#include <cstdint>

#include "type_defines.hpp"

extern const std::uint8_t terminalQml[] = {
#include "qml_blob.inc"
};
extern const std::uint32_t terminalQmlStored = sizeof terminalQml;

static_assert(sizeof terminalQml < kUiDescriptionSize, "the document leaves no room for the final zero byte");
