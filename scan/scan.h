// Finding the blocks of an image: every offset is tried with the strict
// walk, and the blocks that pass are kept or dropped on evidence that tells
// a compressor's output from chance.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "scan/content.h"
#include "scan/evidence.h"
#include "scan/strict_walk.h"

namespace vark {

// Blocks decoding to fewer bytes are not listed unless asked for.
constexpr std::uint32_t default_min_size = 32;

// Evidence a block may show; also the rules that drop blocks without it.
enum scan_evidence : unsigned {
  // The final codebyte's flags past the last token are 0.
  evidence_spare_flags_clear = 1u << 0,
  // No token a compressor would have saved (see block_facts::wasted_tokens).
  evidence_no_wasted_tokens = 1u << 1,
  // Not thin: a block packed in fewer than 32 bytes from fewer than 16
  // literals, the rest copies of them (a run of zeros, a repeated pixel or
  // table row, and every block of up to 3 tokens), is a few bytes that real
  // files form by chance about once a MiB.  Nor one or two references
  // making 3/4 of the bytes or more, all of one value, after literals that
  // are not: a few bytes and a run, which zero padding and pixels of real
  // files form by chance.
  evidence_enough_tokens = 1u << 2,
  // Not overlapping a listed block: of two blocks one of which starts
  // inside the other's stream, the one running further past the other's
  // bytes is listed.
  evidence_not_inside = 1u << 3,
  // Header and stream take fewer bytes than the block decodes to.
  evidence_compresses = 1u << 4,
};

// True for a thin block (evidence_enough_tokens): packed in fewer than 32
// bytes, header and stream, from fewer than 16 literals.
bool is_thin_block(std::uint16_t token_count, const block_facts& facts, std::uint32_t packed_size);

// The rules a scan applies unless told otherwise.  A block that does not
// compress is still listed: small blocks and packed code often do not.
constexpr unsigned default_scan_rules = evidence_spare_flags_clear | evidence_no_wasted_tokens |
                                        evidence_enough_tokens | evidence_not_inside;

struct found_block {
  std::uint64_t offset;         // of the header in the image
  std::uint16_t token_count;
  std::uint32_t packed_size;    // header and stream
  std::uint32_t unpacked_size;  // bytes it decodes to
  std::uint64_t end;            // offset + packed_size: the first byte after it
  unsigned evidence;            // scan_evidence bits the block shows
  content_guess content;
};

struct scan_options {
  // Offsets tried: from <= offset < to, clipped to the image.  A block
  // starting in the range may run past `to`, never past the image.
  std::uint64_t from = 0;
  std::uint64_t to = std::numeric_limits<std::uint64_t>::max();
  std::uint32_t min_size = default_min_size;  // least decoded size listed
  unsigned rules = default_scan_rules;        // scan_evidence bits required
  // Called now and then with the fraction of offsets tried (0 to 1), and
  // with 1 at the end of a scan that was not cancelled.
  std::function<void(double fraction_done)> progress;
  // When given and set, the scan stops soon and returns what it has found.
  const std::atomic<bool>* cancel = nullptr;
};

// How many blocks each step kept, for the benchmark and a verbose listing.
struct scan_counts {
  std::uint64_t offsets = 0;      // offsets tried
  std::uint64_t strict_walk = 0;  // passed the strict walk
  std::uint64_t min_size = 0;     // ... and decode to min_size bytes or more
  // ... then dropped by each rule, applied in the order of its bit
  // (evidence_not_inside last, on the blocks no other rule dropped).
  std::uint64_t dropped_spare_flags = 0;
  std::uint64_t dropped_wasted_tokens = 0;
  std::uint64_t dropped_few_tokens = 0;
  std::uint64_t dropped_compresses = 0;
  std::uint64_t dropped_inside = 0;
};

struct scan_result {
  std::vector<found_block> blocks;  // in offset order
  scan_counts counts;
  bool cancelled = false;
};

// Scans image[0, size) as the options say.  Reads nothing outside the
// image; memory beyond the blocks found is a few hundred KiB of buffers.
scan_result scan_image(const std::uint8_t* image, std::size_t size, const scan_options& options = {});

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

  // As examine, for a block that walk_strictly has passed as `walk`.  The
  // block's bytes are copied first and walked again in the copy, so that a
  // walk of bytes that have changed since (another thread writing the
  // image) leads to no read outside the image: false when the copy does not
  // pass.  Reads only image[offset, offset + 2 + walk.stream_size), which
  // must lie in the image.
  // Without `with_content`, found.content is left none (guess_content of
  // decoded() gives it).
  bool examine_walked(const std::uint8_t* image, std::uint64_t offset, const strict_walk& walk,
                      found_block& found, bool with_content = true);

  // The bytes the last block examined decodes to, unpacked_size of them.
  const std::uint8_t* decoded() const { return out_.data(); }

  // The facts of the last block examined.
  const block_facts& facts() const { return last_facts_; }

 private:
  std::vector<std::uint8_t> window_;  // the block's stream, copied
  std::vector<std::uint8_t> out_;
  fact_finder facts_;
  block_facts last_facts_{};
};

// The rules by which a scan leaves a block out, in the order it applies
// them.
enum class scan_rule {
  strict_walk,        // not a block a compressor could have written (scan --all too)
  min_size,           // decodes to fewer than --min-size bytes (scan --all too)
  spare_flags_clear,  // evidence_spare_flags_clear
  no_wasted_tokens,   // evidence_no_wasted_tokens
  enough_tokens,      // evidence_enough_tokens
  not_inside,         // evidence_not_inside
};

// "spare_flags_clear": the rule's name, for JSON reports.
const char* scan_rule_name(scan_rule rule);

// What a scan of the whole image makes of the block at one offset.
struct block_verdict {
  std::vector<scan_rule> failed;    // the rules it fails, in order
  bool listed_by_scan = false;      // scan_image with default rules lists it
  bool listed_by_scan_all = false;  // ... and with no evidence rule (scan --all)
  found_block block{};              // when it passes the strict walk
  block_facts facts{};              // its facts, likewise
  // not_inside: the listed block that overlaps it, earlier (it starts
  // inside that one's stream) or later (that one starts inside its stream).
  std::uint64_t inside_of = 0;
};

// Judges the block at image[offset] as scan_image would with default rules
// and `min_size`, scanning image[0, offset) for the blocks before it.  Given
// part of an image, it judges as a scan of that part would.
block_verdict judge_block(const std::uint8_t* image, std::size_t size, std::uint64_t offset,
                          std::uint32_t min_size = default_min_size);

// Why `verdict` fails `rule`, in words that follow "scan leaves it out: ":
// "it decodes to 12 bytes, fewer than 32 (--min-size)".  The block that
// not_inside names is the caller's to describe (verdict.inside_of).
std::string scan_rule_words(const block_verdict& verdict, scan_rule rule, std::uint32_t min_size);

}  // namespace vark
