#include "encoder/encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "decoder/decode_within.h"
#include "format/format.h"
#include "memory/work_memory.h"

namespace vark {
namespace {

// True when block[0, block_size) decodes to exactly data[0, size): the
// decoder itself reads the block, whole, into memory of its own, with no
// reference reaching before the first byte.
bool decodes_to(const std::uint8_t* block, std::size_t block_size, const std::uint8_t* data,
                std::size_t size) {
  if (block_size < header_size || block_size - header_size > window_size || size >= out_buffer_size)
    return false;
  const std::size_t stream_size = block_size - header_size;
  const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size + 1]);
  const decode_result decoded =
      decode_within(token_count_of(block), block + header_size, stream_size, out.get(), size);
  return decoded.status == decode_status::ok && decoded.stream_size == stream_size &&
         decoded.decoded_size == size && !decoded.reached_before_start &&
         (size == 0 || std::memcmp(out.get(), data, size) == 0);
}

}  // namespace

compress_result compress(const std::uint8_t* data, std::size_t size, memory_use use) {
  if (size > max_input_size) return {compress_status::input_too_large, {}, 0};
  // One region of working memory: one word a position (and one past the
  // end) holds its match, then its weight in the parse, then the tokens; the
  // match finder's state follows the words.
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
      !decodes_to(result.block.data(), result.block.size(), data, size))
    result.status = compress_status::self_check_failed;
  return result;
}

}  // namespace vark
