#include "encoder/encoder.h"

#include <algorithm>
#include <cstring>

#include "decoder/decoder.h"

namespace vark {

bool decodes_to(const std::vector<std::uint8_t>& block, const std::uint8_t* data,
                std::size_t size) {
  if (block.size() < header_size || block.size() - header_size > window_size) return false;
  const std::uint16_t token_count = token_count_of(block.data());
  const std::size_t stream_size = block.size() - header_size;
  const block_walk walk = walk_block(block.data() + header_size, stream_size, token_count);
  if (walk.status != walk_status::ok || walk.stream_size != stream_size ||
      walk.decoded_size != size)
    return false;

  // The walk keeps the decoder inside the stream, and inside the decoded
  // bytes unless a reference reaches before the first one.
  std::vector<std::uint8_t> out(walk.reach_before_start == no_token ? size : out_buffer_size);
  decode_block(token_count, block.data() + header_size, out.data());
  return size == 0 || std::memcmp(out.data(), data, size) == 0;
}

compress_result compress(const std::uint8_t* data, std::size_t size) {
  if (size > max_input_size) return {compress_status::input_too_large, {}, 0};
  const parse_result parse = optimal_parse(find_longest_matches(data, size));
  const std::size_t stream_size = parse.block_size - header_size;
  if (stream_size > window_size) return {compress_status::stream_too_long, {}, stream_size};

  compress_result result{compress_status::ok, emit_block(data, size, parse.tokens), stream_size};
  if (result.block.size() != parse.block_size || !decodes_to(result.block, data, size))
    result.status = compress_status::self_check_failed;
  return result;
}

}  // namespace vark
