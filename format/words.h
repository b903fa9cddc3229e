// Words every message of the tools shares.
#pragma once

#include <cstdint>
#include <string>

namespace vark {

// "1 byte", "36 bytes": `count` and `unit`, plural unless it is 1.
inline std::string plural(std::uint64_t count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

}  // namespace vark
