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
};

// Follows the token stream of a block with `token_count` tokens in
// `stream[0, available)`, the bytes that follow the header, counting what
// decode_loop would read and write.  Reads nothing at or past `available`
// and writes nothing.  When the status is ok, decoding the block with
// decode_loop stays inside `stream` and inside a 65,536-byte out_buffer.
block_walk walk_block(const std::uint8_t* stream, std::size_t available, std::uint16_t token_count);

}  // namespace vark
