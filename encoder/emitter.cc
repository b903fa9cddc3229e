#include "encoder/emitter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "format/format.h"

namespace vark {

namespace {

// True when the 8 tokens at t are all literals.
inline bool all_literals(const std::uint32_t* t) {
  constexpr std::uint32_t literal = pack_match(1, 0);
  std::uint32_t other = 0;
  for (unsigned k = 0; k < tokens_per_group; ++k) other |= t[k] ^ literal;
  return other == 0;
}

// Room past a block's last byte that the writing of a token (as 4 bytes)
// may spill into.
constexpr std::size_t spill = 4 - literal_size;

}  // namespace

std::vector<std::uint8_t> emit_block(const std::uint8_t* data, std::size_t size,
                                     const std::uint32_t* tokens, std::size_t count) {
  assert(count <= 0xffff);
  // Room for the largest block of `count` tokens, cut to what they take.
  std::vector<std::uint8_t> block(header_size + count / tokens_per_group + 1 + count * long_reference_size + spill);
  std::uint8_t* out = block.data();
  *out++ = static_cast<std::uint8_t>(count & 0xff);  // token count, low byte
  *out++ = static_cast<std::uint8_t>(count >> 8);    // token count, high byte

  std::size_t pos = 0;
  for (std::size_t group = 0; group < count; group += tokens_per_group) {
    std::uint8_t* const codebyte = out++;
    unsigned flags = 0;
    const std::size_t group_end = std::min(count, group + tokens_per_group);
    if (group_end - group == tokens_per_group && all_literals(tokens + group)) {
      // Stretches without a match (packed data, noise) are groups of 8.
      std::memcpy(out, data + pos, tokens_per_group);
      *codebyte = 0xff;
      out += tokens_per_group;
      pos += tokens_per_group;
      continue;
    }
    for (std::size_t k = group; k < group_end; ++k) {
      const unsigned length = packed_length(tokens[k]);
      const unsigned displacement = packed_displacement(tokens[k]);
      assert(length == 1 || (length >= min_short_length && length <= max_long_length));
      assert(length == 1 || displacement < pos);
      assert(pos + length <= size);
      // Every kind's bytes are made with masks, not chosen: literals and
      // references come in no order a branch could learn (the compiler
      // turns a choice written as ?: into one).  The pointer moves on by
      // the token's own size.
      const std::uint32_t reference = length > 1 ? 1 : 0;
      const std::uint32_t long_reference = length > max_short_length ? 1 : 0;
      const std::uint32_t reference_mask = 0u - reference;
      const std::uint32_t short_mask = 0u - (reference & (long_reference ^ 1));
      const std::uint32_t b0 = (data[pos] & ~reference_mask) | (displacement & 0xff & reference_mask);
      // A short reference's length code in the high nibble; a long one's
      // high nibble 0, and a third byte.
      const std::uint32_t b1 = (((length - short_length_bias) << 4) & short_mask) | displacement >> 8;
      const std::uint32_t b2 = (length - long_length_bias) & 0xff;
      const std::uint32_t bytes = b0 | (b1 & 0xff) << 8 | b2 << 16;
      std::memcpy(out, &bytes, sizeof bytes);
      flags |= (reference ^ 1) << (k - group);
      out += 1 + reference + long_reference;
      pos += length;
    }
    *codebyte = static_cast<std::uint8_t>(flags);
  }
  assert(pos == size);
  (void)size;
  if (count % tokens_per_group == 0) *out++ = 0;  // the empty final group
  block.resize(static_cast<std::size_t>(out - block.data()));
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
