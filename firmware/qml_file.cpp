// The UI description as stored: "$$Q" and the document, embedded at build
// time from firmware/ui/terminal.qml by scripts/pack-ui, packed by byte-pair
// encoding (bytes 128..255 stand for a pair of bytes, each of which may be a
// pair again; the document itself is ASCII). The device sends it expanded and
// padded with spaces and one final zero byte to exactly kUiDescriptionSize
// bytes.
#include <cstdint>

#include "type_defines.hpp"

#include "qml_blob.inc"

extern const std::uint32_t terminalQmlPacked = sizeof terminalQml;

static_assert(terminalQmlStored < kUiDescriptionSize,
              "the document leaves no room for the final zero byte");
