#include "encoder/parser.h"

#include <algorithm>
#include <cassert>

#include "format/format.h"

namespace vark {
namespace {

// Sliding-window minimum of cost[position] over a window whose both ends only
// move towards lower positions: new positions come in on the left, old ones
// leave on the right.  Positions grow from left to right and costs fall,
// so the rightmost entry is the window's minimum.
class window_min {
 public:
  void push_left(std::uint32_t position, std::uint32_t cost) {
    assert(size_ == 0 || position < at(0).position);
    while (size_ > 0 && at(0).cost >= cost) --size_, ++head_;
    assert(size_ < capacity);
    --head_;
    ++size_;
    at(0) = {position, cost};
  }
  void drop_right_beyond(std::uint32_t last) {
    while (size_ > 0 && at(size_ - 1).position > last) --size_;
  }
  bool empty() const { return size_ == 0; }
  std::uint32_t min_position() const { return at(size_ - 1).position; }
  std::uint32_t min_cost() const { return at(size_ - 1).cost; }

 private:
  struct entry {
    std::uint32_t position, cost;
  };
  // A window spans at most 256 positions (the long lengths 18 to 273), so
  // it never holds more entries than that.
  static constexpr unsigned capacity = 512;
  static_assert(capacity >= max_long_length - min_long_length + 1, "window_min capacity");
  entry& at(unsigned i) { return entries_[(head_ + i) % capacity]; }
  const entry& at(unsigned i) const { return entries_[(head_ + i) % capacity]; }
  entry entries_[capacity];
  unsigned head_ = 0;  // wraps around; only its value modulo capacity counts
  unsigned size_ = 0;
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

parse_result optimal_parse(const std::vector<match>& matches) {
  const std::size_t n = matches.size();
  assert(n < out_buffer_size);
  constexpr unsigned states = tokens_per_group;  // token count modulo 8
  // cost[i * 8 + m]: fewest bytes for data[i...] when m tokens of the
  // current group are already out, the remaining codebytes included.
  std::vector<std::uint32_t> cost((n + 1) * states);
  std::vector<std::uint16_t> choice(n * states);
  for (unsigned m = 0; m < states; ++m) cost[n * states + m] = m == 0 ? 1 : 0;

  // Per state reached after the token: the cheapest end of a short
  // reference (3 to 17 bytes) and of a long one (18 to 273).  As i falls,
  // both windows' ends fall too, since a match at i of length L means one of
  // at least L - 1 at i + 1.
  std::vector<window_min> short_ends(states), long_ends(states);

  for (std::size_t i = n; i-- > 0;) {
    const std::uint32_t longest = matches[i].length;
    assert(longest <= max_long_length && longest <= n - i);
    for (unsigned t = 0; t < states; ++t) {
      if (i + min_short_length <= n) {
        const std::size_t p = i + min_short_length;
        short_ends[t].push_left(static_cast<std::uint32_t>(p), cost[p * states + t]);
      }
      if (i + min_long_length <= n) {
        const std::size_t p = i + min_long_length;
        long_ends[t].push_left(static_cast<std::uint32_t>(p), cost[p * states + t]);
      }
      short_ends[t].drop_right_beyond(static_cast<std::uint32_t>(i + std::min(longest, max_short_length)));
      long_ends[t].drop_right_beyond(static_cast<std::uint32_t>(i + longest));
    }
    for (unsigned m = 0; m < states; ++m) {
      const unsigned t = (m + 1) % states;
      std::uint32_t best = literal_size + cost[(i + 1) * states + t];
      std::size_t best_length = 1;
      if (!short_ends[t].empty() && short_reference_size + short_ends[t].min_cost() < best) {
        best = short_reference_size + short_ends[t].min_cost();
        best_length = short_ends[t].min_position() - i;
      }
      if (!long_ends[t].empty() && long_reference_size + long_ends[t].min_cost() < best) {
        best = long_reference_size + long_ends[t].min_cost();
        best_length = long_ends[t].min_position() - i;
      }
      cost[i * states + m] = best + (m == 0 ? 1 : 0);  // a token opening a group brings its codebyte
      choice[i * states + m] = static_cast<std::uint16_t>(best_length);
    }
  }

  parse_result result{{}, header_size + cost[0]};
  unsigned m = 0;
  for (std::size_t i = 0; i < n; m = (m + 1) % states) {
    const std::uint16_t length = choice[i * states + m];
    result.tokens.push_back({length, length == 1 ? std::uint16_t{0} : matches[i].displacement});
    i += length;
  }
  return result;
}

}  // namespace vark
