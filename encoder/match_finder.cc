#include "encoder/match_finder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "format/format.h"

// Method: a binary search tree of the suffixes that start at the last 4,096
// positions, one tree per hash of their first three bytes, ordered by the
// suffixes' bytes (compared up to 273).  Each new position becomes the root
// of its tree: the search for it walks from the old root and splits the
// tree into the suffixes below and above it, which become its two subtrees.
// So every node is newer than the nodes below it, and a node too old to
// reach ends the walk with all its subtree.  The suffix that shares the
// longest prefix with the new one is its nearest neighbour below or above
// in that order, and both lie on the walk; so does the newest of the
// suffixes that share as long a prefix.  A node equal to the new suffix for
// 273 bytes (or up to the end of the data) is replaced by it: it could
// never give a later position a longer match than the newer node gives.
//
// Long runs of one byte stay out of the tree but for their last positions
// (see run_table): in a tree, the positions of a run are newer the shorter
// the rest of the run, and a walk would go along each of them.

namespace vark {
namespace {

using position = std::int32_t;

constexpr unsigned hash_bits = 12;
constexpr std::size_t bucket_count = std::size_t{1} << hash_bits;
// Links live in a ring of this many nodes: larger than the 4,097 positions
// (the reach and the new one) that a walk can meet.  A link holds its
// position modulo 65,536, read back as the latest position at or before the
// reading one with those low bits: a link is only followed from a node in
// reach, and so names a position less than 65,536 before it.
constexpr std::size_t ring_size = 8192;
static_assert(ring_size > max_displacement + 2, "ring_size");
constexpr position reach = max_displacement + 1;
constexpr position no_position = -(reach + 1);  // a root that is always too old to reach
using link = std::uint16_t;

inline position follow(link l, position now) { return now - static_cast<link>(now - l); }

inline unsigned hash3(const std::uint8_t* p) {
  const std::uint32_t v = p[0] | p[1] << 8 | p[2] << 16;
  return (v * 2654435761u) >> (32 - hash_bits);
}

// Length of the common prefix of a and b from `from` on, below `limit`.
inline unsigned extend(const std::uint8_t* a, const std::uint8_t* b, unsigned from, unsigned limit) {
  unsigned length = from;
  while (length + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + length, 8);
    std::memcpy(&y, b + length, 8);
    if (x != y) return length + static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;
    length += 8;
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// The most bytes a match at i can take.
inline unsigned limit_at(std::size_t size, position i) {
  return static_cast<unsigned>(std::min<std::size_t>(max_long_length, size - static_cast<std::size_t>(i)));
}

// The longest match found so far and its source, the nearest of the
// sources that give as many bytes.
struct best_source {
  unsigned length = 0;
  position source = 0;

  void offer(unsigned offered, position from) {
    if (offered > length || (offered == length && from > source)) length = offered, source = from;
  }
  // The match at i, or none when shorter than a reference.
  match at(position i) const {
    if (length < min_short_length) return {0, 0};
    return {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(i - source - 1)};
  }
};

class match_tree {
 public:
  match_tree() {
    for (position& root : roots_) root = no_position;
  }

  // Inserts position i of data[0, size) (at least 3 bytes from its end) and
  // returns the longest match among the positions inserted before it.
  // `previous` is the match found for position i - 1: the bytes one past its
  // source match those at i for its length less one.
  __attribute__((always_inline)) best_source insert(const std::uint8_t* data, std::size_t size, position i,
                                                    match previous) {
    const std::uint8_t* const here = data + i;
    const unsigned limit = limit_at(size, i);
    position& root = roots_[hash3(here)];
    position node = root;
    root = i;
    link* attach_below = &child(i, 0);  // where the next node below i goes
    link* attach_above = &child(i, 1);
    unsigned known_below = 0, known_above = 0;  // prefix shared with every node on that side
    // The root is most often the hinted node in a repeat.
    unsigned known = node == i - previous.displacement - 1 && previous.length > 1
                         ? std::min<unsigned>(previous.length - 1, limit)
                         : 0;
    best_source best;
    while (i - node <= reach) {
      const unsigned length = extend(data + node, here, known, limit);
      if (length > best.length) best = {length, node};
      if (length == limit) {  // i takes node's place
        *attach_below = child(node, 0);
        *attach_above = child(node, 1);
        return best;
      }
      if (data[node + length] < here[length]) {
        *attach_below = static_cast<link>(node);
        attach_below = &child(node, 1);
        node = follow(*attach_below, i);
        known_below = length;
      } else {
        *attach_above = static_cast<link>(node);
        attach_above = &child(node, 0);
        node = follow(*attach_above, i);
        known_above = length;
      }
      known = std::min(known_below, known_above);
    }
    const link none = static_cast<link>(i - reach - 1);  // too old for any later reader
    *attach_below = none;
    *attach_above = none;
    return best;
  }

  // The longest match at position i (at least 3 bytes from the end) among
  // the positions in the tree, which i does not join.
  best_source search(const std::uint8_t* data, std::size_t size, position i) const {
    const std::uint8_t* const here = data + i;
    const unsigned limit = limit_at(size, i);
    position node = roots_[hash3(here)];
    unsigned known_below = 0, known_above = 0;
    best_source best;
    while (i - node <= reach) {
      const unsigned length = extend(data + node, here, std::min(known_below, known_above), limit);
      if (length > best.length) best = {length, node};
      if (length == limit) break;
      if (data[node + length] < here[length]) {
        node = follow(child(node, 1), i);
        known_below = length;
      } else {
        node = follow(child(node, 0), i);
        known_above = length;
      }
    }
    return best;
  }

 private:
  // side 0: the root of the subtree of suffixes below the node's; 1: above.
  link& child(position p, unsigned side) { return children_[static_cast<std::size_t>(p) % ring_size][side]; }
  link child(position p, unsigned side) const { return children_[static_cast<std::size_t>(p) % ring_size][side]; }

  position roots_[bucket_count];
  link children_[ring_size][2];
};

// A run: a byte repeated at least 3 times, as far as it goes both ways.
// Where position i has r bytes of the run left (r >= 3) and a source j of
// the same byte has r_j, the two share min(r, r_j) bytes when r_j differs
// from r, and when it is r, r plus what the bytes after both runs share
// (the tail).  A run at least `long_run` bytes long keeps its positions
// with that many or more left ("inner positions") out of the tree; this
// table finds their matches.  Any other position's best source among the
// inner ones is matched or beaten, and nearer, by the run's first position
// in the tree, with long_run - 1 left, but the one just after the inner
// positions, whose nearest source is the last inner one.
constexpr position long_run = 16;

class run_table {
 public:
  run_table() {
    for (std::uint16_t& number : latest_) number = 0;
  }

  // Calls put(i, match) for the inner positions a to b - long_run of the
  // long run data[a, b), then keeps the run for later ones.  Returns the
  // match at b - long_run.
  template <class sink>
  match find_inner(const std::uint8_t* data, std::size_t size, position a, position b,
                   const match_tree& tree, sink& put) {
    const std::uint8_t byte = data[a];
    const position length = b - a;
    const unsigned tail_limit = static_cast<unsigned>(
        std::min<std::size_t>(max_long_length - min_short_length, size - static_cast<std::size_t>(b)));
    const unsigned limit_a = limit_at(size, a);
    // At a, the positions in the tree give less than long_run, and the
    // earlier long runs of the byte the rest.
    best_source best = tree.search(data, size, a);
    unsigned kept = 0;  // the runs that may beat position i - 1 after a
    for (std::uint16_t number = latest_[byte]; number != 0;) {
      const run& other = runs_[number % run_ring_size];
      const position end = other.end, start = other.start;
      if (other.number != number || end - static_cast<position>(min_short_length) < a - reach) break;
      const unsigned tail = extend(data + end, data + b, 0, tail_limit);
      offer_at_first(best, start, end, tail, a, length, limit_a);
      if (tail > 0 && end >= b - reach && !dominated(kept, end - start, tail))
        candidates_[kept++] = {static_cast<std::uint16_t>(end), static_cast<std::uint16_t>(end - start),
                               static_cast<std::uint16_t>(tail)};
      number = other.earlier;
    }
    match last = best.at(a);
    put(static_cast<std::size_t>(a), last);

    for (position i = a + 1; i <= b - long_run; ++i) {
      const position rest = b - i;
      const unsigned limit = limit_at(size, i);
      best = {std::min(static_cast<unsigned>(rest), limit), i - 1};
      if (static_cast<unsigned>(rest) < limit) {
        for (unsigned k = 0; k < kept; ++k) {
          const candidate& c = candidates_[k];
          if (c.length >= rest) best.offer(std::min(limit, static_cast<unsigned>(rest) + c.tail), c.end - rest);
        }
      }
      last = best.at(i);
      put(static_cast<std::size_t>(i), last);
    }

    ++count_;
    runs_[count_ % run_ring_size] = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
                                     latest_[byte], count_};
    latest_[byte] = count_;
    return last;
  }

 private:
  struct run {
    std::uint16_t start, end;  // data[start, end) is the run
    std::uint16_t earlier;     // number of the long run of the same byte before it, 0 for none
    std::uint16_t number;      // its number, counted from 1
  };
  // An earlier run whose position end - r gives r + tail bytes at a
  // position of the run being matched that has r bytes left, r <= length.
  struct candidate {
    std::uint16_t end, length, tail;
  };

  // Offers the best source in the earlier run data[start, end) with `tail`
  // for the first position a of a run of `length` whose limit is `limit`.
  // Its positions from `from` on are in reach, with 3 to `top` bytes left.
  static void offer_at_first(best_source& best, position start, position end, unsigned tail,
                             position a, position length, unsigned limit) {
    const position from = std::max(start, a - reach);
    const position top = end - from;
    if (limit <= static_cast<unsigned>(length)) {
      // Any position with the limit or more left gives it; the nearest has just that.
      if (top >= static_cast<position>(limit))
        best.offer(limit, end - static_cast<position>(limit));
      else
        best.offer(static_cast<unsigned>(top), from);
    } else if (top >= length) {
      best.offer(std::min(limit, static_cast<unsigned>(length) + tail), end - length);
    } else {
      best.offer(static_cast<unsigned>(top), from);
    }
  }

  // Whether a nearer kept candidate is at least as long with as long a tail.
  bool dominated(unsigned kept, position length, unsigned tail) const {
    for (unsigned k = 0; k < kept; ++k)
      if (candidates_[k].length >= length && candidates_[k].tail >= tail) return true;
    return false;
  }

  // More than the long runs that can end within reach.
  static constexpr std::size_t run_ring_size = 512;
  static_assert(run_ring_size > reach / long_run + 1, "run_ring_size");
  static_assert(out_buffer_size <= 65536, "positions and run numbers fit in 16 bits");
  run runs_[run_ring_size];
  std::uint16_t latest_[256];  // the number of the latest long run of each byte, 0 for none
  std::uint16_t count_ = 0;
  candidate candidates_[run_ring_size];
};

// Calls put(i, match) for every position i of data[0, size) in order.
template <class sink>
void find_all(const std::uint8_t* data, std::size_t size, sink put) {
  assert(size < out_buffer_size);
  const position last = static_cast<position>(size) - static_cast<position>(min_short_length);
  match_tree tree;
  run_table runs;
  match previous{0, 0};
  position run_end = 0;  // end of the latest long run met
  for (position i = 0; i <= last; ++i) {
    if (i >= run_end && data[i] == data[i + 1] && data[i] == data[i + 2]) {
      position end = i + static_cast<position>(min_short_length);
      while (static_cast<std::size_t>(end) < size && data[end] == data[i]) ++end;
      if (end - i >= long_run) {
        run_end = end;
        previous = runs.find_inner(data, size, i, end, tree, put);
        i = end - long_run;
        continue;
      }
    }
    best_source best = tree.insert(data, size, i, previous);
    if (i == run_end - long_run + 1) best.offer(long_run - 1, i - 1);  // the last inner position
    previous = best.at(i);
    put(static_cast<std::size_t>(i), previous);
  }
  for (std::size_t i = last < 0 ? 0 : static_cast<std::size_t>(last) + 1; i < size; ++i)
    put(i, match{0, 0});
}

}  // namespace

std::vector<match> find_longest_matches(const std::uint8_t* data, std::size_t size) {
  std::vector<match> matches(size);
  find_all(data, size, [&](std::size_t i, match m) { matches[i] = m; });
  return matches;
}

void find_longest_matches(const std::uint8_t* data, std::size_t size, std::uint32_t* words) {
  find_all(data, size, [&](std::size_t i, match m) { words[i] = pack_match(m.length, m.displacement); });
}

}  // namespace vark
