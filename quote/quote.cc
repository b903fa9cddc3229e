#include "quote/quote.h"

#include <cstdint>
#include <cstdio>

namespace vark {

namespace {

// The length of the UTF-8 character at text[at] and its code point, or 0
// when the bytes there are not one (overlong, a surrogate, past U+10FFFF,
// cut short).
std::size_t utf8_character(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length;
  std::uint32_t least;
  if (lead < 0x80) return code = lead, 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F, least = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F, least = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07, least = 0x10000;
  else return 0;
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Whether a terminal could take code point `code` for a command, or it
// could make the line read in another order than it is written.
bool needs_escape(std::uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::string escape_of(std::uint32_t code) {
  switch (code) {
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    default: break;
  }
  char text[12];
  if (code < 0x80) std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(code));
  else std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(code));
  return text;
}

std::string byte_escape(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(byte));
  return text;
}

}  // namespace

std::size_t utf8_length_at(std::string_view text, std::size_t at) {
  std::uint32_t code = 0;
  return utf8_character(text, at, code);
}

std::string shown(std::string_view text, std::size_t most) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::uint32_t code = 0;
    const std::size_t length = utf8_character(text, at, code);
    if (at + (length ? length : 1) > most) break;
    if (length == 0) out += byte_escape(static_cast<std::uint8_t>(text[at]));
    else if (needs_escape(code)) out += escape_of(code);
    else out.append(text, at, length);
    at += length ? length : 1;
  }
  if (at < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string quoted(std::string_view text, char mark, std::size_t most) {
  return mark + shown(text, most) + mark;
}

}  // namespace vark
