// Words every message of the tools shares, and the digits every parser reads.
#pragma once

#include <cstdint>
#include <string>

namespace vark {

// "1 byte", "36 bytes": `count` and `unit`, plural unless it is 1.
inline std::string plural(std::uint64_t count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// The value of a hexadecimal digit (either case), or -1.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vark
