// Words every message of the tools shares, and the digits every parser reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vark {

// "1 byte", "36 bytes": `count` and `unit`, plural unless it is 1.
inline std::string plural(std::uint64_t count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// ", ratio 3.7%": the block's size against its input's, or "" for an
// empty input.
inline std::string ratio_text(std::uint64_t input_size, std::uint64_t block_size) {
  if (input_size == 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, ", ratio %.1f%%",
                100.0 * static_cast<double>(block_size) / static_cast<double>(input_size));
  return text;
}

// "$FF": a byte as the SNES's assemblers write it.
inline std::string hex_byte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "$%02X", value);
  return text;
}

// "$8400": a 16-bit word likewise.
inline std::string hex_word(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "$%04X", value);
  return text;
}

// The value of a hexadecimal digit (either case), or -1.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vark
