#include "encoder/match_finder.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "format/format.h"

// Method: matches of 4 bytes or more come from a binary search tree of the
// suffixes that start at the last 4,096 positions, one tree per hash of
// their first four bytes (so a tree seldom holds suffixes that share only
// three bytes with the new one), ordered by the suffixes' bytes (compared up
// to 273).  Each new position becomes the root of its tree: the search for
// it walks from the old root and splits the tree into the suffixes below
// and above it, which become its two subtrees.
// So every node is newer than the nodes below it, and a node too old to
// reach ends the walk with all its subtree.  The suffix that shares the
// longest prefix with the new one is its nearest neighbour below or above
// in that order, and both lie on the walk; so does the newest of the
// suffixes that share as long a prefix.  A node equal to the new suffix for
// 273 bytes (or up to the end of the data) is replaced by it: it could
// never give a later position a longer match than the newer node gives.
//
// Matches of exactly 3 bytes come from a chain of the positions with each
// hash of their first three bytes, newest first: the first in the chain
// whose three bytes are the same is the nearest such source.
//
// Long runs of one byte, or of two bytes in turn, stay out of the trees and
// chains but for their last positions (see run_table): in a tree, the
// positions of a run are newer the shorter the rest of the run, and a walk
// would go along each of them.  Longer repeats of a period up to 273 (a
// fill of 4-byte pixels) have one match all through, and only their last
// period joins the index (see pass_repeat).

namespace vark {
namespace {

using position = std::int32_t;

// Trees and chains, one per hash: from 2^min_hash_bits to 2^max_hash_bits,
// sixteen to thirty-two per position of data up to 8 KiB, then the most,
// so that clearing them costs in proportion to small data.  Few keys share
// one: on new data a walk that meets another key's suffixes, and a chain's
// head that holds another key's position, cost more than clearing a table
// twice as large (taking new pieces of data at every call, half as many
// took text, code and a font 2 to 4 % longer at every size, noise 10 %
// longer; twice as many again: 1 to 3 % less gain than this).  Bytes of short
// repeats, whose positions stay out of the index, do not count (see
// repeating_bytes): where most of the data is such (pixels of one colour,
// zeros), clearing tables for it cost more than the rest of the finding.
constexpr unsigned min_hash_bits = 6;
constexpr unsigned max_hash_bits = 17;
constexpr std::size_t hashes_per_position = 16;
// Links live in a ring of this many nodes: larger than the 4,097 positions
// (the reach and the new one) that a walk can meet.  A link holds its
// position modulo 65,536, read back as the latest position at or before the
// reading one with those low bits: a link is only followed from a node in
// reach, and names a position at most a reach before it was stored (see
// passed_on), so less than 65,536 before the reader.
constexpr std::size_t ring_size = 8192;
static_assert(ring_size > max_displacement + 2, "ring_size");
constexpr position reach = max_displacement + 1;
// A root that is always too old to reach, made of four equal bytes so that
// a table of them is filled as plain memory (noise at 4 KiB packed 7 %
// faster, a font 2 %).
constexpr position no_position = static_cast<position>(0x80808080u);
static_assert(no_position < -reach && std::int64_t{out_buffer_size} - no_position <= INT32_MAX,
              "no position is in reach, and a distance to it fits");
using link = std::uint16_t;
inline position follow(link l, position now) { return now - static_cast<link>(now - l); }
// The link that a node passes on to position i when i takes its place: the
// same while it names a position in reach of i, else one that names a
// position just out of reach of i.  So every link stored names a position at
// most a reach before the time it is stored, and no reader meets one that
// its 16 bits name wrongly: a link kept as it was through a long repeat
// (each position taking the place of the one a period back) would come to
// name a position of its own, the walk then following the links of another
// tree.
inline link passed_on(link l, position i) {
  return i - follow(l, i) <= reach ? l : static_cast<link>(i - reach - 1);
}

// The hash bits for data of `size` bytes; never fewer for more data, so
// that a state sized for `size` bytes has room for the tables of fewer.
inline unsigned hash_bits_for(std::size_t size) {
  unsigned bits = min_hash_bits;
  while (bits < max_hash_bits && (std::size_t{1} << bits) < hashes_per_position * size) ++bits;
  return bits;
}

// The first bytes at p as a number, the first in the low bits: three, and
// four for a position at least 4 bytes from the end.
inline std::uint32_t three_at(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16; }
inline std::uint32_t four_at(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A hash of `bits` bits of the key of three or four bytes: the top of the
// product, `shift` being 32 - bits.
inline unsigned hash_of(std::uint32_t key, unsigned shift) { return (key * 2654435761u) >> shift; }

// The bytes a tree's hash reads.
constexpr std::size_t tree_key_size = 4;

// Bytes that one turn of extend below compares.
#ifdef __SSE2__
constexpr unsigned extend_step = 16;
#else
constexpr unsigned extend_step = 8;
#endif

// Length of the common prefix of a and b from `from` on, below `limit`.
// 16 bytes at a time where SSE2 has them: on new data, text and code
// packed 2 to 5 % faster so (fewer prefixes of 8 to 15 bytes take a second
// turn, which is a misprediction), locale tables 4 to 6 % slower (their
// prefixes are short, and the comparison is longer on a walk's path).
inline unsigned extend(const std::uint8_t* a, const std::uint8_t* b, unsigned from, unsigned limit) {
  unsigned length = from;
#ifdef __SSE2__
  while (length + extend_step <= limit) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + length));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + length));
    const unsigned differ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xffffu;
    if (differ != 0) return length + static_cast<unsigned>(__builtin_ctz(differ));
    length += extend_step;
  }
#endif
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
  // A tree for each of the 2^bits entries of roots, which it sets to none.
  match_tree(position* roots, unsigned bits) : roots_(roots), shift_(32 - bits) {
    std::fill(roots, roots + (std::size_t{1} << bits), no_position);
  }

  // Inserts position i of data[0, size) (at least 4 bytes from its end),
  // whose first four bytes are `key` (four_at), and returns the longest
  // match among the positions inserted before it when that is 4 bytes or
  // more.  `previous` is the match found for position i - 1: the bytes one
  // past its source match those at i for its length less one.
  __attribute__((always_inline)) best_source insert(const std::uint8_t* data, std::size_t size, position i,
                                                    match previous, std::uint32_t key) {
    const std::uint8_t* const here = data + i;
    const unsigned limit = limit_at(size, i);
    position& root = roots_[hash_of(key, shift_)];
    position node = root;
    root = i;
    link* attach_below = &child(i, 0);  // where the next node below i goes
    link* attach_above = &child(i, 1);
    unsigned known_below = 0, known_above = 0;  // prefix shared with every node on that side
    // The root is most often the hinted node in a repeat.  A hint shorter
    // than one turn of extend saves nothing, and a walk that waits to know
    // whether it holds starts only once the walk before has ended: only a
    // long match's hint counts, behind a branch that most data does not take
    // (on new pieces text, code and the font packed 1.3 to 3.4 % faster,
    // zoneinfo and zeros 0.5 to 2 %, than with every match's hint).
    unsigned known = 0;
    if (__builtin_expect(previous.length > extend_step, 0) && node == i - previous.displacement - 1)
      known = std::min<unsigned>(previous.length - 1, limit);
    best_source best;
    while (i - node <= reach) {
      const unsigned length = extend(data + node, here, known, limit);
      // Without a branch: whether a node on the walk is the best so far
      // follows the data (licences and Shift-JIS packed 2 to 4 % faster).
      const bool better = length > best.length;
      best.source = better ? node : best.source;
      best.length = better ? length : best.length;
      if (length == limit) {  // i takes node's place
        *attach_below = passed_on(child(node, 0), i);
        *attach_above = passed_on(child(node, 1), i);
        return best;
      }
#ifdef __wasm__
      // A branch: WebAssembly's selects cost a browser more than the
      // mispredictions (Chromium: zoneinfo 21-23 % faster, terminfo 4-5 %,
      // text and code 1-5 % slower).
      if (data[node + length] < here[length]) {
        *attach_below = static_cast<link>(node);
        attach_below = &child(node, 1);
        known_below = length;
        node = follow(*attach_below, i);
      } else {
        *attach_above = static_cast<link>(node);
        attach_above = &child(node, 0);
        known_above = length;
        node = follow(*attach_above, i);
      }
#else
      // Without branches: which way the walk goes is a coin toss in most data.
      const bool below = data[node + length] < here[length];
      link* const slot = &child(node, below ? 1 : 0);
      *(below ? attach_below : attach_above) = static_cast<link>(node);
      attach_below = below ? slot : attach_below;
      attach_above = below ? attach_above : slot;
      known_below = below ? length : known_below;
      known_above = below ? known_above : length;
      node = follow(*slot, i);
#endif
      known = std::min(known_below, known_above);
    }
    const link none = static_cast<link>(i - reach - 1);  // too old for any later reader
    *attach_below = none;
    *attach_above = none;
    return best;
  }

  // The longest match at position i (at least 4 bytes from the end) among
  // the positions in the tree, which i does not join, when that is 4 bytes
  // or more.
  best_source search(const std::uint8_t* data, std::size_t size, position i) const {
    const std::uint8_t* const here = data + i;
    const unsigned limit = limit_at(size, i);
    position node = roots_[hash_of(four_at(here), shift_)];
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

 public:
  // Fetches the root for `key` into the cache.
  void prefetch(std::uint32_t key) const { __builtin_prefetch(&roots_[hash_of(key, shift_)]); }

 private:
  // side 0: the root of the subtree of suffixes below the node's; 1: above.
  link& child(position p, unsigned side) { return children_[static_cast<std::size_t>(p) % ring_size][side]; }
  link child(position p, unsigned side) const { return children_[static_cast<std::size_t>(p) % ring_size][side]; }

  position* roots_;
  unsigned shift_;
  link children_[ring_size][2];
};

// The positions with each hash of their first three bytes, newest first.
class triple_chain {
 public:
  // A chain for each of the 2^bits entries of heads, which it sets to none.
  triple_chain(std::uint16_t* heads, unsigned bits) : heads_(heads), shift_(32 - bits) {
    std::fill(heads, heads + (std::size_t{1} << bits), std::uint16_t{0});
  }

  // With `look`, the nearest position in the chain within reach of i
  // whose first three bytes are those at i, `key` (three_at), which gives
  // a match of 3, or none; without, none.  Then adds i, a position of the
  // data at least 3 bytes from its end.
  template <bool look>
  __attribute__((always_inline)) best_source nearest_then_add(const std::uint8_t* data, position i,
                                                              std::uint32_t key) {
    std::uint16_t& head_entry = heads_[hash_of(key, shift_)];
    const position head = head_of(head_entry);
    best_source found;
    if (look) found = nearest_from(data, key, i, head);
    earlier_[static_cast<std::size_t>(i) % ring_size] = static_cast<link>(i - head <= reach ? head : i - reach - 1);
    head_entry = static_cast<std::uint16_t>(i + 1);
    return found;
  }

  // The same without adding i.
  best_source nearest(const std::uint8_t* data, position i) const {
    const std::uint32_t key = three_at(data + i);
    return nearest_from(data, key, i, head_of(heads_[hash_of(key, shift_)]));
  }

 public:
  // Fetches the head for `key` into the cache.
  void prefetch(std::uint32_t key) const { __builtin_prefetch(&heads_[hash_of(key, shift_)]); }

 private:
  // A head entry holds its position plus one (positions stay below 65,535),
  // 0 for none, read as a position too old to reach.
  static position head_of(std::uint16_t entry) {
    return static_cast<position>(entry) - 1 - (entry == 0 ? reach : 0);
  }

  // The first three bytes at p, read as four: for an earlier position,
  // which lies at least 4 bytes from the end.
  static std::uint32_t triple_before(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v & 0xffffff;
  }

  // The search from the head j for the key at i: most often the head is
  // too old, or it has the same three bytes, so that step has no branch of
  // its own.
  best_source nearest_from(const std::uint8_t* data, std::uint32_t key, position i, position j) const {
    const bool in_reach = i - j <= reach;
    const bool same = three_at(data + (in_reach ? j : i)) == key;
    if (in_reach && !same) return further(data, key, i, j);
    return {in_reach ? 3u : 0u, in_reach ? j : 0};
  }

  // The rest of the chain after its head j, which is in reach.
  best_source further(const std::uint8_t* data, std::uint32_t key, position i, position j) const {
    for (j = follow(earlier_[static_cast<std::size_t>(j) % ring_size], j); i - j <= reach;
         j = follow(earlier_[static_cast<std::size_t>(j) % ring_size], j))
      if (triple_before(data + j) == key) return {3, j};
    return {};
  }

  std::uint16_t* heads_;
  unsigned shift_;
  link earlier_[ring_size];  // the position before each in its chain
};

// Every position before the one being matched but those a run keeps out:
// the tree for matches of 4 bytes or more, the chain for those of 3.
class match_index {
 public:
  // Over tables of 2^bits roots and as many heads.
  match_index(position* roots, std::uint16_t* heads, unsigned bits)
      : tree_(roots, bits), triples_(heads, bits), fetch_ahead_(bits >= fetch_ahead_bits) {}

  // Adds position i of data[0, size) (at least 3 bytes from its end) and
  // returns the longest match among the positions added before it.
  // `previous` is the match found for position i - 1.
  // A match of 4 bytes or more makes the chain's search needless.
  __attribute__((always_inline)) best_source add(const std::uint8_t* data, std::size_t size, position i,
                                                 match previous) {
    if (static_cast<std::size_t>(i) + tree_key_size > size)
      return triples_.nearest_then_add<true>(data, i, three_at(data + i));
    const std::uint32_t four = four_at(data + i);
    if (fetch_ahead_ && static_cast<std::size_t>(i) + fetch_distance + tree_key_size <= size) {
      const std::uint32_t ahead = four_at(data + i + fetch_distance);
      tree_.prefetch(ahead);
      triples_.prefetch(ahead & 0xffffff);
    }
    const best_source best = tree_.insert(data, size, i, previous, four);
    if (best.length > min_short_length) {
      triples_.nearest_then_add<false>(data, i, four & 0xffffff);
      return best;
    }
    return triples_.nearest_then_add<true>(data, i, four & 0xffffff);
  }

  // The longest match at position i (at least 3 bytes from the end) among
  // the positions added, which i does not join.
  best_source search(const std::uint8_t* data, std::size_t size, position i) const {
    best_source best;
    if (static_cast<std::size_t>(i) + tree_key_size <= size) best = tree_.search(data, size, i);
    return best.length > min_short_length ? best : triples_.nearest(data, i);
  }

 private:
  // The tables of the largest inputs fill more than the second-level cache:
  // the root and head a few positions ahead are fetched early.  Smaller
  // ones stay in it, and there the fetches cost more than they save.
  static constexpr unsigned fetch_ahead_bits = 16;
  static constexpr position fetch_distance = 4;

  match_tree tree_;
  triple_chain triples_;
  bool fetch_ahead_;
};

// A run: a stretch of period 1 (one byte repeated) or 2 (two different
// bytes in turn), at least long_run<period> bytes long and as long as it
// goes both ways.  Where position i has r bytes of its stretch left and a
// source j starting with the same `period` bytes has r_j, the two share
// min(r, r_j) bytes when r_j differs from r, and when it is r, r plus what
// the bytes after both stretches share (the tail).  A run keeps its
// positions with at least long_run<period> bytes left ("inner positions")
// out of the index; this table finds their matches.  Inside a run,
// position i - period gives r, the most any source gives but one with r
// left and a tail; so only the first `period` positions weigh the earlier
// runs in reach.  Any other position's best source among the inner ones is
// matched or beaten, and nearer, by a position of the same run in the
// index (it keeps, for either phase, one with long_run<period> - 1 or - 2
// left), but for the first `period` positions after a run's inner ones,
// whose nearest source is an inner one, and for the first position of a
// stretch of period 2 one byte short of a run, whose phase may have
// long_run<2> left in a run.
// The shorter the runs the table takes, the fewer positions go into the
// trees, where those of short stretches make long walks: from 4 and 6
// bytes on instead of 16 for both, terminfo took 0.80 to 0.85 of the time,
// zoneinfo 0.70 to 0.73, UTF-16 text 0.81 to 0.88, locale tables 0.35 to
// 0.96; text, code and fonts 0.95 to 1.0, PNG pixels at 64 KiB 1.06.  From
// 3 bytes on for one byte, x86 code and pixels were 5 to 27 % slower.
template <position period>
constexpr position long_run = period == 1 ? 4 : 6;
// The stretch of period 2 one short of a run must be one that
// stretch_may_start sees, which reads 5 bytes for it.
static_assert(long_run<2> - 1 >= 5, "long_run");

template <position period>
class run_table {
 public:
  run_table() {
    for (std::uint16_t& number : latest_) number = 0;
    for (std::uint16_t& number : latest_alike_) number = 0;
  }

  // Whether a run of this period would start at i, given data[i, i + 5).
  static bool starts_at(const std::uint8_t* p) {
    if (period == 1) return p[0] == p[1] && p[1] == p[2];
    return p[0] != p[1] && p[2] == p[0] && p[3] == p[1] && p[4] == p[2];
  }

  // Calls put(i, match) for the inner positions a to b - long_run<period>
  // of the run data[a, b), then keeps the run for later ones.  Returns the
  // match at b - long_run<period>.
  template <class sink>
  match find_inner(const std::uint8_t* data, std::size_t size, position a, position b,
                   const match_index& index, sink& put) {
    unsigned kept = 0;  // the runs that may beat position i - period after the first
    match last{0, 0};
    // From the first `period` positions on, those with a long reference's
    // most bytes left all take that many from `period` bytes back.
    const position longest_to = b - static_cast<position>(max_long_length);
    const match longest{static_cast<std::uint16_t>(max_long_length), static_cast<std::uint16_t>(period - 1)};
    for (position i = a; i <= b - long_run<period>; ++i) {
      if (i == a + period && i <= longest_to) {
        for (; i <= longest_to; ++i) put(static_cast<std::size_t>(i), longest);
        last = longest;
        if (i > b - long_run<period>) break;
      }
      const position rest = b - i;
      const unsigned limit = limit_at(size, i);
      best_source best;
      if (i < a + period) {
        best = index.search(data, size, i);
        // Runs are kept for the later positions, when there are any.
        const bool later = b - long_run<period> >= a + period;
        offer_earlier(data, size, i, b, best, i == a && later ? &kept : nullptr);
      } else {
        best = {std::min(static_cast<unsigned>(rest), limit), i - period};
        if (static_cast<unsigned>(rest) < limit) {
          for (unsigned k = 0; k < kept; ++k) {
            const candidate& c = candidates_[k];
            if (c.length >= rest) best.offer(std::min(limit, static_cast<unsigned>(rest) + c.tail), c.end - rest);
          }
        }
      }
      last = best.at(i);
      put(static_cast<std::size_t>(i), last);
    }

    keep(data, size, a, b);
    return last;
  }

  // Offers to `best` the nearest source of the longest match at i, with
  // b - i bytes of its stretch left, among the earlier runs in reach.  With
  // `kept`, keeps the runs that may beat position i - period at the later
  // positions of the stretch.
  // A run whose bytes after it differ from those after b shares no tail
  // with i's stretch: what it gives depends only on how many bytes its
  // positions that start as i does have left.  Of those runs only the
  // nearest that have more than every nearer one count, found along the
  // `longer` links; then the runs whose last bytes and next byte are as
  // at b, each in full.  So a walk meets few runs even where short runs
  // of one byte are dense.
  void offer_earlier(const std::uint8_t* data, std::size_t size, position i, position b,
                     best_source& best, unsigned* kept) {
    const position most = std::min(b - i, static_cast<position>(limit_at(size, i)));
    std::uint16_t number = nearest_of_same_bytes(data, latest_[key(data + i)], i);
    if (number != 0 && runs_[number % run_ring_size].end > i)  // the run of i itself
      number = runs_[number % run_ring_size].same_before;
    while (number != 0) {
      const run& other = runs_[number % run_ring_size];
      if (!in_reach(other, number, i)) break;
      if (weigh_run(data, size, i, b, other, false, best, nullptr) >= most) break;
      number = other.longer[data[other.start] == data[i] ? 0 : 1];
    }
    if (static_cast<std::size_t>(b) == size) return;  // no tail anywhere
    for (number = latest_alike_[alike_key(data + b)]; number != 0;) {
      const run& other = runs_[number % run_ring_size];
      if (!in_reach(other, number, i)) break;
      number = other.earlier_alike;
      if (std::memcmp(data + other.end - period, data + b - period, period + 1) == 0)
        weigh_run(data, size, i, b, other, true, best, kept);
    }
  }

 private:
  struct run {
    std::uint16_t start, end;  // data[start, end) is the run
    std::uint16_t number;      // its number, counted from 1
    // Numbers of earlier runs, 0 for none: the one before it with the same
    // key; the one before it of the same bytes; for positions that start
    // with data[start] (0) or with the other byte (1), the nearest before
    // it of the same bytes whose such positions have more bytes left than
    // its own; the one before it whose last bytes and next byte have the
    // same alike_key.
    std::uint16_t earlier, same_before, longer[2], earlier_alike;
  };

  // Whether `other`, read from the ring as run `number`, is that run and
  // may still give position i 3 bytes.
  static bool in_reach(const run& other, std::uint16_t number, position i) {
    return other.number == number && other.end - static_cast<position>(min_short_length) >= i - reach;
  }

  // Whether the run `other` repeats the bytes at p.
  static bool repeats_bytes_at(const std::uint8_t* data, const run& other, const std::uint8_t* p) {
    const std::uint8_t first = data[other.start], second = data[other.start + period - 1];
    return (first == p[0] && second == p[period - 1]) || (first == p[period - 1] && second == p[0]);
  }

  // The first run from `number` on along the `earlier` links (the runs of
  // one key, newest first) that repeats the bytes at i and may still give
  // i 3 bytes, or 0.
  std::uint16_t nearest_of_same_bytes(const std::uint8_t* data, std::uint16_t number, position i) const {
    while (number != 0) {
      const run& other = runs_[number % run_ring_size];
      if (!in_reach(other, number, i)) return 0;
      if (repeats_bytes_at(data, other, data + i)) return number;
      number = other.earlier;
    }
    return 0;
  }

  // Offers to `best` the nearest source of the longest match at i, with
  // b - i bytes of its stretch left, in the earlier run `other`: with
  // `tails`, counting what the bytes after both share, else up to the end
  // of either stretch.  With `kept`, keeps `other` when it may beat
  // position i - period at the later positions of the stretch.  Returns
  // how many bytes its first position in reach that starts as i does has
  // left, 0 when none does.
  position weigh_run(const std::uint8_t* data, std::size_t size, position i, position b, const run& other,
                     bool tails, best_source& best, unsigned* kept) {
    const position rest = b - i;
    const unsigned limit = limit_at(size, i);
    const position end = other.end, start = other.start;
    if (end > i) return 0;  // the run of i itself
    // Its first position that starts as i does, then the first in reach.
    position from = start;
    while (from < start + period && (data[from] != data[i] || data[from + period - 1] != data[i + period - 1]))
      ++from;
    if (from == start + period) return 0;  // another pair of bytes with the same key
    if (from < i - reach) from += (i - reach - from + period - 1) / period * period;
    const position top = end - from;  // the most left at such a position
    if (top < static_cast<position>(min_short_length)) return top;
    const bool ends_alike = data[end - 1] == data[b - 1] && data[end - period] == data[b - period];
    const unsigned tail_limit = static_cast<unsigned>(
        std::min<std::size_t>(max_long_length - min_short_length, size - static_cast<std::size_t>(b)));
    unsigned tail = 0;
    if (tails && ends_alike) tail = extend(data + end, data + b, 0, tail_limit);
    if (limit <= static_cast<unsigned>(rest)) {
      // Any position with the limit or more left gives it; the nearest has just that, or one more.
      const position enough = static_cast<position>(limit) + (top - static_cast<position>(limit)) % period;
      if (top >= enough && static_cast<position>(limit) <= top)
        best.offer(limit, end - enough);
      else
        best.offer(static_cast<unsigned>(top), from);
    } else if (top >= rest) {
      const position at_least = rest + (top - rest) % period;  // the fewest left, from rest on
      if (at_least == rest)
        best.offer(std::min(limit, static_cast<unsigned>(rest) + tail), end - rest);
      else
        best.offer(static_cast<unsigned>(rest), end - at_least);
    } else {
      best.offer(static_cast<unsigned>(top), from);
    }
    // Later positions have at most rest - period left: a run longer than
    // that gives them no more than one of that length.
    const position useful = std::min(end - start, rest - period);
    if (kept && tail > 0 && end >= b - reach && !dominated(*kept, useful, tail))
      candidates_[(*kept)++] = {static_cast<std::uint16_t>(end), static_cast<std::uint16_t>(useful),
                                static_cast<std::uint16_t>(tail)};
    return top;
  }

  // Adds the run data[a, b) to the table, with its links.
  void keep(const std::uint8_t* data, std::size_t size, position a, position b) {
    ++count_;
    run& added = runs_[count_ % run_ring_size];
    std::uint16_t& latest = latest_[key(data + a)];
    added = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b), count_, latest, 0, {0, 0}, 0};
    latest = count_;
    added.same_before = nearest_of_same_bytes(data, added.earlier, a);
    for (unsigned side = 0; side < period; ++side) {
      // Runs whose positions that start with this byte have no more left
      // lie further back, so they never give more than this one does
      // without a tail: the link passes over them.
      const std::uint8_t first = data[a + side];
      const position left = b - a - static_cast<position>(side);
      std::uint16_t number = added.same_before;
      while (number != 0) {
        const run& other = runs_[number % run_ring_size];
        if (!in_reach(other, number, a)) {
          number = 0;
        } else {
          const unsigned other_side = data[other.start] == first ? 0 : 1;
          if (other.end - other.start - static_cast<position>(other_side) > left) break;
          number = other.longer[other_side];
        }
      }
      added.longer[side] = number;
    }
    if (static_cast<std::size_t>(b) < size) {
      std::uint16_t& latest_alike = latest_alike_[alike_key(data + b)];
      added.earlier_alike = latest_alike;
      latest_alike = count_;
    }
  }

  // An earlier run whose position end - r gives r + tail bytes at a
  // position of the run being matched that has r bytes left, r <= length.
  struct candidate {
    std::uint16_t end, length, tail;
  };

  // Runs of the same bytes share a key, whatever their phase.
  static unsigned key(const std::uint8_t* p) {
    if (period == 1) return p[0];
    const unsigned low = std::min(p[0], p[1]), high = std::max(p[0], p[1]);
    return (low << 8 | high) * 0x9e3779b1u >> (32 - pair_key_bits);
  }

  // Runs whose last `period` bytes and next byte are the same mostly share
  // a key; p is the end of the run.
  static unsigned alike_key(const std::uint8_t* p) {
    std::uint32_t bytes = p[0];
    for (position k = 1; k <= period; ++k) bytes = bytes << 8 | p[-k];
    return bytes * 0x9e3779b1u >> (32 - alike_bits);
  }

  // Whether a nearer kept candidate is at least as long with as long a tail.
  bool dominated(unsigned kept, position length, unsigned tail) const {
    for (unsigned k = 0; k < kept; ++k)
      if (candidates_[k].length >= length && candidates_[k].tail >= tail) return true;
    return false;
  }

  // More than the runs that can end within reach.
  static constexpr std::size_t run_ring_size = period == 1 ? 2048 : 1024;
  static_assert(run_ring_size > reach / long_run<period> + 1, "run_ring_size");
  static_assert(out_buffer_size / long_run<period> < 65536, "run numbers fit in 16 bits");
  static_assert(out_buffer_size <= 65536, "positions and run numbers fit in 16 bits");
  static constexpr unsigned pair_key_bits = 10;
  static constexpr unsigned alike_bits = 9;
  run runs_[run_ring_size];
  std::uint16_t latest_[period == 1 ? 256 : std::size_t{1} << pair_key_bits];  // the latest run of each key
  std::uint16_t latest_alike_[std::size_t{1} << alike_bits];                   // the same by alike_key
  std::uint16_t count_ = 0;
  candidate candidates_[run_ring_size];
};

// Where a stretch of one period starts, its end.
inline position stretch_end(const std::uint8_t* data, std::size_t size, position i, position period) {
  position end = i + 3 + (period - 1) * 2;
  const position last = static_cast<position>(size);
  if (end >= last) return last;
  return end + static_cast<position>(extend(data + end, data + end - period, 0, static_cast<unsigned>(last - end)));
}

// Which positions may share their first three bytes with another within
// reach, before or after: one bit a position, set for both positions of
// each pair in a table of the latest position with each hash of three
// bytes that lie within reach of each other.  Two positions within reach
// with the same three bytes are both marked: the positions with their hash
// between them lie less than a reach apart in turn.  A position left
// unmarked has no match and is no source of one, so it need not join the
// index.  The table has 2^bits entries, as many as a tree's roots and a
// chain's heads take (which clear their memory after).  Does nothing and
// returns false when the first `sample` positions repeat too often for the
// marks to pay for themselves (as in most data but noise or packed data).
constexpr position sample = 256;
constexpr position sample_repeats = 8;  // the most repeats of three bytes in it that still pay

// Whether the first `sample` positions of data[0, end + 2) have few enough
// repeats of their first three bytes (those a small table of the latest of
// each hash sees) for mark_repeating to pay.
bool seldom_repeats(const std::uint8_t* data, position end) {
  if (end < 4 * sample) return false;
  constexpr unsigned bits = 10;
  std::uint32_t latest[1u << bits] = {};  // the three bytes plus 1
  position repeats = 0;
  for (position i = 0; i < sample; ++i) {
    const std::uint32_t key = three_at(data + i);
    std::uint32_t& entry = latest[hash_of(key, 32 - bits)];
    if (entry == key + 1 && ++repeats > sample_repeats) return false;
    entry = key + 1;
  }
  return true;
}

// Bytes of the marks of data of `size` bytes: one bit a position, and
// whole words of 64 to read them by.
inline std::size_t mark_bytes(std::size_t size) { return (size / 64 + 1) * 8; }

bool mark_repeating(const std::uint8_t* data, std::size_t size, std::uint16_t* table, unsigned bits,
                    std::uint8_t* marks) {
  const position end = static_cast<position>(size) - static_cast<position>(min_short_length) + 1;
  if (!seldom_repeats(data, end)) return false;
  std::fill(table, table + (std::size_t{1} << bits), std::uint16_t{0});
  std::fill(marks, marks + mark_bytes(size), std::uint8_t{0});
  const unsigned shift = 32 - bits;
  std::uint32_t key = three_at(data) << 8;  // the bytes at i, once shifted down
  for (position i = 0; i < end; ++i) {
    key = key >> 8 | static_cast<std::uint32_t>(data[i + 2]) << 16;
    std::uint16_t& latest = table[hash_of(key, shift)];
    const position stored = latest;  // the latest position with the hash plus 1, 0 for none
    const position j = stored - 1;
    latest = static_cast<std::uint16_t>(i + 1);
    // One branch, seldom taken: as two, the first (an entry in use) would
    // be a coin toss in larger data (16 KiB of noise 11 % slower).
    if ((stored != 0) & (i - j <= reach)) {
      marks[i >> 3] = static_cast<std::uint8_t>(marks[i >> 3] | 1u << (i & 7));
      marks[j >> 3] = static_cast<std::uint8_t>(marks[j >> 3] | 1u << (j & 7));
    }
  }
  return true;
}
inline bool marked(const std::uint8_t* marks, position i) { return (marks[i >> 3] >> (i & 7) & 1) != 0; }

// How many positions of data of `size` bytes are marked.
inline std::size_t marked_count(const std::uint8_t* marks, std::size_t size) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < mark_bytes(size); k += 8) {
    std::uint64_t bits;
    std::memcpy(&bits, marks + k, sizeof bits);
    count += static_cast<std::size_t>(__builtin_popcountll(bits));
  }
  return count;
}

// The first marked position from i up to `end` (at most the data's size),
// or `end` when there is none: a word of 64 marks at a time, the first
// without the marks before i, so that no branch follows single marks
// (noise at 4 and 16 KiB packed 7 to 11 % faster).
inline position next_marked(const std::uint8_t* marks, position i, position end) {
  position base = i & ~position{63};
  std::uint64_t bits;
  std::memcpy(&bits, marks + (base >> 3), sizeof bits);
  bits &= ~std::uint64_t{0} << (i & 63);
  while (bits == 0) {
    base += 64;
    if (base >= end) return end;
    std::memcpy(&bits, marks + (base >> 3), sizeof bits);
  }
  return std::min(end, base + static_cast<position>(__builtin_ctzll(bits)));
}

// About how many bytes of data[0, size) lie in repeats of a period of 8
// bytes or less (runs, pixels of one colour), whose positions mostly stay
// out of the index (see run_table and pass_repeat), so that its tables
// need no room for them: 64 for each 64 bytes whose first 8 the next 8
// repeat.  A sample: reading every word took longer than the clearing it
// saved on 64 KiB of zeros.
std::size_t repeating_bytes(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t step = 64;
  std::size_t count = 0;
  for (std::size_t i = 0; i + 16 <= size; i += step) {
    std::uint64_t word, next;
    std::memcpy(&word, data + i, 8);
    std::memcpy(&next, data + i + 8, 8);
    count += word == next ? step : 0;
  }
  return std::min(count, size);
}

// Everything the finder keeps besides the matches: this, then its 2^bits
// roots and as many heads, then one bit a position for mark_repeating.
struct finder_state {
  explicit finder_state(unsigned bits)
      : index(reinterpret_cast<position*>(this + 1),
              reinterpret_cast<std::uint16_t*>(reinterpret_cast<position*>(this + 1) + (std::size_t{1} << bits)),
              bits) {}

  // The bytes of a state and its tables for data of `size` bytes.
  static std::size_t bytes_for(std::size_t size) {
    const std::size_t buckets = std::size_t{1} << hash_bits_for(size);
    return sizeof(finder_state) + buckets * (sizeof(position) + sizeof(std::uint16_t)) + mark_bytes(size);
  }

  // Sets up a state in `memory` for data of `size` bytes, with the marks of
  // mark_repeating when they pay: `marks` is null when they do not.
  static finder_state* start(void* memory, const std::uint8_t* data, std::size_t size,
                             const std::uint8_t*& marks) {
    const unsigned bits = hash_bits_for(size - repeating_bytes(data, size));
    assert(bits <= hash_bits_for(size));
    unsigned char* const tables = static_cast<unsigned char*>(memory) + sizeof(finder_state);
    std::uint8_t* const bits_at = tables + (std::size_t{1} << bits) * (sizeof(position) + sizeof(std::uint16_t));
    // The roots' memory holds twice as many 2-byte entries: fewer hashes shared.
    const bool pays = mark_repeating(data, size, reinterpret_cast<std::uint16_t*>(tables), bits + 1, bits_at);
    marks = pays ? bits_at : nullptr;
    // With marks, little but the marked positions joins the index: its
    // tables are sized to them, and so cost less to clear.
    return new (memory) finder_state(pays ? std::min(bits, hash_bits_for(marked_count(bits_at, size))) : bits);
  }

  match_index index;
  run_table<1> ones;
  run_table<2> twos;
};
static_assert(sizeof(finder_state) % alignof(position) == 0, "tables follow the state");

// Whether a stretch may start at position i of data[0, size) (at least 3
// bytes from its end): one byte three times from one_end on, or, where the
// first two differ, two bytes in turn for five from pair_end - 1 on (a
// stretch of period 2 may start on the last byte of the one before).
__attribute__((always_inline)) inline bool stretch_may_start(const std::uint8_t* data, std::size_t size,
                                                             position i, position one_end, position pair_end) {
  const std::uint8_t* const p = data + i;
  return p[0] == p[1] ? p[1] == p[2] && i >= one_end
                      : p[2] == p[0] && i + 1 >= pair_end && static_cast<std::size_t>(i) + 4 < size &&
                            p[3] == p[1] && p[4] == p[2];
}

// A repeat: where position i - 1 takes a long reference's most bytes from
// `distance` bytes back, with distance <= 273, the bytes from i - 1 -
// distance on repeat with that period up to some end E.  Every position p
// from i to E - 273 then has the same match, and no nearer source gives as
// many bytes: if one did, from d < distance back, the bytes from p - d to
// p + 273 would have both periods, so (as 273 bytes are at least distance
// less their greatest common divisor g) period g, which would spread to
// the whole repeat and give i - 1 its 273 bytes from g back, nearer.
// Only the last `distance` of those positions need join the index: each
// earlier one has the same 273 bytes as one of them, which would take its
// place in its tree, and the same three bytes, nearer.  A repeat with a
// stretch in it is left alone: a stretch's positions would not all go
// through the index.

// The last position p of the repeat with p + 273 <= E, E being its end,
// which it sets in `end`; i - 1 when at most `distance` such positions
// lie from i on, or the repeat has a stretch in it.
position repeat_last(const std::uint8_t* data, std::size_t size, position i, position distance, position& end) {
  const position known_end = i - 1 + static_cast<position>(max_long_length);
  end = known_end + static_cast<position>(extend(data + known_end, data + known_end - distance, 0,
                                                 static_cast<unsigned>(size - static_cast<std::size_t>(known_end))));
  const position repeat_to = end - static_cast<position>(max_long_length);
  if (repeat_to - distance < i) return i - 1;
  for (position p = i; p < i + distance; ++p)
    if (stretch_may_start(data, size, p, 0, 0)) return i - 1;
  return repeat_to;
}

// Where position i - 1 has the match `repeat`, of 273 bytes from at most
// 273 back: calls put(p, repeat) for the positions of its repeat, adding
// the last period of them to the index, and keeps the repeat's end in
// `repeat_end`.  Returns the first position after those (i when there are
// none).
template <class sink>
__attribute__((noinline)) position pass_repeat(const std::uint8_t* data, std::size_t size, match_index& index,
                                               position i, match repeat, position& repeat_end, sink put) {
  assert(repeat.length == max_long_length && repeat.displacement < max_long_length);
  const position distance = repeat.displacement + 1;
  const position last = repeat_last(data, size, i, distance, repeat_end);
  for (; i <= last; ++i) {
    if (i > last - distance) index.add(data, size, i, repeat);
    put(static_cast<std::size_t>(i), repeat);
  }
  return i;
}

// The plain positions from i on, up to `to`: put(i, match) for each, in
// order, until one that may start a stretch (of period 1 from one_end on,
// of period 2 from pair_end - 1 on).  Positions that join no index do not
// count towards `to` (on to `last`, the last of all).  Returns the first
// position not taken (at most last + 1);
// `previous` is the match at i - 1, then at the last position taken.  Out
// of line, with just the state a plain position needs, so that a compiler
// short of registers (a browser's) keeps the tree's walk in them.
template <bool with_marks, class sink>
__attribute__((noinline)) position plain_positions(const std::uint8_t* data, std::size_t size, match_index& index,
                                                   const std::uint8_t* marks, position i, position to,
                                                   position last, position one_end, position pair_end,
                                                   match& previous, sink put) {
  match before = previous;
  for (; i <= to; ++i) {
    if (with_marks && !marked(marks, i)) {
      // No match and no source (see mark_repeating).  Nor the start of a
      // stretch that counts: one of period 1 and 4 bytes or more, or of
      // period 2, has the same three bytes again a period on, so its first
      // position is marked.  (One of 3 bytes ends before any later
      // stretch could start.)
      const position next = next_marked(marks, i, last + 1);
      to = std::min(last, to + (next - i));  // they do not count
      for (; i < next; ++i) put(static_cast<std::size_t>(i), match{0, 0});
      before = match{0, 0};
      if (i > to) break;
    }
    if (stretch_may_start(data, size, i, one_end, pair_end)) break;
    before = index.add(data, size, i, before).at(i);
    put(static_cast<std::size_t>(i), before);
  }
  previous = before;
  return i;
}

// Plain positions go in strides of this many, after each of which the
// finder looks for a repeat (see pass_repeat): looking after every position
// would slow them all.
constexpr position repeat_stride = 128;

// Calls put(i, match) for every position i of data[0, size) in order.
template <bool with_marks, class sink>
void find_all(const std::uint8_t* data, std::size_t size, finder_state& state, const std::uint8_t* marks,
              sink put) {
  assert(size < out_buffer_size);
  const position last = static_cast<position>(size) - static_cast<position>(min_short_length);
  match_index& index = state.index;
  run_table<1>& ones = state.ones;
  run_table<2>& twos = state.twos;
  match previous{0, 0};
  position one_end = 0;   // end of the latest stretch of period 1
  position pair_end = 0;  // end of the latest stretch of period 2
  // The first positions after a run's inner ones, whose nearest source is
  // an inner one `nearest_back` bytes back, and the end of that run.
  position after_from = 1, after_to = 0, nearest_back = 1, after_end = 0;
  position pair_to_weigh = -1;  // first position of a stretch of period 2 one short of a run
  position repeat_end = 0;      // of the latest repeat that pass_repeat looked at
  for (position i = 0; i <= last; ++i) {
    if (i > after_to && i > pair_to_weigh) {
      const position to = std::min(last, i + repeat_stride - 1);
      i = plain_positions<with_marks>(data, size, index, marks, i, to, last, one_end, pair_end, previous, put);
      if (i > last) break;
      if (i > to) {  // a stride done, in which a repeat may have started
        if (previous.length == max_long_length && previous.displacement < max_long_length &&
            i - 1 + static_cast<position>(max_long_length) > repeat_end)
          i = pass_repeat(data, size, index, i, previous, repeat_end, put);
        --i;
        continue;
      }
    }
    const bool stretch = stretch_may_start(data, size, i, one_end, pair_end);
    if (stretch && data[i] == data[i + 1]) {
      const position end = stretch_end(data, size, i, 1);
      one_end = end;  // the later positions of a short stretch are shorter still
      if (end - i >= long_run<1>) {
        previous = ones.find_inner(data, size, i, end, index, put);
        after_from = after_to = end - long_run<1> + 1, nearest_back = 1, after_end = end;
        i = end - long_run<1>;
        continue;
      }
    } else if (stretch) {
      pair_end = stretch_end(data, size, i, 2);
      if (pair_end - i == long_run<2> - 1) pair_to_weigh = i;
      if (pair_end - i == long_run<2>) pair_to_weigh = i + 1;  // the other phase
      if (pair_end - i >= long_run<2>) {
        previous = twos.find_inner(data, size, i, pair_end, index, put);
        after_from = std::max(pair_end - long_run<2> + 1, i + 2), after_to = pair_end - long_run<2> + 2;
        nearest_back = 2, after_end = pair_end;
        i = pair_end - long_run<2>;
        continue;
      }
    }
    if (with_marks && !marked(marks, i) && !(i >= after_from && i <= after_to) && i != pair_to_weigh) {
      previous = match{0, 0};  // see mark_repeating
      put(static_cast<std::size_t>(i), previous);
      continue;
    }
    best_source best = index.add(data, size, i, previous);
    if (i >= after_from && i <= after_to) best.offer(static_cast<unsigned>(after_end - i), i - nearest_back);
    if (i == pair_to_weigh) twos.offer_earlier(data, size, i, pair_end, best, nullptr);
    previous = best.at(i);
    put(static_cast<std::size_t>(i), previous);
  }
  for (std::size_t i = last < 0 ? 0 : static_cast<std::size_t>(last) + 1; i < size; ++i)
    put(i, match{0, 0});
}

}  // namespace

std::size_t match_finder_scratch_size(std::size_t size) { return finder_state::bytes_for(size); }
const std::size_t match_finder_scratch_align = alignof(finder_state);

std::vector<match> find_longest_matches(const std::uint8_t* data, std::size_t size) {
  std::vector<match> matches(size);
  struct alignas(finder_state) piece {
    unsigned char bytes[alignof(finder_state)];
  };
  const std::unique_ptr<piece[]> scratch(new piece[finder_state::bytes_for(size) / sizeof(piece) + 1]);
  const std::uint8_t* marks;
  finder_state* const state = finder_state::start(scratch.get(), data, size, marks);
  const auto put = [&](std::size_t i, match m) { matches[i] = m; };
  if (marks)
    find_all<true>(data, size, *state, marks, put);
  else
    find_all<false>(data, size, *state, marks, put);
  return matches;
}

void find_longest_matches(const std::uint8_t* data, std::size_t size, std::uint32_t* words,
                          void* scratch) {
  assert(reinterpret_cast<std::uintptr_t>(scratch) % alignof(finder_state) == 0);
  const std::uint8_t* marks;
  finder_state* const state = finder_state::start(scratch, data, size, marks);
  const auto put = [&](std::size_t i, match m) { words[i] = pack_match(m.length, m.displacement); };
  if (marks)
    find_all<true>(data, size, *state, marks, put);
  else
    find_all<false>(data, size, *state, marks, put);
  static_assert(std::is_trivially_destructible<finder_state>::value, "nothing to destroy");
}

}  // namespace vark
