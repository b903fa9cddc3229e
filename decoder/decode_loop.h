// The token decoder.
#pragma once

#include <cstdint>

#include <vector>

#include "decoder/trace.h"
#include "format/locate.h"

namespace vark {

// Decodes `codebyte_count` groups of `tokens_per_codebyte` tokens each, the
// first codebyte at window[read_pos], writing decoded bytes from
// out_buffer[write_pos] on.  References read back from out_buffer with a
// 16-bit wrapping source index.  Records each codebyte and token on `trace`
// when one is given.
//
// Returns the end positions packed as (write_pos & 0xffff) << 16 |
// (read_pos & 0xffff).
//
// Checks no bounds: the caller guarantees, for instance with walk_block, that
// every read stays inside `window` and every write inside the 65,536 bytes
// of `out_buffer`.
std::uint32_t decode_loop(std::uint32_t read_pos, const std::uint8_t* window,
                          std::uint32_t write_pos, std::uint8_t* out_buffer,
                          std::uint16_t codebyte_count, std::uint16_t tokens_per_codebyte,
                          trace_writer* trace = nullptr);

// Decodes a whole block of `token_count` tokens whose stream starts at
// window[0] into out_buffer[0...]: first all full groups of 8 tokens, then
// the final group, whose codebyte is read even when it holds no token.
// Returns the final group's packed_positions: the decoded size in the upper
// 16 bits, the stream size in the lower 16 (both cut to 16 bits).  The same
// duty as decode_loop's falls on the caller: check the block with
// walk_block first.
std::uint32_t decode_block(std::uint16_t token_count, const std::uint8_t* window,
                           std::uint8_t* out_buffer, trace_writer* trace = nullptr);

// Decodes the valid block `found` (from locate_block), whose header lies at
// block[0] with found.available stream bytes after it, into `out`.
void decode_located(const std::uint8_t* block, const located_block& found,
                    std::vector<std::uint8_t>& out);

}  // namespace vark
