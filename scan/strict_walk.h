// The strict walk: the fast first test of every offset of a scan.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vark {

struct strict_walk {
  bool passed;
  std::uint32_t stream_size;   // when passed: bytes after the header
  std::uint32_t decoded_size;  // when passed: bytes the block decodes to
};

// Walks the block whose header is at image[offset] and stops at its first
// fault.  It passes when a compressor could have written it: at least one
// token, the first a literal, no reference reaching before the first
// decoded byte, the stream inside image[0, size) and the 65,536-byte window,
// fewer than 65,536 decoded bytes.  Exactly the blocks for which
// locate_block is valid and compressor_could_write holds pass, with the
// same sizes.  Reads only image[offset, size); refuses an offset with fewer
// than two bytes behind it.
strict_walk walk_strictly(const std::uint8_t* image, std::size_t size, std::size_t offset);

}  // namespace vark
