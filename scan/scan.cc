#include "scan/scan.h"

#include <algorithm>
#include <cstring>

#include "decoder/decode_loop.h"
#include "format/format.h"
#include "format/block_walk.h"
#include "format/words.h"
#include "scan/evidence.h"
#include "scan/strict_walk.h"

namespace vark {
namespace {

// Offsets tried between two reports, each chunk with its own literal runs.
constexpr std::uint64_t chunk_size = 1u << 20;
constexpr std::uint64_t few_own_bytes = 16;
constexpr unsigned few_runs = 2;
constexpr std::uint32_t thin_packed_size = 32;
constexpr unsigned thin_literals = 16;


// evidence_enough_tokens, from the block's facts.
bool enough_tokens(unsigned token_count, const block_facts& facts, std::uint32_t packed_size,
                   std::uint32_t decoded_size) {
  if (is_thin_block(static_cast<std::uint16_t>(token_count), facts, packed_size)) return false;
  return facts.one_byte_value ||
         !(facts.references <= few_runs && facts.copies_one_value &&
           std::uint64_t{facts.copied} * 4 >= std::uint64_t{decoded_size} * 3);
}

// The first rule in `rules` that `evidence` lacks, counted in `counts`;
// false when it has them all.  evidence_not_inside is judged later.
bool dropped(unsigned evidence, unsigned rules, scan_counts& counts) {
  // A block that lacks several rules is counted once, under the first tested here: with spare
  // flags set and wasted tokens it raises only dropped_spare_flags.
  const unsigned missing = rules & ~evidence;
  if (missing & evidence_spare_flags_clear) return ++counts.dropped_spare_flags, true;
  if (missing & evidence_no_wasted_tokens) return ++counts.dropped_wasted_tokens, true;
  if (missing & evidence_enough_tokens) return ++counts.dropped_few_tokens, true;
  if (missing & evidence_compresses) return ++counts.dropped_compresses, true;
  return false;
}

// True when `later`, starting inside the stream of `kept`, is the one of the
// two to list: it runs past kept's end by more bytes than kept has before
// it starts (on a tie, it decodes to more).  A block of chance starting just
// before a real one reads the real one's header and stream and falls in step
// with its tokens, ending inside it; a block of chance starting inside a
// real one's stream reads on into the bytes after it, rarely far (measured
// on generated and on real filler: preferring the earlier block always lost
// planted blocks that such a block of chance swallowed; preferring the
// longer stream, or more evidence, lost others).
bool later_is_stronger(const found_block& kept, const found_block& later) {
  if (later.end <= kept.end) return false;
  const std::uint64_t own_later = later.end - kept.end, own_kept = later.offset - kept.offset;
  return own_kept <= few_own_bytes &&
         (own_later > own_kept || (own_later == own_kept && later.unpacked_size > kept.unpacked_size));
}

// Of blocks that overlap, keeps one (later_is_stronger).  Blocks are in
// offset order.
void drop_inside(std::vector<found_block>& blocks, scan_counts& counts) {
  std::size_t n = 0;
  for (const found_block& b : blocks) {
    if (n > 0 && b.offset < blocks[n - 1].end) {
      ++counts.dropped_inside;
      if (later_is_stronger(blocks[n - 1], b)) {
        blocks[n - 1] = b;
        blocks[n - 1].evidence |= evidence_not_inside;
      }
      continue;
    }
    blocks[n] = b;
    blocks[n++].evidence |= evidence_not_inside;
  }
  blocks.resize(n);
}

}  // namespace

bool is_thin_block(std::uint16_t token_count, const block_facts& facts, std::uint32_t packed_size) {
  return packed_size < thin_packed_size && token_count - facts.references < thin_literals;
}

block_examiner::block_examiner() : window_(window_size), out_(out_buffer_size) {}

bool block_examiner::examine(const std::uint8_t* image, std::size_t size, std::uint64_t offset,
                             found_block& found) {
  if (offset >= size) return false;
  const strict_walk walk = walk_strictly(image, size, static_cast<std::size_t>(offset));
  return walk.passed && examine_walked(image, offset, walk, found);
}

bool block_examiner::examine_walked(const std::uint8_t* image, std::uint64_t offset,
                                    const strict_walk& quick, found_block& found,
                                    bool with_content) {
  const std::uint16_t token_count = token_count_of(image + offset);
  const std::size_t stream_size = std::min<std::size_t>(quick.stream_size, window_size);
  std::memcpy(window_.data(), image + offset + header_size, stream_size);
  // From here on only the copy is read.
  const block_walk walk = walk_block(window_.data(), stream_size, token_count);
  if (!compressor_could_write(walk) || walk.stream_size != stream_size) return false;

  decode_block(token_count, window_.data(), out_.data());
  const block_facts facts =
      facts_.facts_of(window_.data(), stream_size, token_count, out_.data(), walk.decoded_size);
  last_facts_ = facts;

  found.offset = offset;
  found.token_count = token_count;
  found.packed_size = static_cast<std::uint32_t>(header_size + stream_size);
  found.unpacked_size = walk.decoded_size;
  found.end = offset + found.packed_size;
  found.evidence = 0;
  if (walk.spare_flags_clear) found.evidence |= evidence_spare_flags_clear;
  if (facts.wasted_tokens == 0) found.evidence |= evidence_no_wasted_tokens;
  if (enough_tokens(found.token_count, facts, found.packed_size, walk.decoded_size))
    found.evidence |= evidence_enough_tokens;
  if (found.packed_size < found.unpacked_size) found.evidence |= evidence_compresses;
  found.content = with_content ? guess_content(out_.data(), walk.decoded_size) : content_guess::none;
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
    auto try_offset = [&](std::uint64_t offset) {
      if (offset + quick_test_size <= size &&
          !may_pass_strict_walk(image + offset, std::min<std::uint64_t>(size - offset - header_size, window_size)))
        return;
      const strict_walk walk = walk_strictly(image, size, static_cast<std::size_t>(offset), &runs);
      if (!walk.passed) return;
      ++counts.strict_walk;
      if (walk.decoded_size < options.min_size) return;
      ++counts.min_size;
      // The cheapest rule first, before decoding the block.
      if ((options.rules & evidence_spare_flags_clear) && !walk.spare_flags_clear) {
        ++counts.dropped_spare_flags;
        return;
      }
      found_block found;
      if (!examiner.examine_walked(image, offset, walk, found, false)) return;
      if (dropped(found.evidence, options.rules, counts)) return;
      found.content = guess_content(examiner.decoded(), found.unpacked_size);
      result.blocks.push_back(found);
    };
    // Sixteen offsets at a time, nearly all turned away at once; the last
    // few of the chunk and of the image one by one.
    for (; at + quick_batch <= stop && at + quick_batch_bytes <= size; at += quick_batch)
      for (std::uint32_t mask = quick_candidates(image + at); mask != 0; mask &= mask - 1)
        try_offset(at + static_cast<unsigned>(__builtin_ctz(mask)));
    for (; at < stop; ++at) try_offset(at);
    counts.offsets = at - from;
  }
  if (options.rules & evidence_not_inside) drop_inside(result.blocks, counts);
  if (options.progress && !result.cancelled) options.progress(1.0);
  return result;
}

const char* scan_rule_name(scan_rule rule) {
  switch (rule) {
    case scan_rule::strict_walk: return "strict_walk";
    case scan_rule::min_size: return "min_size";
    case scan_rule::spare_flags_clear: return "spare_flags_clear";
    case scan_rule::no_wasted_tokens: return "no_wasted_tokens";
    case scan_rule::enough_tokens: return "enough_tokens";
    case scan_rule::not_inside: return "not_inside";
  }
  return "";
}

block_verdict judge_block(const std::uint8_t* image, std::size_t size, std::uint64_t offset,
                          std::uint32_t min_size) {
  block_verdict verdict;
  block_examiner examiner;
  if (!examiner.examine(image, size, offset, verdict.block)) {
    verdict.failed.push_back(scan_rule::strict_walk);
    return verdict;
  }
  verdict.facts = examiner.facts();
  if (verdict.block.unpacked_size < min_size) verdict.failed.push_back(scan_rule::min_size);
  verdict.listed_by_scan_all = verdict.failed.empty();
  const unsigned evidence = verdict.block.evidence;
  if (!(evidence & evidence_spare_flags_clear)) verdict.failed.push_back(scan_rule::spare_flags_clear);
  if (!(evidence & evidence_no_wasted_tokens)) verdict.failed.push_back(scan_rule::no_wasted_tokens);
  if (!(evidence & evidence_enough_tokens)) verdict.failed.push_back(scan_rule::enough_tokens);
  // Whether the block is listed depends only on the blocks that start
  // before its end: a scan of the offsets up to there lists it or the block
  // that overlaps it.
  // A block that fails another rule is not listed itself; it fails this one
  // too when it starts inside a listed block, and listed blocks never
  // overlap, so the last one listed before it reaches furthest.
  const bool passes_so_far = verdict.failed.empty();
  scan_options before;
  before.to = passes_so_far ? verdict.block.end : offset;
  before.min_size = min_size;
  const scan_result earlier = scan_image(image, size, before);
  bool listed = false, overlapped = false;
  for (const found_block& b : earlier.blocks) {
    if (b.offset == offset) {
      listed = true;
    } else if (b.offset < verdict.block.end && b.end > offset) {
      overlapped = true;
      verdict.inside_of = b.offset;
    }
  }
  if (passes_so_far ? !listed : overlapped) verdict.failed.push_back(scan_rule::not_inside);
  verdict.listed_by_scan = verdict.failed.empty();
  return verdict;
}

std::string scan_rule_words(const block_verdict& verdict, scan_rule rule, std::uint32_t min_size) {
  const found_block& block = verdict.block;
  switch (rule) {
    case scan_rule::strict_walk:
      return "a compressor could not have written it (the strict walk fails)";
    case scan_rule::min_size:
      return "it decodes to " + plural(block.unpacked_size, "byte") + ", fewer than " +
             std::to_string(min_size) + " (--min-size)";
    case scan_rule::spare_flags_clear:
      return "its final codebyte has unused flags set, which a compressor leaves 0";
    case scan_rule::no_wasted_tokens: {
      const block_facts& facts = verdict.facts;
      return (facts.wasted_tokens == 1
                  ? std::string("it has a token a compressor would have saved: ")
                  : "it has " + std::to_string(facts.wasted_tokens) +
                        " tokens a compressor would have saved, the first: ") +
             "token " + std::to_string(facts.first_wasted_token) + " (output byte " +
             std::to_string(facts.first_wasted_at) + ") is " + wasted_kind_words(facts.first_wasted);
    }
    case scan_rule::enough_tokens:
      if (is_thin_block(block.token_count, verdict.facts, block.packed_size)) {
        const unsigned literals = block.token_count - verdict.facts.references;
        return "it is thin: " + plural(literals, "literal") + (literals == 1 ? " and its" : " and their") +
               " copies, " +
               plural(block.packed_size, "byte") + " packed (fewer than " + std::to_string(thin_literals) +
               " literals in fewer than " + std::to_string(thin_packed_size) +
               " bytes), which real files form by chance";
      }
      return "it is a few bytes and a run: " + plural(verdict.facts.references, "reference") +
             (verdict.facts.references == 1 ? " makes " : " make ") + std::to_string(verdict.facts.copied) +
             " of its " + plural(block.unpacked_size, "byte") + ", all one value, and the rest are not";
    case scan_rule::not_inside:
      return verdict.inside_of < block.offset
                 ? "it starts inside the stream of an earlier block that scan lists"
                 : "a block starting inside its stream runs on further past its end, and scan "
                   "lists that one";
  }
  return "";
}

}  // namespace vark
