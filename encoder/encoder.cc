#include "encoder/encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "decoder/decoder.h"
#include "memory/work_memory.h"

namespace vark {
namespace {

// True when `block` decodes to exactly data[0, size), decoding into
// scratch[0, scratch_size) when that holds the decoded bytes.
bool decodes_to(const std::vector<std::uint8_t>& block, const std::uint8_t* data, std::size_t size,
                std::uint8_t* scratch, std::size_t scratch_size) {
  if (block.size() < header_size || block.size() - header_size > window_size) return false;
  const std::uint16_t token_count = token_count_of(block.data());
  const std::size_t stream_size = block.size() - header_size;
  const block_walk walk = walk_block(block.data() + header_size, stream_size, token_count);
  if (walk.status != walk_status::ok || walk.stream_size != stream_size ||
      walk.decoded_size != size)
    return false;

  // The walk keeps the decoder inside the stream, and inside the decoded
  // bytes unless a reference reaches before the first one.
  const std::size_t needed = walk.reach_before_start == no_token ? size : out_buffer_size;
  std::vector<std::uint8_t> own;
  if (scratch_size < needed) {
    own.resize(needed);
    scratch = own.data();
  }
  decode_block(token_count, block.data() + header_size, scratch);
  return size == 0 || std::memcmp(scratch, data, size) == 0;
}

}  // namespace

compress_result compress(const std::uint8_t* data, std::size_t size, memory_use use) {
  if (size > max_input_size) return {compress_status::input_too_large, {}, 0};
  // One region of working memory: one word a position (and one past the
  // end) holds its match, then its weight in the parse, then the tokens, and
  // last the self-check's bytes; the match finder's state follows the words.
  const std::size_t word_count = size + 1;
  const std::size_t align = match_finder_scratch_align;
  const std::size_t scratch_at = (word_count * sizeof(std::uint32_t) + align - 1) / align * align;
  const work_memory memory(scratch_at + match_finder_scratch_size(size), use);
  if (!memory.get()) throw std::bad_alloc();
  std::uint32_t* const words = static_cast<std::uint32_t*>(memory.get());
  find_longest_matches(data, size, words, static_cast<std::uint8_t*>(memory.get()) + scratch_at);
  const packed_parse parse = optimal_parse(words, size);
  const std::size_t stream_size = parse.block_size - header_size;
  if (stream_size > window_size) return {compress_status::stream_too_long, {}, stream_size};

  compress_result result{compress_status::ok,
                         emit_block(data, size, words, parse.token_count), stream_size};
  if (result.block.size() != parse.block_size ||
      !decodes_to(result.block, data, size, reinterpret_cast<std::uint8_t*>(words),
                  word_count * sizeof(std::uint32_t)))
    result.status = compress_status::self_check_failed;
  return result;
}

}  // namespace vark
