#include "host/lib/terminal_text.hpp"

#include <cstdint>
#include <cstdio>

namespace g0lab::host {
namespace {

bool printable_ascii(std::uint8_t c) { return c >= 0x20 && c < 0x7F; }

// The length of the well-formed UTF-8 sequence of a printable character at
// `at`, or 0. C1 controls (U+0080..U+009F), overlong forms, surrogates and
// values past U+10FFFF are not printable characters.
std::size_t printable_utf8(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3Fu);
  }
  const std::uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp <= 0x9F) return 0;
  return n;
}

// The one escaper: `kept(bytes, i)` is how many bytes from `i` on stay as
// they are, 0 when the byte at `i` is written "\xNN". Returns how many were.
template <typename Kept>
std::size_t escape_into(std::string& out, std::string_view bytes, std::size_t limit, Kept kept) {
  std::size_t escaped = 0;
  for (std::size_t i = 0; i < bytes.size() && out.size() < limit;) {
    if (const std::size_t n = kept(bytes, i)) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<std::uint8_t>(bytes[i]));
    out += hex;
    ++escaped;
    ++i;
  }
  return escaped;
}

}  // namespace

std::string escaped_ascii(std::string_view bytes, std::size_t limit, std::string_view also) {
  std::string out;
  escape_into(out, bytes, limit, [also](std::string_view s, std::size_t i) -> std::size_t {
    const auto c = static_cast<std::uint8_t>(s[i]);
    return printable_ascii(c) && c != '\\' && also.find(s[i]) == std::string_view::npos;
  });
  return out;
}

TerminalText for_terminal(std::string_view bytes) {
  TerminalText out;
  out.text.reserve(bytes.size());
  out.escaped = escape_into(out.text, bytes, std::string_view::npos,
                            [](std::string_view s, std::size_t i) -> std::size_t {
                              const auto c = static_cast<std::uint8_t>(s[i]);
                              if (printable_ascii(c) || c == '\n' || c == '\t') return 1;
                              return c >= 0x80 ? printable_utf8(s, i) : 0;
                            });
  return out;
}

}  // namespace g0lab::host
