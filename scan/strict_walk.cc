#include "scan/strict_walk.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/format.h"

namespace vark {
namespace {

constexpr strict_walk refused{false, 0, 0, false};
constexpr std::size_t max_group_tokens_size = tokens_per_group * long_reference_size;
constexpr std::uint8_t all_literals = 0xff;
constexpr std::size_t literal_group_size = 1 + tokens_per_group * literal_size;

// Stream bytes that `tokens` more tokens take at the least: one byte each
// and their codebytes, the final group's included.
inline std::size_t least_stream_for(std::size_t tokens) {
  // A multiple of 8 still needs one more codebyte, for an empty final group: 8 tokens take at
  // least 8 + 1 + 1 = 10 bytes.
  return tokens + tokens / tokens_per_group + 1;
}

}  // namespace

#if defined(__SSE2__)
std::uint32_t quick_candidates(const std::uint8_t* p) {
  auto at = [p](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)); };
  auto at_most = [](__m128i v, int most) {  // bytes <= most, unsigned
    return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(most))), v);
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = at(0), high = at(1), flags = at(2);
  // Some token, few enough to fit the window, the first a literal.
  __m128i keep = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_or_si128(low, high), zero), at_most(high, 0xe3));
  keep = _mm_and_si128(keep, _mm_cmpeq_epi8(_mm_and_si128(flags, _mm_set1_epi8(1)), _mm_set1_epi8(1)));
  // Then a first group of literals only, or fewer than 8 tokens, or else its
  // first reference, after k literals, with a displacement below k.
  __m128i fine = _mm_or_si128(_mm_cmpeq_epi8(flags, _mm_set1_epi8(-1)),
                              _mm_and_si128(_mm_cmpeq_epi8(high, zero), at_most(low, 7)));
  for (int k = 1; k < 8; ++k) {
    const int run = (1 << k) - 1;  // k literal flags, then a reference's 0
    const __m128i has_k = _mm_cmpeq_epi8(_mm_and_si128(flags, _mm_set1_epi8(static_cast<char>(run * 2 + 1))),
                                         _mm_set1_epi8(static_cast<char>(run)));
    const __m128i near = _mm_and_si128(
        at_most(at(3 + k), k - 1),
        _mm_cmpeq_epi8(_mm_and_si128(at(4 + k), _mm_set1_epi8(0x0f)), zero));
    fine = _mm_or_si128(fine, _mm_and_si128(has_k, near));
  }
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(keep, fine)));
}
#else
std::uint32_t quick_candidates(const std::uint8_t* p) {
  std::uint32_t mask = 0;
  for (unsigned i = 0; i < quick_batch; ++i)
    mask |= static_cast<std::uint32_t>(first_group_may_pass(p + i, window_size)) << i;
  return mask;
}
#endif

void literal_runs::cover(const std::uint8_t* image, std::size_t from, std::size_t to) {
  from_ = from;
  runs_.assign(to - from, 0);
  constexpr std::size_t most = 0xffff;
  constexpr std::uint64_t ones = 0x0101010101010101u;
  for (std::size_t p = to; p > from;) {
    // Eight bytes at once where none is a codebyte of literals only.
    if (p - from >= sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, image + p - sizeof word, sizeof word);
      const std::uint64_t not_word = ~word;  // a zero byte for each 0xff
      if (((not_word - ones) & ~not_word & (ones << 7)) == 0) {
        p -= sizeof word;
        continue;
      }
    }
    --p;
    if (image[p] != all_literals || to - p < literal_group_size) continue;
    const std::size_t next = p + literal_group_size;
    const std::size_t after = next < to ? runs_[next - from] : 0;
    runs_[p - from] = static_cast<std::uint16_t>(std::min(most, after + 1));
  }
}

strict_walk walk_strictly(const std::uint8_t* image, std::size_t size, std::size_t offset,
                          const literal_runs* runs) {
  if (offset >= size || size - offset < header_size) return refused;
  const std::uint8_t* stream = image + offset + header_size;
  const std::size_t after = size - offset - header_size;
  const std::size_t available = after < window_size ? after : window_size;
  const unsigned token_count = token_count_of(image + offset);
  // Most offsets end here: no token, a stream that cannot fit, or a first
  // token that is a reference.
  if (token_count == 0 || least_stream_for(token_count) > available || !(stream[0] & 1))
    return refused;

  std::size_t pos = 0;
  std::uint32_t decoded = 0;
  unsigned tokens_left = token_count;
  for (;;) {
    // References outgrow the one-byte minimum, so the bound is tested again for each group; it
    // also keeps the codebyte read below in range.
    if (pos + least_stream_for(tokens_left) > available) return refused;
    if (runs && tokens_left >= tokens_per_group && stream[pos] == all_literals) {
      // The table knows neither this block's token count nor its window, so both limit the jump.
      const std::size_t groups = std::min({runs->groups_at(offset + header_size + pos),
                                           std::size_t{tokens_left / tokens_per_group},
                                           (available - pos) / literal_group_size});
      if (groups > 0) {
        pos += groups * literal_group_size;
        decoded += static_cast<std::uint32_t>(groups * tokens_per_group);
        tokens_left -= static_cast<unsigned>(groups * tokens_per_group);
        if (decoded >= out_buffer_size) return refused;
        continue;
      }
    }
    const unsigned group = tokens_left < tokens_per_group ? tokens_left : tokens_per_group;
    unsigned flags = stream[pos++];
    // One test covers the longest possible group, sparing the per-token bounds checks except near
    // the end.
    const bool roomy = pos + max_group_tokens_size <= available;
    for (unsigned token = 0; token < group; ++token, flags >>= 1) {
      if (flags & 1) {
        if (!roomy && pos >= available) return refused;
        ++pos;
        ++decoded;
        continue;
      }
      if (!roomy && pos + short_reference_size > available) return refused;
      const std::uint8_t b1 = stream[pos];
      const std::uint8_t b2 = stream[pos + 1];
      // With 5 bytes decoded, displacement 4 reaches the first byte and 5 is refused.
      if (displacement_of(b1, b2) >= decoded) return refused;
      if (is_long_reference(b2)) {
        if (!roomy && pos + long_reference_size > available) return refused;
        decoded += stream[pos + 2] + long_length_bias;
        pos += long_reference_size;
      } else {
        decoded += (b2 >> 4) + short_length_bias;
        pos += short_reference_size;
      }
    }
    // Decoded sizes only grow, so testing once a group finds every block
    // that reaches 65,536 bytes.
    if (decoded >= out_buffer_size) return refused;
    // The shifts have removed the used flags, so what remains is the spare ones: five after a
    // final group of 3 tokens, all eight after an empty one.
    if (tokens_left < tokens_per_group) return {true, static_cast<std::uint32_t>(pos), decoded, flags == 0};
    tokens_left -= tokens_per_group;
  }
}

}  // namespace vark
