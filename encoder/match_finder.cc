#include "encoder/match_finder.h"

#include <algorithm>
#include <cassert>

#include "format/format.h"

// Method: sort all suffixes of the input (suffix array), note how long the
// common prefix of each pair of neighbours in that order is (LCP array), and
// walk the positions in order while keeping the set of the 4,096 previous
// positions, by their rank in the suffix order.  The suffix that shares the
// longest prefix with position i is then either the nearest rank below i's
// rank in that set or the nearest above, and the prefix they share is the
// smallest LCP between them, a range-minimum query.

namespace vark {
namespace {

using index = std::int32_t;

constexpr index alphabet_size = 256;                     // byte values, the first sort's keys
constexpr index max_ranks = index{out_buffer_size};      // inputs stay below this many bytes
constexpr index word_bits = 64;                          // ranks per word of a rank_set
constexpr index word_shift = 6;                          // log2(word_bits)
constexpr index rank_words = max_ranks / word_bits;      // 1,024 words of ranks
constexpr index summary_words = rank_words / word_bits;  // 16 words saying which are non-empty
static_assert(index{1} << word_shift == word_bits, "word_shift");

// Stable counting sort of `items` by `key` (below `classes`) into `out`.
void sort_by_rank(const std::vector<index>& items, const std::vector<index>& key, index classes,
                  std::vector<index>& count, std::vector<index>& out) {
  assert(count.size() > static_cast<std::size_t>(classes));
  std::fill(count.begin(), count.begin() + classes + 1, 0);
  for (index i : items) ++count[key[i] + 1];
  for (index c = 0; c < classes; ++c) count[c + 1] += count[c];
  for (index i : items) out[count[key[i]]++] = i;
}

// Suffix array by prefix doubling: after the round for k, `sa` is sorted by
// the first 2k bytes of each suffix and `rank` numbers those prefixes.
// O(n log n).
std::vector<index> suffix_array(const std::uint8_t* data, index n) {
  std::vector<index> sa(n), rank(n), next_rank(n), order(n);
  std::vector<index> count(std::max(n, alphabet_size) + 1);
  for (index i = 0; i < n; ++i) {
    rank[i] = data[i];
    order[i] = i;
  }
  sort_by_rank(order, rank, alphabet_size, count, sa);
  for (index k = 1;; k <<= 1) {
    // Order by the rank k bytes further on (a suffix too short to have one
    // sorts first), then stably by the suffix's own rank.
    index filled = 0;
    for (index i = std::max<index>(n - k, 0); i < n; ++i) order[filled++] = i;
    for (index i : sa)
      if (i >= k) order[filled++] = i - k;
    sort_by_rank(order, rank, std::max(n, alphabet_size), count, sa);

    next_rank[sa[0]] = 0;
    for (index r = 1; r < n; ++r) {
      const index a = sa[r - 1], b = sa[r];
      const bool same = rank[a] == rank[b] &&
                        (a + k < n ? rank[a + k] : -1) == (b + k < n ? rank[b + k] : -1);
      next_rank[b] = next_rank[a] + (same ? 0 : 1);
    }
    rank.swap(next_rank);
    if (rank[sa[n - 1]] == n - 1) break;
  }
  return sa;
}

// lcp[r] = common prefix of the suffixes at ranks r - 1 and r, capped at 273
// (Kasai's method); `rank` is the inverse of `sa`.
std::vector<std::uint16_t> lcp_array(const std::uint8_t* data, index n,
                                     const std::vector<index>& sa, const std::vector<index>& rank) {
  std::vector<std::uint16_t> lcp(n);
  index h = 0;
  for (index i = 0; i < n; ++i) {
    if (rank[i] == 0) {
      h = 0;
      continue;
    }
    const index j = sa[rank[i] - 1];
    while (i + h < n && j + h < n && data[i + h] == data[j + h]) ++h;
    lcp[rank[i]] = static_cast<std::uint16_t>(std::min<index>(h, max_long_length));
    if (h > 0) --h;
  }
  return lcp;
}

// Range minimum over the LCP array in O(1) per query.
class range_min {
 public:
  explicit range_min(std::vector<std::uint16_t> values) {
    levels_.push_back(std::move(values));
    const std::size_t n = levels_[0].size();
    for (std::size_t width = 2; width <= n; width <<= 1) {
      const std::vector<std::uint16_t>& prev = levels_.back();
      std::vector<std::uint16_t> level(n - width + 1);
      for (std::size_t i = 0; i < level.size(); ++i)
        level[i] = std::min(prev[i], prev[i + width / 2]);
      levels_.push_back(std::move(level));
    }
  }
  // Minimum of values[first, last], first <= last.
  std::uint16_t query(index first, index last) const {
    assert(0 <= first && first <= last && static_cast<std::size_t>(last) < levels_[0].size());
    const unsigned level = 31 - static_cast<unsigned>(__builtin_clz(static_cast<unsigned>(last - first + 1)));
    return std::min(levels_[level][first], levels_[level][last - (index{1} << level) + 1]);
  }

 private:
  std::vector<std::vector<std::uint16_t>> levels_;
};

// A set of ranks below max_ranks with nearest-neighbour queries: one bit
// per rank, and one bit per word of ranks that says whether it holds any.
class rank_set {
 public:
  void insert(index r) {
    assert(0 <= r && r < max_ranks);
    words_[r >> word_shift] |= bit(r % word_bits);
    summary_[r >> word_shift >> word_shift] |= bit((r >> word_shift) % word_bits);
  }
  void erase(index r) {
    assert(0 <= r && r < max_ranks);
    words_[r >> word_shift] &= ~bit(r % word_bits);
    if (words_[r >> word_shift] == 0)
      summary_[r >> word_shift >> word_shift] &= ~bit((r >> word_shift) % word_bits);
  }
  // The largest member below r, or -1.
  index before(index r) const {
    assert(0 <= r && r < max_ranks);
    const index w = r >> word_shift;
    const std::uint64_t below = words_[w] & (bit(r % word_bits) - 1);
    if (below) return (w << word_shift) + highest(below);
    const index word = word_before(w);
    return word < 0 ? -1 : (word << word_shift) + highest(words_[word]);
  }
  // The smallest member above r, or -1.
  index after(index r) const {
    assert(0 <= r && r < max_ranks);
    const index w = r >> word_shift;
    const std::uint64_t above = above_bit(words_[w], r % word_bits);
    if (above) return (w << word_shift) + lowest(above);
    const index word = word_after(w);
    return word < 0 ? -1 : (word << word_shift) + lowest(words_[word]);
  }

 private:
  static std::uint64_t bit(index i) { return std::uint64_t{1} << i; }
  static index highest(std::uint64_t x) { return 63 - __builtin_clzll(x); }
  static index lowest(std::uint64_t x) { return __builtin_ctzll(x); }
  // The bits of `word` above bit i.
  static std::uint64_t above_bit(std::uint64_t word, index i) {
    return i == word_bits - 1 ? 0 : word & ~(bit(i + 1) - 1);
  }

  index word_before(index w) const {
    std::uint64_t s = summary_[w >> word_shift] & (bit(w % word_bits) - 1);
    for (index group = w >> word_shift;; s = summary_[--group]) {
      if (s) return (group << word_shift) + highest(s);
      if (group == 0) return -1;
    }
  }
  index word_after(index w) const {
    std::uint64_t s = above_bit(summary_[w >> word_shift], w % word_bits);
    for (index group = w >> word_shift;; s = summary_[++group]) {
      if (s) return (group << word_shift) + lowest(s);
      if (group == summary_words - 1) return -1;
    }
  }

  std::uint64_t words_[rank_words] = {};
  std::uint64_t summary_[summary_words] = {};
};

}  // namespace

std::vector<match> find_longest_matches(const std::uint8_t* data, std::size_t size) {
  assert(size < out_buffer_size);
  const index n = static_cast<index>(size);
  std::vector<match> matches(size, match{0, 0});
  if (n < 2) return matches;

  const std::vector<index> sa = suffix_array(data, n);
  std::vector<index> rank(n);
  for (index r = 0; r < n; ++r) rank[sa[r]] = r;
  const range_min lcp(lcp_array(data, n, sa, rank));
  const index reach = max_displacement + 1;

  rank_set window;
  for (index i = 1; i < n; ++i) {
    window.insert(rank[i - 1]);
    if (i - 1 - reach >= 0) window.erase(rank[i - 1 - reach]);
    const index r = rank[i];
    match best{0, 0};
    const index below = window.before(r);
    if (below >= 0) {
      best = {lcp.query(below + 1, r), static_cast<std::uint16_t>(i - sa[below] - 1)};
    }
    const index above = window.after(r);
    if (above >= 0) {
      const std::uint16_t length = lcp.query(r + 1, above);
      if (length > best.length) best = {length, static_cast<std::uint16_t>(i - sa[above] - 1)};
    }
    matches[i] = best;
  }
  return matches;
}

}  // namespace vark
