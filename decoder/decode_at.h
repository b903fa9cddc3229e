// Decoding the block at a place of an image whole, for a program that
// writes the bytes out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/locate.h"

namespace vark {

// A block decoded by decode_block_at.
struct decoded_block {
  bool valid;                // a valid block lay there and was decoded
  std::size_t packed_size;   // header and stream, when valid
  std::size_t decoded_size;  // bytes decoded into out, when valid
  located_block found;       // when not valid: why not (block_problem)
};

// Decodes the block whose header lies at block[0], with `size` bytes of the
// image from there, into out[0, out_buffer_size), which needs no clearing
// first: the bytes, sizes and verdict of locate_block followed by
// decode_located.  A valid block that reaches nowhere before its first byte
// is decoded in one pass with the checks on the way, without a walk; the
// walk runs only for the others (to say why a block is not valid, or to
// decode one that reads the zeros before its first byte).
decoded_block decode_block_at(const std::uint8_t* block, std::size_t size, std::uint8_t* out);

}  // namespace vark
