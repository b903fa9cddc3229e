// The strict walk: the fast first test of every offset of a scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vark {

struct strict_walk {
  bool passed;
  std::uint32_t stream_size;   // when passed: bytes after the header
  std::uint32_t decoded_size;  // when passed: bytes the block decodes to
  bool spare_flags_clear;      // when passed: the final codebyte's unused flags are 0
};

// Runs of all-literal groups (a codebyte 0xff and 8 bytes) in part of an
// image, so that walks through the literal stretches of real blocks take
// them in one step.
class literal_runs {
 public:
  // Counts the runs starting at each position of image[from, to), seeing no
  // byte at or past `to`.  Reads only image[from, to); to <= size.
  void cover(const std::uint8_t* image, std::size_t from, std::size_t to);

  // Groups that follow one another from image[position] on, as far as the
  // covered part reaches; 0 outside it.
  std::size_t groups_at(std::size_t position) const {
    return position - from_ < runs_.size() ? runs_[position - from_] : 0;
  }

 private:
  std::vector<std::uint16_t> runs_;
  std::size_t from_ = 0;
};

// Walks the block whose header is at image[offset] and stops at its first
// fault.  It passes when a compressor could have written it: at least one
// token, the first a literal, no reference reaching before the first
// decoded byte, the stream inside image[0, size) and the 65,536-byte window,
// fewer than 65,536 decoded bytes.  Exactly the blocks for which
// locate_block is valid and compressor_could_write holds pass, with the
// same sizes.  `runs`, when given, must cover what it holds of the image
// truly.  Reads only image[offset, size); refuses an offset with fewer than
// two bytes behind it.
strict_walk walk_strictly(const std::uint8_t* image, std::size_t size, std::size_t offset,
                          const literal_runs* runs = nullptr);

}  // namespace vark
