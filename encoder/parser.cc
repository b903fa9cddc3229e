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
// No lighter position known before: 0, which no question asks about (the
// least position asked about is a reference's shortest length on, 3 or
// more), so that a position 0 found lighter reads the same as none.
constexpr std::uint16_t no_lower = 0;
static_assert(out_buffer_size <= 65536, "positions fit in 16 bits");

// A position's weight, and its links as positions: the nearest lighter one
// before it (once known) and the next on the stack below it.
struct weighed {
  std::uint32_t weight;
  std::uint16_t lower_before;
  std::uint16_t below;
};

// A stretch where every position has the same match repeats its weights:
// the least weight at i depends only on the match at i and the weights of
// i + 1 to i + 273 (see least), and adding c to all of those adds c to it.
// So when w[j] = w[j + period] + c for every j from i to i + 272, and the
// match at i - 1 is the one at i - 1 + period, then w[i - 1] =
// w[i - 1 + period] + c in turn, and so on down while the matches repeat:
// those positions' words are filled in one loop, each its word a period
// later plus c, and the stack is built again from their weights where the
// matches stop repeating.  A run's or a long repeat's weights repeat so
// every 273 positions; other data seldom sees a streak that long.
constexpr std::size_t period = max_long_length;
static_assert(period <= max_long_length && max_long_length < kept,
              "a streak and the weights a period after it are kept");

// One step of the weighing: position i's least weight from the kept
// weights of i + 1 on and its match `longest`; `next_weight` is i + 1's,
// passed along so that no step waits to read back the one before.
__attribute__((always_inline)) inline std::uint32_t weight_at(const weighed* recent, std::size_t i,
                                                              unsigned longest, std::uint32_t next_weight) {
  // The least weight over positions a to b, both after i.
  auto least = [&](std::size_t a, std::size_t b) {
    const weighed& at_b = recent[b % kept];
    assert(a >= min_short_length);
    return at_b.weight - (at_b.lower_before >= a ? 1 : 0);
  };
  std::uint32_t weight = next_weight + weight_of(literal_size);
  if (longest >= min_short_length) {
    const std::size_t end = i + std::min(longest, max_short_length);
    weight = std::min(weight, least(i + min_short_length, end) + weight_of(short_reference_size));
    if (longest >= min_long_length)
      weight = std::min(weight, least(i + min_long_length, i + longest) + weight_of(long_reference_size));
  }
  return weight;
}

// Puts position i, of least weight `weight`, on the stack whose top is
// `top`, and returns the new top (i).
__attribute__((always_inline)) inline std::size_t push(weighed* recent, std::size_t top, std::size_t i,
                                                       std::uint32_t weight) {
  // Positions a reference's reach after i or more are never asked for:
  // the stack's walk stops at them.
  while (top - i < kept && recent[top % kept].weight > weight) {
    weighed& lighter_later = recent[top % kept];
    assert(lighter_later.weight == weight + 1);
    lighter_later.lower_before = static_cast<std::uint16_t>(i);
    top = lighter_later.below;
  }
  recent[i % kept] = {weight, no_lower, static_cast<std::uint16_t>(top)};
  return i;
}

// Weighs position i, which has no match, and the positions below it down
// to the first of their stretch without one: each weighs a literal more
// than the one after it, and goes on the stack, which loses nothing (each
// is heavier than the one after).  `next_weight` is i + 1's and `top` the
// stack's top.  Returns the stretch's first position, the new top.  Only
// the stretch's first `kept` positions go into `recent`: the weighing
// reads no further than that from where it goes on.
std::size_t weigh_unmatched(std::uint32_t* __restrict words, weighed* __restrict recent, std::size_t i,
                            std::uint32_t next_weight, std::size_t top) {
  constexpr std::uint32_t step = weight_of(literal_size);
  std::uint32_t weight = next_weight + step;
  words[i] = (words[i] & packed_match_mask) | weight << weight_shift;
  std::size_t lo = i;
  while (lo > 0 && packed_length(words[lo - 1]) == 0) {
    --lo;
    weight += step;
    words[lo] = (words[lo] & packed_match_mask) | weight << weight_shift;
  }
  const std::size_t kept_to = std::min(i, lo + kept - 1);
  for (std::size_t j = lo; j < kept_to; ++j) {
    recent[j % kept] = {weight, no_lower, static_cast<std::uint16_t>(j + 1)};
    weight -= step;
  }
  recent[kept_to % kept] = {weight, no_lower, static_cast<std::uint16_t>(kept_to == i ? top : kept_to + 1)};
  return lo;
}

// Fills the words of positions from `from` - 1 down while their match is
// the one a period later, each as that word plus c in its weight; returns
// the lowest position filled (`from` when none is).  A piece of positions
// takes its weights in one pass that also tells whether all its matches
// repeat; where one does not, the weights below it are left wrong, to be
// weighed again.
// Kept out of line: inlined, it slows the weighing of other data.
__attribute__((noinline)) std::size_t fill_repeating(std::uint32_t* words, std::size_t from,
                                                     std::uint32_t c) {
  const std::uint32_t add = c << weight_shift;
  constexpr std::size_t piece = 256;  // less than the period: a piece reads none of its own words
  static_assert(piece < period, "piece");
  std::size_t lo = from;
  while (lo > 0) {
    const std::size_t start = lo > piece ? lo - piece : 0;
    std::uint32_t* __restrict to = words + start;
    const std::uint32_t* __restrict source = words + start + period;
    std::uint32_t differ = 0;
    for (std::size_t k = 0; k < lo - start; ++k) {
      differ |= (to[k] ^ source[k]) & packed_match_mask;
      to[k] = (to[k] & packed_match_mask) | ((source[k] + add) & ~packed_match_mask);
    }
    if (differ != 0) {
      while (((words[lo - 1] ^ words[lo - 1 + period]) & packed_match_mask) == 0) --lo;
      return lo;
    }
    lo = start;
  }
  return lo;
}

// Where the weighing goes on after a filled stretch: its lowest position
// and the stack's top.
struct kept_from {
  std::size_t lo, top;
};

// Where w[j] = w[j + period] + gain for j from i to i + 272 (i > 0):
// fills the words below i while their matches repeat, then keeps the
// weights of the lowest filled position lo and the 273 after it, with
// their stack.  Returns lo (i itself when none is filled) and the
// stack's top.  Inlined: a call would take the kept weights' address
// and slow the weighing of every position.
__attribute__((always_inline)) inline kept_from fill_then_keep(std::uint32_t* words, std::size_t n,
                                                               weighed* recent, std::size_t i,
                                                               std::uint32_t gain, std::size_t top) {
  const std::size_t lo = fill_repeating(words, i, gain);
  if (lo == i) return {i, top};
  // The true weights of lo to lo + 273 from those of i to i + 272.
  std::uint32_t known[period];
  for (std::size_t k = 0; k < period; ++k) known[k] = recent[(i + k) % kept].weight;
  const std::size_t rebuilt_to = std::min(n, lo + max_long_length + 1);  // kept as the stack's bottom
  // A weight of 0 ends every walk of the stack there: positions past it
  // are never asked for again.
  recent[rebuilt_to % kept] = {0, no_lower, 0};
  top = rebuilt_to;
  for (std::size_t j = rebuilt_to; j-- > lo;) {
    const std::size_t periods = j >= i ? 0 : (i - j + period - 1) / period;
    const std::uint32_t w = known[j + periods * period - i] + static_cast<std::uint32_t>(periods) * gain;
    assert(w % weight_modulus == words[j] >> weight_shift);
    top = push(recent, top, j, w);
  }
  // The seam: lo weighed from the weights kept after it as the filling gave it.
  assert(weight_at(recent, lo, packed_length(words[lo]), recent[(lo + 1) % kept].weight) ==
         recent[lo % kept].weight);
  return {lo, top};
}

// Whether words[0, n) hold enough matches of a long reference's most bytes
// for a streak (most data has none): a quick count spares the weighing
// the streak's bookkeeping.
bool may_repeat(const std::uint32_t* words, std::size_t n) {
  constexpr std::uint32_t longest = pack_match(max_long_length, 0) & ~std::uint32_t{0xfff};
  std::uint32_t count = 0;
  for (std::size_t from = 0; from < n && count < 2 * max_long_length; from += 1024) {
    const std::size_t to = std::min(n, from + 1024);
    for (std::size_t i = from; i < to; ++i)
      count += (words[i] & packed_match_mask & ~std::uint32_t{0xfff}) == longest ? 1 : 0;
  }
  return count >= 2 * max_long_length;
}

// Fills in every position's least weight, backwards; returns position 0's.
// With `repeats`, fills repeating stretches in one loop (see period).
template <bool repeats>
std::uint32_t weigh(std::uint32_t* __restrict words, std::size_t n) {
  weighed recent[kept];  // position j at j % kept, for j from i + 1 to i + 273
  recent[n % kept] = {0, no_lower, 0};
  std::size_t top = n;  // of the stack; it goes down to n, which weighs least
  words[n] = 0;
  std::uint32_t streak_gain = 0;  // w[i] - w[i + period] at the last position
  std::size_t streak = 0;         // positions from i on with that gain
  std::size_t streak_at = 0;      // the position where the streak was last counted
  std::size_t i = n;  // positions from i on are weighed
  while (i > 0) {
    std::uint32_t gain = 0;  // w[i] - w[i + period] on a whole streak; the loop stops at one
    std::uint32_t next_weight = recent[i % kept].weight;
    for (;;) {
      --i;
      const unsigned longest = packed_length(words[i]);
      if (longest == 0) {
        top = i = weigh_unmatched(words, recent, i, next_weight, top);
        next_weight = recent[i % kept].weight;
        if (i == 0) break;
        continue;
      }
      assert(longest >= min_short_length && longest <= max_long_length && longest <= n - i);
      const std::uint32_t weight = weight_at(recent, i, longest, next_weight);
      next_weight = weight;
      top = push(recent, top, i, weight);
      words[i] = (words[i] & packed_match_mask) | weight << weight_shift;
      if (i == 0) break;
      // Only a long reference's most bytes at every position make a streak.
      if (!repeats || longest != max_long_length || i + period > n) continue;
      gain = weight - recent[(i + period) % kept].weight;
      // The positions a streak counts need not repeat their matches: only
      // those filled below it do (zeros at 4 and 16 KiB packed 12 to 19 %
      // faster than when the streak waited for matches that repeat).
      streak = gain == streak_gain && streak_at == i + 1 ? streak + 1 : 1;
      streak_gain = gain;
      streak_at = i;
      if (__builtin_expect(streak >= max_long_length, 0)) break;
    }
    if (!repeats || i == 0) break;
    streak = 0;
    const kept_from kept_now = fill_then_keep(words, n, recent, i, gain, top);
    i = kept_now.lo;
    top = kept_now.top;
  }
  return recent[0].weight;
}

// Whether none of the 8 words at w holds a match.
inline bool no_match_in_group(const std::uint32_t* w) {
  unsigned lengths = 0;
  for (unsigned k = 0; k < tokens_per_group; ++k) lengths |= packed_length(w[k]);
  return lengths == 0;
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

packed_parse optimal_parse(std::uint32_t* words, std::size_t n, bool fill_repeats) {
  assert(n < out_buffer_size);
  const std::uint32_t first_weight =
      fill_repeats && may_repeat(words, n) ? weigh<true>(words, n) : weigh<false>(words, n);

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
      // Then eight at a time while none has a match (noise, packed data):
      // each eight leave the state as it was.
      if (i + tokens_per_group <= n && packed_length(words[i]) == 0) {
        while (i + tokens_per_group <= n && no_match_in_group(words + i)) {
          for (unsigned k = 0; k < tokens_per_group; ++k) words[count + k] = pack_match(1, 0);
          count += tokens_per_group;
          i += tokens_per_group;
          weight -= tokens_per_group * weight_of(literal_size);
        }
      }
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
