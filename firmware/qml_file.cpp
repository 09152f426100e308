// The UI description, embedded at build time from firmware/ui/terminal.qml
// ("$$Q", the document, padding, one final zero byte; 3278 bytes).
#include <cstdint>

#include "type_defines.hpp"

extern const std::uint8_t terminalQml[kUiDescriptionSize] = {
#include "qml_blob.inc"
};
