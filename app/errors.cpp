#include "app/errors.h"

#include <cstdint>

namespace ufo::app {

namespace {

// Length of the well-formed UTF-8 sequence at s[i] that is no control
// character (C1 controls are U+0080-U+009F), or 0.
std::size_t printable_sequence(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c >= 0x20 && c < 0x7F) return 1;
  std::size_t n;
  std::uint32_t code;
  if ((c & 0xE0) == 0xC0) { n = 2; code = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; code = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; code = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  // C1 controls, and the invisible marks and direction overrides that would
  // hide or reorder what a message shows.
  if (code >= 0x80 && code <= 0x9F) return 0;
  if (code == 0xFEFF || (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
      (code >= 0x2060 && code <= 0x2069))
    return 0;
  return n;
}

}  // namespace

std::string quote_token(std::string_view token) {
  constexpr std::size_t kLongest = 40;
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out = "'";
  std::size_t i = 0;
  while (i < token.size() && i < kLongest) {
    const std::size_t n = printable_sequence(token, i);
    if (n == 0) {
      const auto c = static_cast<unsigned char>(token[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
    } else {
      out.append(token.substr(i, n));
      i += n;
    }
  }
  out += '\'';
  if (i < token.size()) out += "... (" + std::to_string(token.size()) + " bytes)";
  return out;
}

}  // namespace ufo::app
