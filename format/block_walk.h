// Sizing a block without decoding it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vark {

enum class walk_status {
  ok,         // the stream lies inside the bytes given and decodes to < 65,536 bytes
  cut_short,  // a codebyte or token would be read past the bytes given
  too_large,  // the block decodes to 65,536 bytes or more
};

struct block_walk {
  walk_status status;
  std::uint32_t stream_size;   // bytes of codebytes and tokens read (up to the failure)
  std::uint32_t decoded_size;  // bytes the block decodes to (up to the failure)
  // Index of the first token whose reference reaches before the first
  // decoded byte (a compressor never writes one), or no_token.
  std::uint32_t reach_before_start;
  // True when the final codebyte's flags past the block's last token are 0.
  bool spare_flags_clear;
};

constexpr std::uint32_t no_token = 0xffffffffu;

// Follows the token stream of a block with `token_count` tokens in
// `stream[0, available)`, the bytes that follow the header, counting what
// decode_loop would read and write.  Reads nothing at or past `available`
// and writes nothing.  When the status is ok, decoding the block with
// decode_loop stays inside `stream` and inside a 65,536-byte out_buffer.
block_walk walk_block(const std::uint8_t* stream, std::size_t available, std::uint16_t token_count);

// True when `walk` is of a block that a compressor could have written: a
// valid stream that decodes to at least one byte, no reference reaching
// before the first byte (so the first token is a literal).
constexpr bool compressor_could_write(const block_walk& walk) {
  return walk.status == walk_status::ok && walk.decoded_size > 0 &&
         walk.reach_before_start == no_token;
}

}  // namespace vark
