// Finding a block at an offset of an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/block_walk.h"

namespace vark {

// What lies at one offset of an image.
struct located_block {
  bool header_inside;         // both header bytes lie in the image
  std::uint16_t token_count;  // 0 unless header_inside
  std::size_t available;      // stream bytes a decoder would read: at most window_size
  block_walk walk;            // of those bytes; cut_short when !header_inside

  // Header and stream: the bytes the block takes in the image.
  std::size_t size() const;
  // The header lies inside and the walk is ok.
  bool valid() const;
};

// Reads the header at image[offset] and walks the stream behind it, within
// the image and within the 65,536-byte window.  Reads only image[0, size).
located_block locate_block(const std::uint8_t* image, std::size_t size, std::uint64_t offset);

// Why a located block is not a valid one, in the words of every refusal:
// "its stream runs past the end of the file".
std::string block_problem(const located_block& found);

// Why a valid block is not one that a compressor writes: "it decodes to
// nothing", "its token 3 copies from before the first byte".
std::string block_doubt(const block_walk& walk);

}  // namespace vark
