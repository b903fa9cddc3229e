// Longest matches for the compressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vark {

// The longest earlier copy of the bytes at one position.
struct match {
  std::uint16_t length;        // 0 when no earlier 3 bytes match; at most 273
  std::uint16_t displacement;  // copy from displacement + 1 bytes back (0 to 4,095)
};

// A match as the compressor keeps it, one 32-bit word per position: the
// displacement in bits 0-11, the length in bits 12-20; the parser has the
// upper 11 bits.
constexpr unsigned packed_length_shift = 12;
constexpr std::uint32_t packed_match_mask = (std::uint32_t{1} << 21) - 1;

constexpr std::uint32_t pack_match(unsigned length, unsigned displacement) {
  return static_cast<std::uint32_t>(length) << packed_length_shift | displacement;
}
constexpr unsigned packed_length(std::uint32_t word) {
  return (word & packed_match_mask) >> packed_length_shift;
}
constexpr unsigned packed_displacement(std::uint32_t word) { return word & 0x0fff; }

// For every position i of data[0, size), the longest match that a reference
// could use there: a source j with i - 4,096 <= j < i (never before the first
// byte), the length of the common prefix of the bytes at j and at i (which
// may overlap i), capped at 273; a length of 0 when that prefix is shorter
// than a reference's 3 bytes.  Of the sources that give that length, the
// nearest.  Every shorter length of 3 or more is a match at the same
// displacement.  Takes about the depth of a binary search tree over 4,096
// suffixes per position; size must stay below 65,536.
std::vector<match> find_longest_matches(const std::uint8_t* data, std::size_t size);

// Bytes and alignment of the working memory the finder below needs for
// data of `size` bytes: about 120 KiB, 12 to 192 bytes and a bit per byte
// of data, up to 895 KiB.
std::size_t match_finder_scratch_size(std::size_t size);
extern const std::size_t match_finder_scratch_align;

// The same matches packed into words[0, size) (the words' upper 11 bits
// become 0), working in scratch[0, match_finder_scratch_size(size)), which
// must be aligned to match_finder_scratch_align; it need not be
// initialised, and what the finder writes there is in proportion to size.
void find_longest_matches(const std::uint8_t* data, std::size_t size, std::uint32_t* words,
                          void* scratch);

}  // namespace vark
