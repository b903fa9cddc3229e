/*
 * Serializes a token list in two passes: the first adds up the exact block size, the second writes
 * through a raw pointer that has no bounds check of its own. Both passes must therefore agree on
 * each token's size. The token_choice overload only packs its tokens and hands them to the other.
 */
#include "encoder/emitter.h"

#include <algorithm>
#include <cassert>

#include "format/format.h"

namespace vark {

std::vector<std::uint8_t> emit_block(const std::uint8_t* data, std::size_t size,
                                     const std::uint32_t* tokens, std::size_t count) {
  assert(count <= 0xffff);
  // One codebyte per group, counting a final group that may be empty: 0 tokens need 1, 8 need 2, 9
  // also need 2.
  std::size_t block_size = header_size + count / tokens_per_group + 1;
  for (std::size_t k = 0; k < count; ++k) block_size += token_size(packed_length(tokens[k]));
  std::vector<std::uint8_t> block(block_size);
  std::uint8_t* out = block.data();
  *out++ = static_cast<std::uint8_t>(count & 0xff);  // token count, low byte
  *out++ = static_cast<std::uint8_t>(count >> 8);    // token count, high byte

  std::size_t pos = 0;
  for (std::size_t group = 0; group < count; group += tokens_per_group) {
    // Reserved now and filled after the group, once its flags are known.
    std::uint8_t* const codebyte = out++;
    unsigned flags = 0;
    const std::size_t group_end = std::min(count, group + tokens_per_group);
    for (std::size_t k = group; k < group_end; ++k) {
      const unsigned length = packed_length(tokens[k]);
      const unsigned displacement = packed_displacement(tokens[k]);
      assert(length == 1 || (length >= min_short_length && length <= max_long_length));
      // Displacement is the distance back less one, so at pos 5 the largest allowed, 4, reaches
      // byte 0.
      assert(length == 1 || displacement < pos);
      assert(pos + length <= size);
      if (length == 1) {
        // A set bit marks a literal, lowest bit first: token 10 is in the group from 8 and sets
        // bit 2.
        flags |= 1u << (k - group);
        *out++ = data[pos];
      } else {
        *out++ = static_cast<std::uint8_t>(displacement & 0xff);  // displacement bits 0-7
        const std::uint8_t high = static_cast<std::uint8_t>(displacement >> 8);
        if (length <= max_short_length) {
          // length code in the high nibble, displacement bits 8-11 in the low
          *out++ = static_cast<std::uint8_t>((length - short_length_bias) << 4 | high);
        } else {
          *out++ = high;  // high nibble 0: a third byte follows
          *out++ = static_cast<std::uint8_t>(length - long_length_bias);
        }
      }
      pos += length;
    }
    *codebyte = static_cast<std::uint8_t>(flags);
  }
  assert(pos == size);
  (void)size;
  // The loop writes no codebyte for this group, though block_size includes it.
  if (count % tokens_per_group == 0) *out++ = 0;  // the empty final group
  assert(out == block.data() + block.size());
  return block;
}

std::vector<std::uint8_t> emit_block(const std::uint8_t* data, std::size_t size,
                                     const std::vector<token_choice>& tokens) {
  std::vector<std::uint32_t> packed(tokens.size());
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    assert(tokens[k].length <= max_long_length && tokens[k].displacement <= max_displacement);
    packed[k] = pack_match(tokens[k].length, tokens[k].displacement);
  }
  return emit_block(data, size, packed.data(), packed.size());
}

}  // namespace vark
