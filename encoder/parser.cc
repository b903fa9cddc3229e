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

// The least weight over the ends a reference may have.  A parse of
// data[j...] gives one of data[k...], for any k > j, that weighs at most 1
// more: the token over k less its bytes before k (a reference from the
// same distance, no heavier, when 3 bytes or more are left of it, else one
// or two literals, 9 or 18 against a reference's 17 or more), then the
// same tokens.  So w[k] <= w[j] + 1, and the least weight over positions a
// to b is w[b], or w[b] - 1 when some position in [a, b) weighs less than
// w[b]: when the nearest such one before b is a or after.  Going
// backwards, a stack holds the positions from i + 1 on that weigh less
// than every one before them; a new position i is the nearest lighter one
// of each it takes off the stack.  One step a position and no search.
constexpr std::size_t kept = 512;  // positions kept: more than a long reference's reach
static_assert(kept > max_long_length + 1 && (kept & (kept - 1)) == 0, "kept");
constexpr std::uint16_t no_lower = 0xffff;  // positions before the end stay below it
static_assert(out_buffer_size <= 65536, "positions fit in 16 bits");

// A position's weight, and its links as positions: the nearest lighter one
// before it (once known) and the next on the stack below it.
struct weighed {
  std::uint32_t weight;
  std::uint16_t lower_before;
  std::uint16_t below;
};

// Fills in every position's least weight, backwards; returns position 0's.
std::uint32_t weigh(std::uint32_t* words, std::size_t n) {
  weighed recent[kept];  // position j at j % kept, for j from i + 1 to i + 273
  recent[n % kept] = {0, no_lower, 0};
  std::size_t top = n;  // of the stack; it goes down to n, which weighs least
  words[n] = 0;
  // The least weight over positions a to b, both after i.
  auto least = [&](std::size_t a, std::size_t b) {
    const weighed& at_b = recent[b % kept];
    return at_b.weight - (at_b.lower_before != no_lower && at_b.lower_before >= a ? 1 : 0);
  };
  for (std::size_t i = n; i-- > 0;) {
    const unsigned longest = packed_length(words[i]);
    assert(longest == 0 || (longest >= min_short_length && longest <= max_long_length && longest <= n - i));
    std::uint32_t weight = recent[(i + 1) % kept].weight + weight_of(literal_size);
    if (longest >= min_short_length) {
      const std::size_t end = i + std::min(longest, max_short_length);
      weight = std::min(weight, least(i + min_short_length, end) + weight_of(short_reference_size));
      if (longest >= min_long_length)
        weight = std::min(weight, least(i + min_long_length, i + longest) + weight_of(long_reference_size));
    }
    // Positions a reference's reach after i or more are never asked for:
    // the stack's walk stops at them.
    while (top - i < kept && recent[top % kept].weight > weight) {
      weighed& lighter_later = recent[top % kept];
      assert(lighter_later.weight == weight + 1);
      lighter_later.lower_before = static_cast<std::uint16_t>(i);
      top = lighter_later.below;
    }
    recent[i % kept] = {weight, no_lower, static_cast<std::uint16_t>(top)};
    top = i;
    words[i] = (words[i] & packed_match_mask) | weight << weight_shift;
  }
  return recent[0].weight;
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
