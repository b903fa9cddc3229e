// Facts about a block that tell a compressor's output from chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vark {

// The kinds of token a compressor would have saved (block_facts).
enum class wasted_kind {
  continued_copy,     // a reference continuing the copy before it (same bytes, any displacement)
  literal_to_copy,    // a literal that the next reference could have started with
  repeating_literals, // a run of literals repeating missed_match_length bytes within reach
};

struct block_facts {
  std::uint32_t references;  // reference tokens
  std::uint32_t copied;      // decoded bytes that references make
  bool copies_one_value;     // ... every one of them the same value
  // Places where a compressor would have written fewer tokens in no more
  // bytes: a reference whose bytes the copy of the reference before it would
  // have gone on to make, the two no longer than the longest reference (one
  // reference of the sum is smaller); a literal that the next reference
  // could have started with (one byte longer, never a larger token); a run
  // of literals holding missed_match_length bytes that a reference could
  // have copied (counted once a run).  A greedy compressor and one that
  // writes the smallest block write none.
  std::uint32_t wasted_tokens;
  bool one_byte_value;  // every decoded byte the same
  // The first of them, when wasted_tokens > 0: its kind, and the token (a
  // literal run's first) and output position where it lies.
  wasted_kind first_wasted = wasted_kind::continued_copy;
  std::uint32_t first_wasted_token = 0;
  std::uint32_t first_wasted_at = 0;
};

// "a literal that the reference after it could have copied": what a
// wasted token is, after "token 54 is", for the words that explain a scan.
const char* wasted_kind_words(wasted_kind kind);

// Literal bytes in a row that repeat bytes within reach and so show a
// missed match: the shortest reference's length, since one reference takes
// fewer bytes and tokens than three literals.
constexpr unsigned missed_match_length = 3;

// Finds block_facts, with a table kept from block to block.
class fact_finder {
 public:
  fact_finder();

  // Reads the stream of a block of `token_count` tokens, stream[0,
  // stream_size), and the bytes it decodes to, out[0, decoded_size).  Reads
  // nothing outside either: where the stream and the bytes do not agree (a
  // token past the stream's end, a copy past the bytes' end or from before
  // their start), it stops and counts what it has read so far.
  block_facts facts_of(const std::uint8_t* stream, std::size_t stream_size,
                       std::uint16_t token_count, const std::uint8_t* out,
                       std::size_t decoded_size);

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

}  // namespace vark
