#include "encoder/encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "format/format.h"
#include "memory/work_memory.h"

namespace vark {
namespace {

// True when p[0, length) repeats the bytes `distance` back, which lie in
// the same buffer.
inline bool repeats(const std::uint8_t* p, std::size_t distance, std::size_t length) {
  std::size_t k = 0;
  for (; k + 8 <= length; k += 8) {
    std::uint64_t here, back;
    std::memcpy(&here, p + k, 8);
    std::memcpy(&back, p + k - distance, 8);
    if (here != back) return false;
  }
  for (; k < length; ++k)
    if (p[k] != p[k - distance]) return false;
  return true;
}

// True when block[0, block_size) decodes to exactly data[0, size).  The
// stream is read as the decoder reads it, and each token checked instead of
// copied: a literal must be the input's byte, and a reference of `length`
// bytes from `distance` back must find the input repeating itself at that
// distance for its length.  By induction that is exact: the decoder's copy,
// a byte at a time, reads only bytes it has written, which by then are the
// input's.  The stream must end with the block, the tokens cover the input,
// and no reference reach before its first byte.
bool decodes_to(const std::uint8_t* block, std::size_t block_size, const std::uint8_t* data,
                std::size_t size) {
  if (block_size < header_size || block_size - header_size > window_size || size >= out_buffer_size)
    return false;
  const std::uint16_t token_count = token_count_of(block);
  const std::uint8_t* in = block + header_size;
  const std::uint8_t* const end = block + block_size;
  std::size_t pos = 0;
  for (unsigned left = token_count;;) {
    if (in == end) return false;
    unsigned flags = *in++;
    const unsigned group = std::min(left, tokens_per_group);
    if (flags == 0xff && group == tokens_per_group && end - in >= tokens_per_group &&
        size - pos >= tokens_per_group) {  // 8 literals
      if (std::memcmp(in, data + pos, tokens_per_group) != 0) return false;
      in += tokens_per_group, pos += tokens_per_group, left -= group;
      continue;
    }
    for (unsigned k = 0; k < group; ++k, flags >>= 1) {
      if (flags & 1) {
        if (in == end || pos == size || *in != data[pos]) return false;
        ++in, ++pos;
        continue;
      }
      if (end - in < 2) return false;
      const std::uint8_t b1 = in[0], b2 = in[1];
      in += 2;
      std::size_t length = (b2 >> 4) + short_length_bias;
      if (is_long_reference(b2)) {
        if (in == end) return false;
        length = *in++ + long_length_bias;
      }
      const std::size_t distance = displacement_of(b1, b2) + std::size_t{1};
      if (distance > pos || length > size - pos || !repeats(data + pos, distance, length)) return false;
      pos += length;
    }
    // Full groups of 8, then the final group, read even when it holds none.
    if (group < tokens_per_group) break;
    left -= group;
  }
  return in == end && pos == size;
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
      !decodes_to(result.block.data(), result.block.size(), data, size))
    result.status = compress_status::self_check_failed;
  return result;
}

}  // namespace vark
