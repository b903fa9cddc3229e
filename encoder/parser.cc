#include "encoder/parser.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "format/format.h"

// Method.  A parse of t tokens with b bytes of tokens makes a block of
// 2 + b + t / 8 + 1 bytes (the header, the tokens, a codebyte per full group
// and the final group's).  In the same way, the rest of a block from a
// position where m tokens of the current group are out (its codebyte paid
// when m > 0) takes (8 * b + t + m) / 8 bytes, with m read as 8 in state 0,
// for the b and t of the tokens still to come.  That only grows with the
// weight w = 8 * b + t, so the least weight of a parse of data[i...]
// decides the fewest bytes in every state at once: one number a position,
// found backwards as the least of a literal's weight (9), a short
// reference's (17) or a long one's (25) plus the weight where it ends.
// The tokens then come forwards, state by state, as the fewest bytes allow.

namespace vark {
namespace {

constexpr std::uint32_t weight_of(unsigned token_bytes) { return 8 * token_bytes + 1; }

// The fewest bytes that the rest of a block takes in `state` when the
// least weight of a parse of the rest is `weight`.
inline std::uint32_t bytes_left(std::uint32_t weight, unsigned state) {
  return (weight + (state == 0 ? tokens_per_group : state)) / tokens_per_group;
}

// Weights are kept modulo 2,048 in the upper 11 bits of a position's word.
// The weights the forwards pass compares lie within 50 of each other: a
// match of length L at i means a reference from every j in (i, i + L) to
// i + L, and a parse from j that jumps over i + L can end its jumping
// reference at i + L instead, so each w[j] lies within 25 of w[i + L].
constexpr unsigned weight_shift = 21;
constexpr std::uint32_t weight_modulus = 1u << (32 - weight_shift);

// The weight held in `word` that lies nearest `near`.
inline std::uint32_t weight_near(std::uint32_t word, std::uint32_t near) {
  const std::uint32_t ahead = ((word >> weight_shift) - near) % weight_modulus;
  return near + ahead - (ahead >= weight_modulus / 2 ? weight_modulus : 0);
}

// The least weight over a window of positions whose both ends only move
// towards lower positions: new positions come in on the left, old ones
// leave on the right.  An entry goes when a newer one weighs no more, so
// weights rise from right to left and the rightmost is the least.
// `capacity` (a power of two) bounds the positions a window spans.
template <unsigned capacity>
class window_min {
 public:
  void push_left(std::uint32_t position, std::uint32_t weight) {
    assert(size_ == 0 || position < entries_[head_ % capacity].position);
    while (size_ > 0 && entries_[head_ % capacity].weight >= weight) ++head_, --size_;
    assert(size_ < capacity);
    --head_;
    ++size_;
    entries_[head_ % capacity] = {position, weight};
  }
  void drop_right_beyond(std::uint32_t last) {
    while (size_ > 0 && rightmost().position > last) --size_;
  }
  void clear() { size_ = 0; }
  // The window must not be empty.
  std::uint32_t minimum() const { return rightmost().weight; }

 private:
  static_assert((capacity & (capacity - 1)) == 0, "window_min capacity");
  struct entry {
    std::uint32_t position;
    std::uint32_t weight;
  };
  const entry& rightmost() const { return entries_[(head_ + size_ - 1) % capacity]; }
  entry entries_[capacity];
  unsigned head_ = 0;  // wraps around; only its value modulo capacity counts
  unsigned size_ = 0;
};

// Short references end 3 to 17 bytes on, long ones 18 to 273.
using short_window = window_min<16>;
using long_window = window_min<256>;
static_assert(max_short_length - min_short_length < 16, "short_window");
static_assert(max_long_length - min_long_length < 256, "long_window");

// Fills in every position's least weight, backwards; returns position 0's.
std::uint32_t weigh(std::uint32_t* words, std::size_t n) {
  // The latest weights in full, enough for a long reference's 18 bytes.
  constexpr std::size_t recent = 32;
  static_assert(recent > min_long_length, "recent");
  std::uint32_t weights[recent];
  weights[n % recent] = 0;
  words[n] = 0;
  // As i falls, both windows' right ends fall too, since a match at i of
  // length L means one of at least L - 1 at i + 1 (a length reported as 0
  // stands for one of 2 at most).
  short_window short_ends;
  long_window long_ends;
  for (std::size_t i = n; i-- > 0;) {
    const unsigned longest = packed_length(words[i]);
    assert(longest == 0 || (longest >= min_short_length && longest <= max_long_length && longest <= n - i));
    std::uint32_t weight = weights[(i + 1) % recent] + weight_of(literal_size);
    if (longest >= min_short_length) {
      const std::size_t first = i + min_short_length;
      short_ends.push_left(static_cast<std::uint32_t>(first), weights[first % recent]);
      short_ends.drop_right_beyond(static_cast<std::uint32_t>(i + std::min(longest, max_short_length)));
      weight = std::min(weight, short_ends.minimum() + weight_of(short_reference_size));
    } else {
      short_ends.clear();
    }
    if (longest >= min_long_length) {
      const std::size_t first = i + min_long_length;
      long_ends.push_left(static_cast<std::uint32_t>(first), weights[first % recent]);
      long_ends.drop_right_beyond(static_cast<std::uint32_t>(i + longest));
      weight = std::min(weight, long_ends.minimum() + weight_of(long_reference_size));
    } else {
      long_ends.clear();
    }
    weights[i % recent] = weight;
    words[i] = (words[i] & packed_match_mask) | weight << weight_shift;
  }
  return weights[0];
}

}  // namespace

unsigned token_size(unsigned length) {
  if (length == 1) return literal_size;
  return length <= max_short_length ? short_reference_size : long_reference_size;
}

std::size_t block_size(const std::vector<token_choice>& tokens) {
  std::size_t size = header_size + tokens.size() / tokens_per_group + 1;
  for (const token_choice& t : tokens) size += token_size(t.length);
  return size;
}

packed_parse optimal_parse(std::uint32_t* words, std::size_t n) {
  assert(n < out_buffer_size);
  const std::uint32_t first_weight = weigh(words, n);

  // Forwards along one cheapest path: at each position a literal if it
  // leaves the fewest bytes for the state, else the longest reference that
  // does.  Token k is written over word k, which lies at or before the
  // position being read.
  std::size_t count = 0;
  unsigned state = 0;
  std::uint32_t weight = first_weight;
  for (std::size_t i = 0; i < n; state = (state + 1) % tokens_per_group) {
    const std::uint32_t word = words[i];
    if (packed_length(word) == 0) {  // only a literal, whose weight was all the difference
      words[count++] = pack_match(1, 0);
      ++i;
      weight -= weight_of(literal_size);
      continue;
    }
    const std::uint32_t here = bytes_left(weight, state) - (state == 0 ? 1 : 0);
    const unsigned next = (state + 1) % tokens_per_group;
    unsigned length = 1;
    std::uint32_t after = weight_near(words[i + 1], weight);
    if (literal_size + bytes_left(after, next) != here) {
      length = packed_length(word);
      for (;; --length) {
        assert(length >= min_short_length);
        after = weight_near(words[i + length], weight);
        if (token_size(length) + bytes_left(after, next) == here) break;
      }
    }
    words[count++] = length == 1 ? pack_match(1, 0) : pack_match(length, packed_displacement(word));
    i += length;
    weight = after;
  }
  assert(weight == 0);
  return {count, header_size + 1 + first_weight / tokens_per_group};
}

parse_result optimal_parse(std::vector<match> matches) {
  const std::size_t n = matches.size();
  std::vector<std::uint32_t> words(n + 1);
  for (std::size_t i = 0; i < n; ++i) words[i] = pack_match(matches[i].length, matches[i].displacement);
  const packed_parse parse = optimal_parse(words.data(), n);
  matches.resize(parse.token_count);
  for (std::size_t k = 0; k < parse.token_count; ++k)
    matches[k] = {static_cast<std::uint16_t>(packed_length(words[k])),
                  static_cast<std::uint16_t>(packed_displacement(words[k]))};
  parse_result result{std::move(matches), parse.block_size};
  assert(result.block_size == block_size(result.tokens));
  return result;
}

}  // namespace vark
