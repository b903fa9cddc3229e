#include "format/block_walk.h"

#include "format/format.h"

namespace vark {

namespace {

// A whole group read from stream[pos]: its codebyte and 8 tokens, each
// sized without a branch of its own (which way a token goes is a coin toss
// in most blocks).  For a group that no check can stop: it lies within the
// bytes given, cannot take the output to 65,536 bytes, and no reference of
// it can be the first to reach before the first byte.
inline void walk_whole_group(const std::uint8_t* stream, std::size_t& pos, std::size_t& decoded) {
  unsigned flags = stream[pos++];
  for (unsigned token = 0; token < tokens_per_group; ++token, flags >>= 1) {
    const std::uint8_t b2 = stream[pos + 1];
    const bool literal = (flags & 1) != 0;
    const bool long_reference = is_long_reference(b2);
    decoded += literal ? 1u
               : long_reference ? stream[pos + 2] + long_length_bias
                                : (b2 >> 4) + short_length_bias;
    pos += literal ? literal_size : long_reference ? long_reference_size : short_reference_size;
  }
}

// Bytes of a group at most, and the most it decodes to.
constexpr std::size_t max_group_size = 1 + tokens_per_group * long_reference_size;
constexpr std::size_t max_group_length = tokens_per_group * max_long_length;

}  // namespace

block_walk walk_block(const std::uint8_t* stream, std::size_t available, std::uint16_t token_count) {
  block_walk walk{walk_status::ok, 0, 0, no_token, true};
  std::size_t pos = 0;
  std::size_t decoded = 0;
  std::uint32_t token_index = 0;
  auto stop = [&](walk_status status) {
    walk.status = status;
    walk.stream_size = static_cast<std::uint32_t>(pos);
    walk.decoded_size = static_cast<std::uint32_t>(decoded);
    return walk;
  };

  // Every group but the last holds 8 tokens; the last one holds the rest,
  // possibly none, and its codebyte is there all the same.
  unsigned tokens_left = token_count;
  for (;;) {
    if (tokens_left >= tokens_per_group && pos + max_group_size <= available &&
        decoded + max_group_length < out_buffer_size &&
        (decoded > max_displacement || walk.reach_before_start != no_token)) {
      walk_whole_group(stream, pos, decoded);
      token_index += tokens_per_group;
      tokens_left -= tokens_per_group;
      continue;
    }
    const unsigned group = tokens_left < tokens_per_group ? tokens_left : tokens_per_group;
    if (pos >= available) return stop(walk_status::cut_short);
    unsigned flags = stream[pos++];
    for (unsigned token = 0; token < group; ++token, ++token_index, flags >>= 1) {
      std::size_t size = literal_size;
      std::size_t length = 1;
      if (!(flags & 1)) {
        if (pos + short_reference_size > available) return stop(walk_status::cut_short);
        const std::uint8_t b1 = stream[pos];
        const std::uint8_t b2 = stream[pos + 1];
        if (is_long_reference(b2)) {
          if (pos + long_reference_size > available) return stop(walk_status::cut_short);
          size = long_reference_size;
          length = stream[pos + 2] + long_length_bias;
        } else {
          size = short_reference_size;
          length = (b2 >> 4) + short_length_bias;
        }
        if (displacement_of(b1, b2) + 1u > decoded && walk.reach_before_start == no_token)
          walk.reach_before_start = token_index;
      } else if (pos >= available) {
        return stop(walk_status::cut_short);
      }
      pos += size;
      decoded += length;
      if (decoded >= out_buffer_size) return stop(walk_status::too_large);
    }
    if (tokens_left < tokens_per_group) {
      walk.spare_flags_clear = flags == 0;  // the group's tokens shifted out
      break;
    }
    tokens_left -= tokens_per_group;
  }
  return stop(walk_status::ok);
}

}  // namespace vark
