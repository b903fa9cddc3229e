#include "scan/evidence.h"

#include <algorithm>
#include <cstring>

#include "format/format.h"

namespace vark {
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
  // The counter goes up on every call, but only the first call fills the fields. Waste is reported
  // in token order, so that is the earliest place.
  if (facts.wasted_tokens++ != 0) return;
  facts.first_wasted = kind;
  facts.first_wasted_token = token;
  facts.first_wasted_at = static_cast<std::uint32_t>(at);
}

}  // namespace

const char* wasted_kind_words(wasted_kind kind) {
  switch (kind) {
    case wasted_kind::continued_copy:
      return "a reference continuing the copy of the reference before it (one reference would "
             "have made both)";
    case wasted_kind::literal_to_copy:
      return "a literal that the reference after it could have copied";
    case wasted_kind::repeating_literals:
      return "the first of a run of literals repeating three bytes within reach (a reference "
             "would have copied them)";
  }
  return "";
}

fact_finder::fact_finder() : last_seen_(std::size_t{1} << hash_bits, 0) {}

bool fact_finder::run_repeats(const std::uint8_t* out, std::size_t run_start, std::size_t run_end) {
  // Positions out of this run's reach can match nothing from here on.
  if (run_start > reach && seen_up_to_ < run_start - reach) seen_up_to_ = run_start - reach;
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

block_facts fact_finder::facts_of(const std::uint8_t* stream, std::size_t stream_size,
                                  std::uint16_t token_count, const std::uint8_t* out,
                                  std::size_t decoded_size) {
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
  std::uint8_t run_value = 0;  // the value the references before copied
  for (unsigned token = 0; token <= token_count; ++token, flags >>= 1) {
    if (token < token_count && token % tokens_per_group == 0) {
      if (pos >= stream_size) break;
      flags = stream[pos++];
    }
    const bool is_literal = token < token_count && (flags & 1);
    if (previous == literal && !is_literal && run_repeats(out, run_start, at))
      note_waste(facts, wasted_kind::repeating_literals, run_token, run_start);
    if (token == token_count) break;
    if (is_literal) {
      if (pos >= stream_size || at >= decoded_size) break;
      if (previous != literal) {
        run_start = at;
        run_token = token;
      }
      ++pos;
      ++at;
      previous = literal;
      continue;
    }
    if (pos + short_reference_size > stream_size) break;
    const std::uint8_t b2 = stream[pos + 1];
    if (is_long_reference(b2) && pos + long_reference_size > stream_size) break;
    const unsigned displacement = displacement_of(stream[pos], b2);
    const unsigned length =
        is_long_reference(b2) ? stream[pos + 2] + long_length_bias : (b2 >> 4) + short_length_bias;
    if (displacement >= at || at + length > decoded_size) break;
    pos += reference_size(length);
    if (facts.references++ == 0) facts.copies_one_value = true;
    facts.copied += length;
    for (std::size_t i = 0; i < length && facts.copies_one_value; ++i)
      facts.copies_one_value = out[at + i] == out[at];
    if (facts.copies_one_value && facts.references > 1) facts.copies_one_value = out[at] == run_value;
    run_value = out[at];
    // The copy before this one, made longer, makes these bytes too: with
    // the same displacement always, and with another where the bytes repeat.
    if (previous == reference && previous_length + length <= max_long_length &&
        (displacement == previous_displacement ||
         std::memcmp(out + at, out + at - previous_displacement - 1, length) == 0))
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

}  // namespace vark
