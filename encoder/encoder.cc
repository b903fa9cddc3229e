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

// Whether a[0, n) and b[0, n) hold the same bytes.  In WebAssembly, 64
// bytes at a time as 8-byte words, which the compiler makes vector code:
// the C library's memcmp there compares byte by byte unless both start on
// 4 bytes (64 KiB of zeros packed in Chromium spent 7 of its 30 us there).
bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
#ifdef __wasm__
  constexpr std::size_t block = 64;
  std::size_t i = 0;
  for (; i + block <= n; i += block) {
    std::uint64_t differ = 0;
    for (std::size_t k = 0; k < block; k += sizeof differ) {
      std::uint64_t x, y;
      std::memcpy(&x, a + i + k, sizeof x);
      std::memcpy(&y, b + i + k, sizeof y);
      differ |= x ^ y;
    }
    if (differ != 0) return false;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
#else
  return n == 0 || std::memcmp(a, b, n) == 0;
#endif
}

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
         same_bytes(out.get(), data, size);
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
