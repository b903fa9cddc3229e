// The compressed block format.
//
// A block is a little-endian 16-bit token count followed by a token stream.
// The stream is a run of groups: one codebyte whose bits, lowest first, flag
// the group's tokens (1 = literal, 0 = reference), then those tokens.  There
// are token_count / 8 full groups of 8 tokens and one final group of
// token_count % 8 tokens whose codebyte is always present.
//
//   literal          B1                 the output byte itself
//   short reference  B1 B2              B2 high nibble L = 1..15, length L + 2
//   long reference   B1 B2 B3           B2 high nibble 0, length B3 + 18
//
// A reference copies from displacement + 1 bytes back, where displacement is
// (B2 & 0x0f) << 8 | B1, one byte at a time so that it may overlap itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vark {

constexpr std::size_t header_size = 2;
constexpr std::size_t window_size = 65536;      // compressed stream after the header
constexpr std::size_t out_buffer_size = 65536;  // decoded bytes must stay below this
constexpr unsigned tokens_per_group = 8;

constexpr unsigned max_displacement = 0x0fff;   // reaches 4,096 bytes back
constexpr unsigned short_length_bias = 2;       // length = L + 2
constexpr unsigned min_short_length = 3;        // L = 1
constexpr unsigned max_short_length = 17;       // L = 15
constexpr unsigned long_length_bias = 18;       // length = B3 + 18
constexpr unsigned min_long_length = 18;        // B3 = 0x00
constexpr unsigned max_long_length = 273;       // B3 = 0xff

constexpr unsigned literal_size = 1;
constexpr unsigned short_reference_size = 2;
constexpr unsigned long_reference_size = 3;

// True when the second byte of a reference announces a third (long form).
constexpr bool is_long_reference(std::uint8_t b2) { return (b2 & 0xf0) == 0; }

// The token count stored in a block's two header bytes, low byte first.
constexpr std::uint16_t token_count_of(const std::uint8_t* header) {
  return static_cast<std::uint16_t>(header[1] << 8 | header[0]);
}

// The 12-bit displacement held in a reference's first two bytes.
constexpr unsigned displacement_of(std::uint8_t b1, std::uint8_t b2) {
  return (b2 & 0x0fu) << 8 | b1;
}

}  // namespace vark
