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

// Bytes that may_pass_strict_walk reads.
constexpr std::size_t quick_test_size = 22;

// Whether a group whose codebyte is at p[0], after `decoded` literals, with
// `tokens` tokens (0 to 8) can hold no reference reaching before the first
// byte, as far as its first reference tells.  Reads p[0, 11).
inline unsigned group_may_pass(const std::uint8_t* p, unsigned decoded, unsigned tokens) {
  // Literals before the group's first reference: 0 to 8.
  const unsigned literals = static_cast<unsigned>(__builtin_ctz(~static_cast<unsigned>(p[0])));
  // That reference's two bytes; its displacement must be below what the
  // block has decoded so far.
  const unsigned b1 = p[1 + literals], b2 = p[2 + literals];
  return (literals >= tokens) | (((b2 & 0x0f) == 0) & (b1 < decoded + literals));
}

// may_pass_strict_walk's test of the first group alone.  Reads p[0, 13).
inline bool first_group_may_pass(const std::uint8_t* p, std::size_t available) {
  const unsigned tokens = p[0] | p[1] << 8;
  // One byte a token and a codebyte a group, the final one included.
  const std::size_t least_stream = tokens + (tokens >> 3) + 1;
  const unsigned first = tokens < 8 ? tokens : 8;
  return ((least_stream <= available) & (tokens != 0) & (p[2] & 1) & group_may_pass(p + 2, 0, first)) != 0;
}

// False only when walk_strictly surely refuses the block whose header is at
// p[0] with `available` bytes after the header (at most the window): it has
// no token, its tokens cannot fit, its first token is a reference, or a
// reference of its first two groups reaches before the first byte.
// Branch-free, for the offsets of a scan, nearly all of which it turns
// away.  Reads p[0, quick_test_size).
inline bool may_pass_strict_walk(const std::uint8_t* p, std::size_t available) {
  if (!first_group_may_pass(p, available)) return false;
  // Rare from here on: a first group of literals only is followed by another.
  const unsigned tokens = p[0] | p[1] << 8;
  const unsigned rest = tokens - (tokens < 8 ? tokens : 8);
  return p[2] != 0xff || rest == 0 || group_may_pass(p + 11, 8, rest < 8 ? rest : 8);
}

// Offsets that quick_candidates tests at once, and the bytes it reads.
constexpr std::size_t quick_batch = 16;
constexpr std::size_t quick_batch_bytes = quick_batch + 12;

// Bit i set unless walk_strictly surely refuses the block whose header is
// at p[i]: a cheaper, looser form of may_pass_strict_walk for 16 offsets at
// once (with SSE2 where the processor has it).  Reads p[0,
// quick_batch_bytes).
std::uint32_t quick_candidates(const std::uint8_t* p);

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
