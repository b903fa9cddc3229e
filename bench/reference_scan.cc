// The scan engine as it stood before the quick test of 16 offsets at once
// and the copied examination, kept unchanged so that the benchmark measures
// today's scan against it on the same images.  Only scan_image is used.
#include "bench/reference_scan.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "decoder/decode_loop.h"
#include "format/format.h"
#include "format/locate.h"
#include "format/words.h"

namespace vark_reference {

using namespace vark;
using vark::strict_walk;
using vark::block_facts;
using vark::found_block;
using vark::scan_options;
using vark::scan_result;
using vark::scan_counts;
using vark::wasted_kind;
// Runs of all-literal groups (a codebyte 0xff and 8 bytes) in part of an
// image, so that walks through the literal stretches of real blocks take
// them in one step.
class literal_runs {
 public:
  // Counts the runs starting at each position of image[from, to), seeing no
  // byte at or past `to`.  Reads only image[from, to); to <= size.
  void cover(const std::uint8_t* image, std::size_t from, std::size_t to);

  // Groups that follow one another from image[position] on, as far as the
  // covered part reaches; 0 outside it.
  std::size_t groups_at(std::size_t position) const {
    return position - from_ < runs_.size() ? runs_[position - from_] : 0;
  }

 private:
  std::vector<std::uint16_t> runs_;
  std::size_t from_ = 0;
};

// Walks the block whose header is at image[offset] and stops at its first
// fault.  It passes when a compressor could have written it: at least one
// token, the first a literal, no reference reaching before the first
// decoded byte, the stream inside image[0, size) and the 65,536-byte window,
// fewer than 65,536 decoded bytes.  Exactly the blocks for which
// locate_block is valid and compressor_could_write holds pass, with the
// same sizes.  `runs`, when given, must cover what it holds of the image
// truly.  Reads only image[offset, size); refuses an offset with fewer than
// two bytes behind it.
strict_walk walk_strictly(const std::uint8_t* image, std::size_t size, std::size_t offset,
                          const literal_runs* runs = nullptr);


namespace {

constexpr strict_walk refused{false, 0, 0, false};
constexpr std::size_t max_group_tokens_size = tokens_per_group * long_reference_size;
constexpr std::uint8_t all_literals = 0xff;
constexpr std::size_t literal_group_size = 1 + tokens_per_group * literal_size;

// Stream bytes that `tokens` more tokens take at the least: one byte each
// and their codebytes, the final group's included.
inline std::size_t least_stream_for(std::size_t tokens) {
  return tokens + tokens / tokens_per_group + 1;
}

}  // namespace

void literal_runs::cover(const std::uint8_t* image, std::size_t from, std::size_t to) {
  from_ = from;
  runs_.assign(to - from, 0);
  constexpr std::size_t most = 0xffff;
  for (std::size_t p = to; p-- > from;) {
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
    if (pos + least_stream_for(tokens_left) > available) return refused;
    if (runs && tokens_left >= tokens_per_group && stream[pos] == all_literals) {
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
    if (tokens_left < tokens_per_group) return {true, static_cast<std::uint32_t>(pos), decoded, flags == 0};
    tokens_left -= tokens_per_group;
  }
}

// Finds block_facts, with a table kept from block to block.
class fact_finder {
 public:
  fact_finder();

  // Reads the stream of a block of `token_count` tokens and the bytes it
  // decodes to, out[0, decoded_size).  The caller has walked the block: the
  // stream lies in `stream` and decodes to `decoded_size` bytes (fewer than
  // 65,536) with no reference reaching before the first byte.
  block_facts facts_of(const std::uint8_t* stream, std::uint16_t token_count,
                       const std::uint8_t* out, std::size_t decoded_size);

 private:
  // True when the literal run out[run_start, run_end) holds
  // missed_match_length bytes found earlier within reach.  Runs come in
  // output order.
  bool run_repeats(const std::uint8_t* out, std::size_t run_start, std::size_t run_end);

  // Per hash of missed_match_length bytes: base_ + the last position + 1
  // at which they were seen; older values count as empty.
  std::vector<std::uint32_t> last_seen_;
  std::uint32_t base_ = 0;
  std::size_t seen_up_to_ = 0;  // positions of this block entered so far
};


namespace {

constexpr unsigned hash_bits = 16;
constexpr std::size_t reach = max_displacement + 1;

// Stream bytes of a reference of `length`.
constexpr unsigned reference_size(unsigned length) {
  return length <= max_short_length ? short_reference_size : long_reference_size;
}

// A hash of the missed_match_length bytes at p.
inline std::uint32_t hash_at(const std::uint8_t* p) {
  static_assert(missed_match_length == 3, "the hash reads missed_match_length bytes");
  const std::uint32_t v = p[0] | p[1] << 8 | p[2] << 16;
  return (v * 2654435761u) >> (32 - hash_bits);
}

// Counts one wasted token, noting the first.
void note_waste(block_facts& facts, wasted_kind kind, unsigned token, std::size_t at) {
  if (facts.wasted_tokens++ != 0) return;
  facts.first_wasted = kind;
  facts.first_wasted_token = token;
  facts.first_wasted_at = static_cast<std::uint32_t>(at);
}

}  // namespace

fact_finder::fact_finder() : last_seen_(std::size_t{1} << hash_bits, 0) {}

bool fact_finder::run_repeats(const std::uint8_t* out, std::size_t run_start, std::size_t run_end) {
  for (std::size_t p = run_start; p + missed_match_length <= run_end; ++p) {
    for (; seen_up_to_ < p; ++seen_up_to_)
      last_seen_[hash_at(out + seen_up_to_)] = base_ + static_cast<std::uint32_t>(seen_up_to_) + 1;
    const std::uint32_t seen = last_seen_[hash_at(out + p)];
    if (seen <= base_) continue;
    const std::size_t q = seen - base_ - 1;
    if (p - q <= reach && std::memcmp(out + q, out + p, missed_match_length) == 0) return true;
  }
  return false;
}

block_facts fact_finder::facts_of(const std::uint8_t* stream, std::uint16_t token_count,
                                  const std::uint8_t* out, std::size_t decoded_size) {
  block_facts facts{};
  facts.one_byte_value = true;
  for (std::size_t i = 1; i < decoded_size && facts.one_byte_value; ++i)
    facts.one_byte_value = out[i] == out[0];
  // A fresh table for this block: every value stored so far is now old.
  if (base_ > UINT32_MAX - 2 * out_buffer_size) {
    std::fill(last_seen_.begin(), last_seen_.end(), 0);
    base_ = 0;
  }
  base_ += out_buffer_size + 1;
  seen_up_to_ = 0;

  enum { none, literal, reference } previous = none;
  unsigned previous_displacement = 0, previous_length = 0;
  std::size_t pos = 0, at = 0, run_start = 0;  // stream, output, literal run
  unsigned run_token = 0;                        // the literal run's first token
  unsigned flags = 0;
  for (unsigned token = 0; token <= token_count; ++token, flags >>= 1) {
    const bool is_literal = token < token_count && (token % tokens_per_group == 0
                                                        ? (flags = stream[pos++]) & 1
                                                        : flags & 1);
    if (previous == literal && !is_literal && run_repeats(out, run_start, at))
      note_waste(facts, wasted_kind::repeating_literals, run_token, run_start);
    if (token == token_count) break;
    if (is_literal) {
      if (previous != literal) {
        run_start = at;
        run_token = token;
      }
      ++pos;
      ++at;
      previous = literal;
      continue;
    }
    const std::uint8_t b2 = stream[pos + 1];
    const unsigned displacement = displacement_of(stream[pos], b2);
    const unsigned length =
        is_long_reference(b2) ? stream[pos + 2] + long_length_bias : (b2 >> 4) + short_length_bias;
    pos += reference_size(length);
    ++facts.references;
    if (previous == reference && displacement == previous_displacement &&
        previous_length + length <= max_long_length)
      note_waste(facts, wasted_kind::continued_copy, token, at);
    // The literal at at - 1 repeats the byte this copy would have copied
    // there, and one byte more does not make the reference larger.
    if (previous == literal && at > displacement + 1 && length < max_long_length &&
        reference_size(length + 1) == reference_size(length) &&
        out[at - 1] == out[at - 2 - displacement])
      note_waste(facts, wasted_kind::literal_to_copy, token - 1, at - 1);
    at += length;
    previous = reference;
    previous_displacement = displacement;
    previous_length = length;
  }
  return facts;
}

// Examines one block at a time, keeping its buffers from one to the next.
class block_examiner {
 public:
  block_examiner();

  // Fills `found` for the block at image[offset] when a compressor could
  // have written it (the strict walk passes), with every evidence bit but
  // evidence_not_inside, which depends on the blocks around; false, and
  // `found` untouched, otherwise.  Reads only image[offset, size).
  bool examine(const std::uint8_t* image, std::size_t size, std::uint64_t offset,
               found_block& found);

  // The bytes the last block examined decodes to, unpacked_size of them.
  const std::uint8_t* decoded() const { return out_.data(); }

  // The facts of the last block examined.
  const block_facts& facts() const { return last_facts_; }

 private:
  std::vector<std::uint8_t> out_;
  fact_finder facts_;
  block_facts last_facts_{};
};


namespace {

// Offsets tried between two reports, each chunk with its own literal runs.
constexpr std::uint64_t chunk_size = 1u << 20;
constexpr unsigned few_tokens = 3;

// The first rule in `rules` that `evidence` lacks, counted in `counts`;
// false when it has them all.  evidence_not_inside is judged later.
bool dropped(unsigned evidence, unsigned rules, scan_counts& counts) {
  const unsigned missing = rules & ~evidence;
  if (missing & evidence_spare_flags_clear) return ++counts.dropped_spare_flags, true;
  if (missing & evidence_no_wasted_tokens) return ++counts.dropped_wasted_tokens, true;
  if (missing & evidence_enough_tokens) return ++counts.dropped_few_tokens, true;
  if (missing & evidence_compresses) return ++counts.dropped_compresses, true;
  return false;
}

// Drops every block that starts inside the stream of an earlier kept one.
// Blocks are in offset order.  The earlier block is the stronger: a block
// starting inside another's stream and ending past it is read from that
// stream's tokens and the bytes after it, and it often swallows the header
// of the next block (measured: preferring more evidence, then the longer
// stream, lost planted blocks; the earlier, none).
void drop_inside(std::vector<found_block>& blocks, scan_counts& counts) {
  std::uint64_t kept_end = 0;
  std::size_t n = 0;
  for (const found_block& b : blocks) {
    if (b.offset < kept_end) {
      ++counts.dropped_inside;
      continue;
    }
    kept_end = b.end;
    blocks[n] = b;
    blocks[n++].evidence |= evidence_not_inside;
  }
  blocks.resize(n);
}

}  // namespace

block_examiner::block_examiner() : out_(out_buffer_size) {}

bool block_examiner::examine(const std::uint8_t* image, std::size_t size, std::uint64_t offset,
                             found_block& found) {
  if (offset >= size) return false;
  const strict_walk quick = walk_strictly(image, size, static_cast<std::size_t>(offset));
  if (!quick.passed) return false;
  const located_block located = locate_block(image, size, offset);
  assert(located.valid() && compressor_could_write(located.walk));
  assert(located.walk.stream_size == quick.stream_size);
  assert(located.walk.decoded_size == quick.decoded_size);
  assert(located.walk.spare_flags_clear == quick.spare_flags_clear);

  const std::uint8_t* stream = image + offset + header_size;
  decode_block(located.token_count, stream, out_.data());
  const block_facts facts =
      facts_.facts_of(stream, located.token_count, out_.data(), quick.decoded_size);
  last_facts_ = facts;

  found.offset = offset;
  found.token_count = located.token_count;
  found.packed_size = static_cast<std::uint32_t>(located.size());
  found.unpacked_size = quick.decoded_size;
  found.end = offset + found.packed_size;
  found.evidence = 0;
  if (located.walk.spare_flags_clear) found.evidence |= evidence_spare_flags_clear;
  if (facts.wasted_tokens == 0) found.evidence |= evidence_no_wasted_tokens;
  if (found.token_count > few_tokens || facts.one_byte_value)
    found.evidence |= evidence_enough_tokens;
  if (found.packed_size < found.unpacked_size) found.evidence |= evidence_compresses;
  found.content = guess_content(out_.data(), quick.decoded_size);
  return true;
}

scan_result scan_image(const std::uint8_t* image, std::size_t size, const scan_options& options) {
  scan_result result;
  const std::uint64_t from = std::min<std::uint64_t>(options.from, size);
  const std::uint64_t to = std::max(from, std::min<std::uint64_t>(options.to, size));
  block_examiner examiner;
  literal_runs runs;
  scan_counts& counts = result.counts;

  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t stop = std::min(to, at + chunk_size);
    if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
      result.cancelled = true;
      break;
    }
    if (options.progress) options.progress(static_cast<double>(at - from) / (to - from));
    // Every stream of a block starting in this chunk lies in the runs' part.
    runs.cover(image, std::min<std::uint64_t>(size, at + header_size),
               std::min<std::uint64_t>(size, stop + header_size + window_size));
    for (; at < stop; ++at) {
      const strict_walk walk = walk_strictly(image, size, static_cast<std::size_t>(at), &runs);
      if (!walk.passed) continue;
      ++counts.strict_walk;
      if (walk.decoded_size < options.min_size) continue;
      ++counts.min_size;
      // The cheapest rule first, before decoding the block.
      if ((options.rules & evidence_spare_flags_clear) && !walk.spare_flags_clear) {
        ++counts.dropped_spare_flags;
        continue;
      }
      found_block found;
      examiner.examine(image, size, at, found);
      if (!dropped(found.evidence, options.rules, counts)) result.blocks.push_back(found);
    }
    counts.offsets = at - from;
  }
  if (options.rules & evidence_not_inside) drop_inside(result.blocks, counts);
  if (options.progress && !result.cancelled) options.progress(1.0);
  return result;
}

}  // namespace vark_reference
