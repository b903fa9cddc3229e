// Longest matches for the compressor.
#pragma once

#include <cstdint>
#include <vector>

namespace vark {

// The longest earlier copy of the bytes at one position.
struct match {
  std::uint16_t length;        // 0 when no earlier 3 bytes match; at most 273
  std::uint16_t displacement;  // copy from displacement + 1 bytes back (0 to 4,095)
};

// For every position i of data[0, size), the longest match that a reference
// could use there: a source j with i - 4,096 <= j < i (never before the first
// byte), the length of the common prefix of the bytes at j and at i (which
// may overlap i), capped at 273; a length of 0 when that prefix is shorter
// than a reference's 3 bytes.  Every shorter length of 3 or more is a match
// at the same displacement.  Takes about the depth of a binary search tree
// over 4,096 suffixes per position; size must stay below 65,536.
std::vector<match> find_longest_matches(const std::uint8_t* data, std::size_t size);

}  // namespace vark
