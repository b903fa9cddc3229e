#include "decoder/decode_within.h"

#include <cstring>

#include "format/format.h"

namespace vark {
namespace {

// Most tokens copy at most this many bytes, moved as one unaligned chunk.
constexpr std::uint32_t chunk_size = 16;

// Window bytes a full group may read: its codebyte, 8 long references, and
// a chunk at its last token.
constexpr std::size_t group_reach = 1 + tokens_per_group * long_reference_size + chunk_size;

// Scratch bytes a copy may write past its end: a pattern of two chunks.
constexpr std::size_t copy_slack = 2 * chunk_size;

// Output bytes a full group may write: 8 longest references and the slack.
constexpr std::size_t roomy_reach = tokens_per_group * max_long_length + copy_slack;

inline void copy_chunk(std::uint8_t* to, const std::uint8_t* from) {
  std::uint8_t bytes[chunk_size];
  std::memcpy(bytes, from, chunk_size);
  std::memcpy(to, bytes, chunk_size);
}

struct cursor {
  std::uint32_t read_pos = 0;
  std::uint32_t write_pos = 0;
};

// What every step of one decode shares.
struct decoding {
  const std::uint8_t* window;
  std::size_t window_size;
  std::uint8_t* out;
  std::size_t out_size;
  trace_writer* trace;
  decode_status stop = decode_status::ok;  // why it stopped
  bool reached_before_start = false;
};

// Copies `length` bytes from `distance` back (1 <= distance <= the bytes
// before `to`), as byte-by-byte copying from the lowest address up would:
// a copy longer than its distance repeats the bytes it writes.
inline void copy_back(std::uint8_t* to, std::uint32_t distance, std::uint32_t length) {
  const std::uint8_t* from = to - distance;
  if (distance >= length) {
    std::memcpy(to, from, length);
    return;
  }
  // [from, to + done) repeats with period `distance` and is done + distance
  // long, a multiple of it: its start may be copied on at to + done.
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t step = done + distance < length - done ? done + distance : length - done;
    std::memcpy(to + done, from, step);
    done += step;
  }
}

// Copies `length` bytes from `distance` back as copy_back does, where
// 1 <= distance <= the bytes before `to` and out has room for `length` +
// copy_slack bytes at `to`: it may write scratch bytes past the copy.
// Copies from 32 bytes back or more go as chunks, each reading bytes long in
// place; nearer ones repeat a pattern of whole periods, made once and stored
// again and again, so that no load waits for the store before it.
inline void copy_back_roomy(std::uint8_t* to, std::uint32_t distance, std::uint32_t length) {
  const std::uint8_t* from = to - distance;
  if (distance >= 2 * chunk_size) {
    for (std::uint32_t done = 0; done < length; done += chunk_size) copy_chunk(to + done, from + done);
    return;
  }
  if (distance <= 8) {
    // The first `distance` bytes, doubled until they fill a word: each
    // doubling copies a whole number of periods.
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
    for (std::uint32_t have = distance; have < 8; have *= 2)
      word = (word & ((std::uint64_t{1} << (8 * have)) - 1)) | word << (8 * have);
    static constexpr std::uint8_t whole_periods[9] = {0, 8, 8, 6, 8, 5, 6, 7, 8};
    const std::uint32_t step = whole_periods[distance];
    for (std::uint32_t done = 0; done < length; done += step) std::memcpy(to + done, &word, sizeof word);
    return;
  }
  // 9 to 31 bytes back: two chunks that hold one period or more.
  std::uint8_t pattern[2 * chunk_size];
  std::memcpy(pattern, from, sizeof pattern);
  for (std::uint32_t i = distance; i < sizeof pattern; ++i) pattern[i] = pattern[i - distance];
  const std::uint32_t step = sizeof pattern / distance * distance;
  for (std::uint32_t done = 0; done < length; done += step) {
    copy_chunk(to + done, pattern);
    copy_chunk(to + done + chunk_size, pattern + chunk_size);
  }
}

// One token, each read and write checked; traced when `trace` is given.
// False when it would leave the buffers (`stop` says how).
inline bool careful_token(bool literal, decoding& d, cursor& at) {
  const std::uint8_t* const window = d.window;
  const std::size_t window_size = d.window_size;
  std::uint8_t* const out = d.out;
  const std::size_t out_size = d.out_size;
  trace_writer* const trace = d.trace;
  decode_status& stop = d.stop;
  const std::uint32_t r = at.read_pos, w = at.write_pos;
  if (literal) {
    if (r >= window_size) return stop = decode_status::cut_short, false;
    if (w >= out_size) return stop = decode_status::overflow, false;
    const std::uint8_t byte = window[r];
    if (trace) trace_literal(*trace, byte, w);
    out[w] = byte;
    at = {r + 1, w + 1};
    return true;
  }
  if (window_size < short_reference_size || r > window_size - short_reference_size)
    return stop = decode_status::cut_short, false;
  const std::uint8_t b1 = window[r], b2 = window[r + 1];
  std::uint8_t b3 = 0;
  std::uint32_t length, size;
  if (is_long_reference(b2)) {
    if (r + long_reference_size > window_size) return stop = decode_status::cut_short, false;
    b3 = window[r + 2];
    length = b3 + long_length_bias;
    size = long_reference_size;
  } else {
    length = (b2 >> 4) + short_length_bias;
    size = short_reference_size;
  }
  const std::uint32_t distance = displacement_of(b1, b2) + 1;
  const std::uint16_t lz_off = static_cast<std::uint16_t>(w - distance);
  if (trace) {
    if (is_long_reference(b2))
      trace_long_reference(*trace, b1, b2, b3, static_cast<std::uint16_t>(length), lz_off, w);
    else
      trace_short_reference(*trace, b1, b2, static_cast<std::uint16_t>(length), lz_off, w);
  }
  if (w + length > out_size) return stop = decode_status::overflow, false;
  if (distance <= w) {
    copy_back(out + w, distance, length);
  } else {
    // Before the first byte: the 16-bit source index wraps to the top of
    // the buffer, and may come round to the bytes being written.
    d.reached_before_start = true;
    for (std::uint32_t i = 0; i < length; ++i) {
      const std::uint16_t from = static_cast<std::uint16_t>(lz_off + i);
      if (from >= out_size) return stop = decode_status::overflow, false;
      out[w + i] = out[from];
    }
  }
  at = {r + size, w + length};
  return true;
}

// One group of `tokens` tokens, each checked; false when one would leave
// the buffers.
bool careful_group(unsigned tokens, decoding& d, cursor& at) {
  if (at.read_pos >= d.window_size) return d.stop = decode_status::cut_short, false;
  unsigned flags = d.window[at.read_pos];
  if (d.trace) trace_codebyte(*d.trace, at.read_pos, static_cast<std::uint8_t>(flags));
  ++at.read_pos;
  for (unsigned token = 0; token < tokens; ++token, flags >>= 1)
    if (!careful_token(flags & 1, d, at)) return false;
  return true;
}

// A reference the careful way, out of line: the fast loops seldom need it,
// and inlined it takes registers they need.
__attribute__((noinline)) bool careful_reference(decoding& d, cursor& at) { return careful_token(false, d, at); }

// For each second byte B2 of a reference, the least first byte B1 with
// which one chunk copies it exactly: 0 for a short reference reaching 257
// bytes back or more, the length - 1 for one of displacement B1 below 256
// (so that it does not overlap itself), and 256 (never) for a long
// reference or a copy of 17 bytes.
struct chunk_limits {
  std::uint16_t least_b1[256];
  constexpr chunk_limits() : least_b1{} {
    for (unsigned b2 = 0; b2 < 256; ++b2) {
      const unsigned length = (b2 >> 4) + short_length_bias;
      least_b1[b2] = static_cast<std::uint16_t>(
          is_long_reference(static_cast<std::uint8_t>(b2)) || length > chunk_size ? 256
          : (b2 & 0x0f) != 0                                                      ? 0
                                                                                  : length - 1);
    }
  }
};
constexpr chunk_limits chunk_limits_of;

// A full group that lies group_reach bytes or more before the window's end,
// taken as runs of literals each followed by one reference (the flags say
// where each run ends, so no literal waits for the one before).  A run holds
// 8 literals at most and is copied as one chunk; so is a short reference of
// up to 16 bytes that starts after the first byte and does not overlap
// itself.  Long references and overlapping or 17-byte copies go as chunks
// too (copy_back_roomy) when out has room; the rest, near out's start or
// end, take the careful way.
// `far_from_start`: the group starts 4,096 bytes or more into out, so that
// no reference reaches before the start.  `far_from_end`: it starts far
// enough before out's end that no token of it writes past (the output
// bounds of each token go unchecked).
template <bool far_from_start, bool far_from_end>
inline bool fast_group(decoding& d, cursor& at) {
  const std::uint8_t* const window = d.window;
  std::uint8_t* const out = d.out;
  const std::size_t out_size = d.out_size;
  std::uint32_t r = at.read_pos, w = at.write_pos;
  const unsigned flags = window[r++];
  unsigned references = ~flags & 0xffu;
  unsigned token = 0;
  for (;;) {
    const unsigned next = references != 0 ? static_cast<unsigned>(__builtin_ctz(references)) : tokens_per_group;
    if (__builtin_expect(far_from_end || w + chunk_size <= out_size, 1)) {
      copy_chunk(out + w, window + r);
      r += next - token;
      w += next - token;
    } else {
      for (; token < next; ++token) {
        cursor here{r, w};
        if (!careful_token(true, d, here)) return at = here, false;
        r = here.read_pos;
        w = here.write_pos;
      }
    }
    if (references == 0) break;
    references &= references - 1;
    token = next + 1;

    std::uint16_t pair;
    std::memcpy(&pair, window + r, sizeof pair);
    const std::uint32_t b1 = pair & 0xffu, b2 = pair >> 8;
    const std::uint32_t distance = (pair & 0x0fffu) + 1;
    const bool in_out = far_from_start || distance <= w;
    if (__builtin_expect(b1 >= chunk_limits_of.least_b1[b2] && in_out &&
                             (far_from_end || w + chunk_size <= out_size),
                         1)) {
      copy_chunk(out + w, out + w - distance);
      r += short_reference_size;
      w += (pair >> 12) + short_length_bias;
      continue;
    }
    const bool long_one = is_long_reference(static_cast<std::uint8_t>(b2));
    const std::uint32_t copied = long_one ? window[r + 2] + long_length_bias : (pair >> 12) + short_length_bias;
    if (in_out && (far_from_end || w + copied + copy_slack <= out_size)) {
      copy_back_roomy(out + w, distance, copied);
      r += long_one ? long_reference_size : short_reference_size;
      w += copied;
      continue;
    }
    cursor here{r, w};
    if (!careful_reference(d, here)) return at = here, false;
    r = here.read_pos;
    w = here.write_pos;
  }
  at = {r, w};
  return true;
}

// Codebyte of a group of 8 literals.
constexpr std::uint8_t all_literals = 0xff;

// Takes the groups of 8 literals in a row at `at`, as data that does not
// pack gives, each copied as one word: up to `groups` of them, stopping at
// the first other group and before a group that starts past `last_read`
// or would write past out's end.  Returns the groups taken.
inline unsigned literal_groups(const std::uint8_t* window, std::uint8_t* out, std::size_t out_size,
                               cursor& at, unsigned groups, std::size_t last_read) {
  std::uint32_t r = at.read_pos, w = at.write_pos;
  unsigned taken = 0;
#ifdef __wasm__
  // Four at a time where four fit, their codebytes read at once: a browser
  // pays for every turn of a loop (noise at 4 KiB 13 % faster in Chromium),
  // where the native build runs 25 % slower so.
  constexpr unsigned step = 1 + tokens_per_group;
  for (; taken + 4 <= groups && r + 3 * step <= last_read && w + 4 * tokens_per_group <= out_size &&
         (window[r] & window[r + step] & window[r + 2 * step] & window[r + 3 * step]) == all_literals;
       taken += 4) {
    for (unsigned k = 0; k < 4; ++k)
      std::memcpy(out + w + k * tokens_per_group, window + r + k * step + 1, tokens_per_group);
    r += 4 * step;
    w += 4 * tokens_per_group;
  }
#endif
  for (; taken < groups && r <= last_read && window[r] == all_literals && w + tokens_per_group <= out_size;
       ++taken) {
    std::memcpy(out + w, window + r + 1, tokens_per_group);
    r += 1 + tokens_per_group;
    w += tokens_per_group;
  }
  at = {r, w};
  return taken;
}

#ifdef __wasm__
// Where far_groups stopped.
struct far_end {
  cursor at;
  unsigned groups;  // left
  bool ok;          // false when a token would leave the buffers
};

// fast_group<false, true> on the full groups from `at` on, while one is left
// and it starts at or before window[last_read] and out[last_write]; a group
// of 8 literals copied as one word.  A function of its own whose state is
// in its arguments, so that a browser's compiler keeps it in registers.
__attribute__((noinline)) far_end far_groups(decoding* d, cursor at, unsigned groups,
                                             std::size_t last_read, std::size_t last_write) {
  for (; groups != 0 && at.read_pos <= last_read && at.write_pos <= last_write; --groups) {
    if (d->window[at.read_pos] == all_literals) {
      const std::uint8_t* const window = d->window;
      std::uint8_t* const out = d->out;
      std::uint32_t r = at.read_pos, w = at.write_pos;
      do {
        std::memcpy(out + w, window + r + 1, tokens_per_group);
        r += 1 + tokens_per_group;
        w += tokens_per_group;
      } while (--groups != 0 && r <= last_read && w <= last_write && window[r] == all_literals);
      at = {r, w};
      ++groups;  // the loop takes one off
      continue;
    }
    if (!fast_group<false, true>(*d, at)) return {at, groups, false};
  }
  return {at, groups, true};
}
#endif

}  // namespace

decode_result decode_within(std::uint16_t token_count, const std::uint8_t* window,
                            std::size_t window_size, std::uint8_t* out, std::size_t out_size,
                            trace_writer* trace) {
  decoding d{window, window_size, out, out_size, trace};
  cursor at;
  unsigned groups = token_count / tokens_per_group;
  bool ok = true;
  if (!trace && window_size >= group_reach) {
    const std::size_t last_read = window_size - group_reach;
    for (; ok && groups != 0 && at.read_pos <= last_read; --groups) {
      groups -= literal_groups(window, out, out_size, at, groups, last_read);
      if (groups == 0 || at.read_pos > last_read) break;
      const bool far_from_end = at.write_pos + roomy_reach <= out_size;
#ifdef __wasm__
      // A browser's compiler keeps fewer of the loop's values in registers
      // in this large function: the groups far from out's end go through a
      // function of their own (x86 code at 64 KiB: 28 to 22 us in Chromium,
      // 4 KiB 5 % faster), which the native build would take 2 to 5 % faster
      // on text and code but twice as slow on 4 KiB of noise.
      if (far_from_end) {
        const far_end end = far_groups(&d, at, groups, last_read, out_size - roomy_reach);
        at = end.at;
        ok = end.ok;
        groups = end.groups + 1;  // the loop takes one off
        continue;
      }
      ok = fast_group<false, false>(d, at);
#else
      const bool far_from_start = at.write_pos >= max_displacement + 1;
      ok = far_from_end ? far_from_start ? fast_group<true, true>(d, at) : fast_group<false, true>(d, at)
                        : fast_group<false, false>(d, at);
#endif
    }
  }
  for (; ok && groups != 0; --groups) ok = careful_group(tokens_per_group, d, at);
  if (ok) ok = careful_group(token_count % tokens_per_group, d, at);
  return {ok ? decode_status::ok : d.stop, at.read_pos, at.write_pos, d.reached_before_start};
}

}  // namespace vark
