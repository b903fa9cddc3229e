#include "encoder/match_finder.h"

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
// in that order, and both lie on the walk.  A node equal to the new suffix
// for 273 bytes (or up to the end of the data) is replaced by it: it could
// never give a later position a longer match than the newer node gives.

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

class match_tree {
 public:
  match_tree() {
    for (position& root : roots_) root = no_position;
  }

  // Inserts position i of data[0, size) (at least 3 bytes from its end) and
  // returns the longest match among the positions inserted before it.
  // `previous` is the match that insert gave for position i - 1: the bytes
  // one past its source match those at i for its length less one.
  match insert(const std::uint8_t* data, std::size_t size, position i, match previous) {
    const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(max_long_length, size - i));
    position& root = roots_[hash3(data + i)];
    position node = root;
    root = i;
    link* attach_below = &below(i);  // where the next node below i goes
    link* attach_above = &above(i);
    unsigned known_below = 0, known_above = 0;  // prefix shared with every node on that side
    // The root is most often the hinted node in a run or a repeat.
    unsigned known = node == i - previous.displacement - 1 && previous.length > 1
                         ? std::min<unsigned>(previous.length - 1, limit)
                         : 0;
    match best{0, 0};
    while (i - node <= reach) {
      const unsigned length = extend(data + node, data + i, known, limit);
      if (length > best.length) best = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(i - node - 1)};
      if (length == limit) {  // i takes node's place
        *attach_below = below(node);
        *attach_above = above(node);
        return best.length >= min_short_length ? best : match{0, 0};
      }
      if (data[node + length] < data[i + length]) {
        *attach_below = static_cast<link>(node);
        attach_below = &above(node);
        node = follow(above(node), i);
        known_below = length;
        known = std::min(known_below, known_above);
      } else {
        *attach_above = static_cast<link>(node);
        attach_above = &below(node);
        node = follow(below(node), i);
        known_above = length;
        known = std::min(known_below, known_above);
      }
    }
    const link none = static_cast<link>(i - reach - 1);  // too old for any later reader
    *attach_below = none;
    *attach_above = none;
    return best.length >= min_short_length ? best : match{0, 0};
  }

 private:
  link& below(position p) { return below_[static_cast<std::size_t>(p) % ring_size]; }
  link& above(position p) { return above_[static_cast<std::size_t>(p) % ring_size]; }

  position roots_[bucket_count];
  link below_[ring_size];  // root of the subtree of suffixes below the node's
  link above_[ring_size];
};

// Calls put(i, match) for every position i of data[0, size) in order.
template <class sink>
void find_all(const std::uint8_t* data, std::size_t size, sink put) {
  assert(size < out_buffer_size);
  const position last = static_cast<position>(size) - static_cast<position>(min_short_length);
  match_tree tree;
  match previous{0, 0};
  for (position i = 0; i <= last; ++i) {
    previous = tree.insert(data, size, i, previous);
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
