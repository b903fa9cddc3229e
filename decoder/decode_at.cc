#include "decoder/decode_at.h"

#include <algorithm>
#include <cstring>

#include "decoder/decode_within.h"
#include "format/format.h"

namespace vark {

decoded_block decode_block_at(const std::uint8_t* block, std::size_t size, std::uint8_t* out) {
  if (size >= header_size) {
    // Decoded into 65,535 bytes: a block that would write more is one the
    // walk calls too large, and it is told so below.
    const std::size_t available = std::min(size - header_size, window_size);
    const decode_result decoded = decode_within(token_count_of(block), block + header_size,
                                                available, out, out_buffer_size - 1);
    if (decoded.status == decode_status::ok && !decoded.reached_before_start)
      return {true, header_size + decoded.stream_size, decoded.decoded_size, {}};
  }
  decoded_block result{false, 0, 0, locate_block(block, size, 0)};
  const located_block& found = result.found;
  if (!found.valid()) return result;
  // A reference before the first byte reads the zeros of a full buffer.
  std::memset(out, 0, out_buffer_size);
  decode_within(found.token_count, block + header_size, found.available, out, out_buffer_size);
  return {true, found.size(), found.walk.decoded_size, found};
}

}  // namespace vark
