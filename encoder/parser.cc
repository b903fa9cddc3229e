#include "encoder/parser.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "format/format.h"

namespace vark {
namespace {

// The fewest bytes that encode data[i...] differ by at most one between the
// 8 states (tokens of the current group already out): a parse's codebytes
// from state m number (m + tokens) / 8, plus one when m is 0, and the state
// changes that by one at most.  So the 8 costs of a position are a base and
// a mask of the states that cost one more.  Only costs of positions at most
// 274 apart are ever compared, a few hundred bytes apart at most, so the
// base is kept modulo 65,536 and compared by its wrapped difference.
struct costs {
  std::uint32_t packed;  // base << 8 | mask
  std::uint32_t base() const { return packed >> 8; }
  unsigned mask() const { return packed & 0xff; }
  std::uint32_t of(unsigned state) const { return (base() + (packed >> state & 1)) & 0xffff; }
};

costs make_costs(std::uint32_t base, unsigned mask) {
  assert(mask < 0xff);
  return {(base & 0xffff) << 8 | mask};
}

// a - b for bases modulo 65,536 that lie close together.
int wrapped_difference(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b));
}

// Mask bit m of the result is bit m + 1 of `mask`: the state after one more
// token.
unsigned next_state_mask(unsigned mask) { return (mask >> 1 | mask << 7) & 0xff; }

// Per state, the minimum cost over a window of positions whose both ends
// only move towards lower positions: new positions come in on the left, old
// ones leave on the right.  An entry goes once a newer one costs no more in
// every state, so bases fall from left to right and the window's minimum
// base is the rightmost entry's; the states that cost one more than it are
// those in which every entry of that base does.
class window_min {
 public:
  void push_left(std::uint32_t position, costs c) {
    assert(size_ == 0 || position < at(0).position);
    while (size_ > 0 && dominated(at(0).cost, c)) --size_, ++head_;
    assert(size_ < capacity);
    --head_;
    ++size_;
    at(0) = {position, c};
  }
  void drop_right_beyond(std::uint32_t last) {
    while (size_ > 0 && at(size_ - 1).position > last) --size_;
  }
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  // The window's minimum per state; the window must not be empty.
  costs minimum() const {
    const costs right = at(size_ - 1).cost;
    unsigned mask = right.mask();
    for (unsigned k = size_ - 1; k-- > 0 && at(k).cost.base() == right.base();)
      mask &= at(k).cost.mask();
    return make_costs(right.base(), mask);
  }

 private:
  struct entry {
    std::uint32_t position;
    costs cost;
  };
  // True when `newer` costs no more than `older` in every state.
  static bool dominated(costs older, costs newer) {
    const int d = wrapped_difference(newer.base(), older.base());
    return d < 0 || (d == 0 && (newer.mask() & ~older.mask()) == 0);
  }
  // A window spans at most 256 positions (the long lengths 18 to 273), so
  // it never holds more entries than that.
  static constexpr unsigned capacity = 256;
  static_assert(capacity >= max_long_length - min_long_length + 1, "window_min capacity");
  entry& at(unsigned i) { return entries_[(head_ + i) % capacity]; }
  const entry& at(unsigned i) const { return entries_[(head_ + i) % capacity]; }
  entry entries_[capacity];
  unsigned head_ = 0;  // wraps around; only its value modulo capacity counts
  unsigned size_ = 0;
};

// The costs at a position from its options' costs after the token: `fewest`
// is the smallest base among them plus the token's bytes, `cheapest` the
// states (before the token) in which some option reaches exactly that.
// The token that opens a group (state 0) brings its codebyte too.
costs combine(std::uint32_t fewest, unsigned cheapest) {
  const unsigned one_more = ~cheapest & 0xff;
  if (one_more & 1) {  // state 0 pays two more; the costs span one, so all others one more
    assert(one_more == 0xff);
    return make_costs(fewest + 1, 1);
  }
  const unsigned mask = one_more | 1;
  return mask == 0xff ? make_costs(fewest + 1, 0) : make_costs(fewest, mask);
}

// Adds an option of `token_bytes` whose cost after the token is `after` to
// the running (fewest, cheapest) of combine, which the literal starts.
void offer(std::uint32_t token_bytes, costs after, std::uint32_t& fewest, unsigned& cheapest) {
  const std::uint32_t base = (after.base() + token_bytes) & 0xffff;
  const unsigned states = ~next_state_mask(after.mask()) & 0xff;
  const int d = wrapped_difference(base, fewest);
  if (d < 0) {
    fewest = base;
    cheapest = states;
  } else if (d == 0) {
    cheapest |= states;
  }
}

// The costs of every position, 3 bytes each.
class cost_table {
 public:
  explicit cost_table(std::size_t size) : base_(size), mask_(size) {}
  costs operator[](std::size_t i) const { return make_costs(base_[i], mask_[i]); }
  void set(std::size_t i, costs c) {
    base_[i] = static_cast<std::uint16_t>(c.base());
    mask_[i] = static_cast<std::uint8_t>(c.mask());
  }

 private:
  std::vector<std::uint16_t> base_;
  std::vector<std::uint8_t> mask_;
};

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

parse_result optimal_parse(std::vector<match> matches) {
  const std::size_t n = matches.size();
  assert(n < out_buffer_size);
  // cost[i]: fewest bytes for data[i...] per state, the remaining codebytes
  // included; at the end only the empty final group's codebyte is left, in
  // state 0.
  cost_table cost(n + 1);
  cost.set(n, make_costs(0, 1));

  // The cheapest end of a short reference (3 to 17 bytes) and of a long one
  // (18 to 273).  As i falls, both windows' right ends fall too, since a
  // match at i of length L means one of at least L - 1 at i + 1 (a length
  // reported as 0 stands for one of 2 at most).
  window_min short_ends, long_ends;
  for (std::size_t i = n; i-- > 0;) {
    const std::uint32_t longest = matches[i].length;
    assert(longest == 0 || (longest >= min_short_length && longest <= max_long_length && longest <= n - i));
    // A window that reaches no further than its first position holds nothing.
    if (longest >= min_short_length) {
      short_ends.push_left(static_cast<std::uint32_t>(i + min_short_length), cost[i + min_short_length]);
      short_ends.drop_right_beyond(static_cast<std::uint32_t>(i + std::min(longest, max_short_length)));
    } else {
      short_ends.clear();
    }
    if (longest >= min_long_length) {
      long_ends.push_left(static_cast<std::uint32_t>(i + min_long_length), cost[i + min_long_length]);
      long_ends.drop_right_beyond(static_cast<std::uint32_t>(i + longest));
    } else {
      long_ends.clear();
    }

    const costs after_literal = cost[i + 1];
    std::uint32_t fewest = (after_literal.base() + literal_size) & 0xffff;
    unsigned cheapest = ~next_state_mask(after_literal.mask()) & 0xff;
    if (longest >= min_short_length) offer(short_reference_size, short_ends.minimum(), fewest, cheapest);
    if (longest >= min_long_length) offer(long_reference_size, long_ends.minimum(), fewest, cheapest);
    cost.set(i, combine(fewest, cheapest));
  }

  // Forwards along one cheapest path: at each position a token whose cost
  // and the cost after it add up to the cost here.  Token k is written over
  // matches[k], which lies at or before the position being read.
  std::size_t count = 0;
  unsigned m = 0;
  for (std::size_t i = 0; i < n; m = (m + 1) % tokens_per_group) {
    const std::uint32_t here = (cost[i].of(m) - (m == 0 ? 1 : 0)) & 0xffff;
    const unsigned next = (m + 1) % tokens_per_group;
    const match found = matches[i];
    std::uint16_t length = 1;
    if (((literal_size + cost[i + 1].of(next)) & 0xffff) != here) {
      length = found.length;
      while (((token_size(length) + cost[i + length].of(next)) & 0xffff) != here) {
        assert(length > min_short_length);
        --length;
      }
    }
    matches[count++] = {length, length == 1 ? std::uint16_t{0} : found.displacement};
    i += length;
  }
  matches.resize(count);
  parse_result result{std::move(matches), 0};
  result.block_size = block_size(result.tokens);
  return result;
}

}  // namespace vark
