#include "encoder/emitter.h"

#include <cassert>

#include "format/format.h"

namespace vark {

std::vector<std::uint8_t> emit_block(const std::uint8_t* data, std::size_t size,
                                     const std::vector<token_choice>& tokens) {
  assert(tokens.size() <= 0xffff);
  std::vector<std::uint8_t> block;
  block.reserve(block_size(tokens));
  block.push_back(static_cast<std::uint8_t>(tokens.size() & 0xff));  // token count, low byte
  block.push_back(static_cast<std::uint8_t>(tokens.size() >> 8));    // token count, high byte

  std::size_t codebyte_at = 0;
  std::size_t pos = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const token_choice& t = tokens[k];
    assert(t.length == 1 || (t.length >= min_short_length && t.length <= max_long_length));
    assert(t.length == 1 || (t.displacement <= max_displacement && t.displacement < pos));
    assert(pos + t.length <= size);
    if (k % tokens_per_group == 0) {
      codebyte_at = block.size();
      block.push_back(0);
    }
    if (t.length == 1) {
      block[codebyte_at] |= static_cast<std::uint8_t>(1u << (k % tokens_per_group));
      block.push_back(data[pos]);
    } else {
      block.push_back(static_cast<std::uint8_t>(t.displacement & 0xff));  // displacement bits 0-7
      const std::uint8_t high = static_cast<std::uint8_t>(t.displacement >> 8);
      if (t.length <= max_short_length) {
        // length code in the high nibble, displacement bits 8-11 in the low
        block.push_back(static_cast<std::uint8_t>((t.length - short_length_bias) << 4 | high));
      } else {
        block.push_back(high);  // high nibble 0: a third byte follows
        block.push_back(static_cast<std::uint8_t>(t.length - long_length_bias));
      }
    }
    pos += t.length;
  }
  assert(pos == size);
  (void)size;
  if (tokens.size() % tokens_per_group == 0) block.push_back(0);  // the empty final group
  return block;
}

}  // namespace vark
