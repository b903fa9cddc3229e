#include "scan/strict_walk.h"

#include "format/format.h"

namespace vark {
namespace {

constexpr strict_walk refused{false, 0, 0};
constexpr std::size_t max_group_tokens_size = tokens_per_group * long_reference_size;

// Stream bytes that `tokens` more tokens take at the least: one byte each
// and their codebytes, the final group's included.
inline std::size_t least_stream_for(std::size_t tokens) {
  return tokens + tokens / tokens_per_group + 1;
}

}  // namespace

strict_walk walk_strictly(const std::uint8_t* image, std::size_t size, std::size_t offset) {
  if (offset >= size || size - offset < header_size) return refused;
  const std::uint8_t* stream = image + offset + header_size;
  const std::size_t after = size - offset - header_size;
  const std::size_t available = after < window_size ? after : window_size;
  const unsigned token_count = token_count_of(image + offset);
  // Most offsets end here: no token, a stream that cannot fit, or a first
  // token that is a reference.
  if (token_count == 0 || least_stream_for(token_count) > available || !(stream[0] & 1))
    return refused;

  std::size_t pos = 0;
  std::uint32_t decoded = 0;
  unsigned tokens_left = token_count;
  for (;;) {
    if (pos + least_stream_for(tokens_left) > available) return refused;
    const unsigned group = tokens_left < tokens_per_group ? tokens_left : tokens_per_group;
    unsigned flags = stream[pos++];
    const bool roomy = pos + max_group_tokens_size <= available;
    for (unsigned token = 0; token < group; ++token, flags >>= 1) {
      if (flags & 1) {
        if (!roomy && pos >= available) return refused;
        ++pos;
        ++decoded;
        continue;
      }
      if (!roomy && pos + short_reference_size > available) return refused;
      const std::uint8_t b1 = stream[pos];
      const std::uint8_t b2 = stream[pos + 1];
      if (displacement_of(b1, b2) >= decoded) return refused;
      if (is_long_reference(b2)) {
        if (!roomy && pos + long_reference_size > available) return refused;
        decoded += stream[pos + 2] + long_length_bias;
        pos += long_reference_size;
      } else {
        decoded += (b2 >> 4) + short_length_bias;
        pos += short_reference_size;
      }
    }
    // Decoded sizes only grow, so testing once a group finds every block
    // that reaches 65,536 bytes.
    if (decoded >= out_buffer_size) return refused;
    if (tokens_left < tokens_per_group) break;
    tokens_left -= tokens_per_group;
  }
  return {true, static_cast<std::uint32_t>(pos), decoded};
}

}  // namespace vark
