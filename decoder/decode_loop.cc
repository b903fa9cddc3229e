#include "decoder/decode_loop.h"

#include <algorithm>
#include <cstring>

#include "decoder/decode_within.h"
#include "format/format.h"

namespace vark {
namespace {

constexpr std::uint32_t chunk = 8;

// Copies `length` bytes from out_buffer[source] to out_buffer[write_pos]
// as the format reads them: one byte after another, so that an
// overlapping copy repeats what it just wrote, and the 16-bit source index
// wrapping to 0.  A copy of a chunk or more from a chunk back or more, not
// wrapping, goes a chunk at a time, the last chunk ending with the copy
// (it writes again some bytes of the one before, the same): each chunk
// reads only bytes already in place, and nothing past the copy is written.
inline void copy_reference(std::uint8_t* out_buffer, std::uint32_t write_pos, std::uint16_t source,
                           std::uint16_t length) {
  if (source < write_pos && write_pos - source >= chunk && length >= chunk) {
    std::uint8_t* const to = out_buffer + write_pos;
    const std::uint8_t* const from = out_buffer + source;
    for (std::uint32_t k = 0; k + chunk < length; k += chunk) std::memcpy(to + k, from + k, chunk);
    std::memcpy(to + length - chunk, from + length - chunk, chunk);
    return;
  }
  for (std::uint16_t i = 0; i < length; ++i) out_buffer[write_pos++] = out_buffer[source++];
}

}  // namespace

std::uint32_t decode_loop(std::uint32_t read_pos, const std::uint8_t* window,
                          std::uint32_t write_pos, std::uint8_t* out_buffer,
                          std::uint16_t codebyte_count, std::uint16_t tokens_per_codebyte,
                          trace_writer* trace) {
  while (codebyte_count != 0) {
    const std::uint32_t codebyte_pos = read_pos;
    std::uint8_t flags = window[read_pos++];
    if (trace) trace_codebyte(*trace, codebyte_pos, flags);

    for (std::uint16_t token = 0; token < tokens_per_codebyte; ++token, flags >>= 1) {
      if (flags & 1) {
        if (trace) trace_literal(*trace, window[read_pos], write_pos);
        out_buffer[write_pos++] = window[read_pos++];
        continue;
      }
      const std::uint8_t b1 = window[read_pos];
      const std::uint8_t b2 = window[read_pos + 1];
      read_pos += 2;
      std::uint16_t lz_len;
      std::uint8_t b3 = 0;
      if (is_long_reference(b2)) {
        b3 = window[read_pos++];
        lz_len = static_cast<std::uint16_t>(b3 + long_length_bias);
      } else {
        lz_len = static_cast<std::uint16_t>((b2 >> 4) + short_length_bias);
      }
      std::uint16_t lz_off = static_cast<std::uint16_t>(write_pos - displacement_of(b1, b2) - 1);
      if (trace) {
        if (is_long_reference(b2))
          trace_long_reference(*trace, b1, b2, b3, lz_len, lz_off, write_pos);
        else
          trace_short_reference(*trace, b1, b2, lz_len, lz_off, write_pos);
      }
      copy_reference(out_buffer, write_pos, lz_off, lz_len);
      write_pos += lz_len;
    }
    --codebyte_count;
  }
  return (write_pos & 0xffffu) << 16 | (read_pos & 0xffffu);
}

std::uint32_t decode_block(std::uint16_t token_count, const std::uint8_t* window,
                           std::uint8_t* out_buffer, trace_writer* trace) {
  // 19 tokens make two full groups and a tail of 3; 16 make two and a tail of 0, whose codebyte is
  // still read.
  const std::uint16_t codebyte_count = token_count >> 3;
  const std::uint16_t tail_tokens = token_count & 7;
  const std::uint32_t first =
      decode_loop(0, window, 0, out_buffer, codebyte_count, tokens_per_group, trace);
  return decode_loop(first & 0xffff, window, first >> 16, out_buffer, 1, tail_tokens, trace);
}

void decode_located(const std::uint8_t* block, const located_block& found,
                    std::vector<std::uint8_t>& out) {
  const std::size_t size = found.walk.decoded_size;
  // Only a reference before the first byte reads past the decoded bytes:
  // it finds zeros in a full buffer.
  const bool before_start = found.walk.reach_before_start != no_token;
  out.assign(before_start ? out_buffer_size : size, 0);
  decode_within(found.token_count, block + header_size, found.available, out.data(), out.size());
  out.resize(size);
}

}  // namespace vark
