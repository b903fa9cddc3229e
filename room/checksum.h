// The internal header's checksum across an edit: whether it held before,
// and writing it again after.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vark::room {

enum class checksum_state {
  valid,      // the detected header's checksum is the ROM's and its complement pairs
  not_valid,  // a header was detected, but its checksum is not the ROM's
  no_header,  // no header candidate pairs its checksum and complement
};

struct checksum_check {
  checksum_state state = checksum_state::no_header;
  std::size_t header_at = 0;      // ROM offset of the detected header
  std::uint16_t recorded = 0;     // the header's checksum
  std::uint16_t computed = 0;     // the ROM's own (snes::rom_checksum)
};

// Checks the checksum of the header that snes::detect_mapping picks in
// rom[0, size) (after any copier header).
checksum_check check_checksum(const std::uint8_t* rom, std::size_t size);

// Writes the checksum of rom[0, size) and its complement into the header
// at ROM offset `header_at` and returns it.  A checksum and its complement
// always add the same to the sum, so the one written is the ROM's own.
// Requires header_at + 64 <= size.
std::uint16_t write_checksum(std::uint8_t* rom, std::size_t size, std::size_t header_at);

}  // namespace vark::room
