#include "decoder/trace.h"

#include <cstring>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the trace writer stores hex digits as little-endian words"
#endif

namespace vark {
namespace {

// Longest record: a long reference with every field at its widest.
constexpr std::size_t max_record_size = 128;

// The eight hex digits of `value`, most significant first, as the bytes of
// a little-endian word: every nibble is spread into a byte of its own, then
// turned into '0'-'9' or 'a'-'f' in all eight bytes in parallel.
inline std::uint64_t hex_digits(std::uint32_t value) {
  std::uint64_t x = value;
  x = (x | x << 16) & 0x0000ffff0000ffffu;
  x = (x | x << 8) & 0x00ff00ff00ff00ffu;
  x = (x | x << 4) & 0x0f0f0f0f0f0f0f0fu;  // nibble i in byte i
  const std::uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
  x += 0x3030303030303030u + letters * ('a' - '0' - 10);
  return __builtin_bswap64(x);
}

// The same for a value below 0x10000: four digits in a 32-bit word.
inline std::uint32_t hex_digits(std::uint16_t value) {
  std::uint32_t x = value;
  x = (x | x << 8) & 0x00ff00ffu;
  x = (x | x << 4) & 0x0f0f0f0fu;
  const std::uint32_t letters = ((x + 0x06060606u) >> 4) & 0x01010101u;
  x += 0x30303030u + letters * ('a' - '0' - 10);
  return __builtin_bswap32(x);
}

inline unsigned digit_count(std::uint32_t value) {
  return (35 - static_cast<unsigned>(__builtin_clz(value | 1))) / 4;
}

// Writes the digits of `value` without padding; may scribble up to 8 bytes
// past `out`, and returns the end of the digits.
inline char* put_hex(char* out, std::uint32_t value) {
  const unsigned count = digit_count(value);
  // All digits are stored at once, the leading zeros shifted out first.
  // Trace values are nearly always 16-bit, and four digits are cheaper.
  if (value <= 0xffff) {
    const std::uint32_t digits = hex_digits(static_cast<std::uint16_t>(value)) >> (8 * (4 - count));
    std::memcpy(out, &digits, 4);
  } else {
    const std::uint64_t digits = hex_digits(value) >> (8 * (8 - count));
    std::memcpy(out, &digits, 8);
  }
  return out + count;
}

template <std::size_t n>
inline char* put(char* out, const char (&text)[n]) {
  std::memcpy(out, text, n - 1);
  return out + n - 1;
}

// Start of a record: room for one more, flushing first if needed.
inline char* begin_record(trace_writer& trace) {
  if (sizeof trace.buffer - trace.used < max_record_size) trace_flush(trace);
  return trace.buffer + trace.used;
}

inline void end_record(trace_writer& trace, const char* end) {
  trace.used = static_cast<std::size_t>(end - trace.buffer);
}

// Record starts that depend on one byte only, for every byte value, made
// when the program is compiled: a large trace is mostly literal and
// reference records, and copying their start beats formatting it.
struct record_start {
  char text[32];  // copied whole: the bytes past `size` are scribble room
  std::size_t size;
};

// `text`, the byte in hex padded on the left with spaces to `width`, then
// `after`, at compile time.
template <std::size_t n, std::size_t m>
constexpr record_start make_start(const char (&text)[n], unsigned byte, const char (&after)[m], unsigned width) {
  record_start start{};
  for (std::size_t k = 0; k + 1 < n; ++k) start.text[start.size++] = text[k];
  const unsigned digits = byte >= 16 ? 2 : 1;
  for (unsigned k = digits; k < width; ++k) start.text[start.size++] = ' ';
  constexpr char hex[] = "0123456789abcdef";
  if (byte >= 16) start.text[start.size++] = hex[byte >> 4];
  start.text[start.size++] = hex[byte & 15];
  for (std::size_t k = 0; k + 1 < m; ++k) start.text[start.size++] = after[k];
  return start;
}

struct record_starts {
  record_start of[256];
};

// make_start for every byte value.
template <std::size_t n, std::size_t m>
constexpr record_starts starts_of(const char (&text)[n], const char (&after)[m], unsigned width = 0) {
  record_starts starts{};
  for (unsigned byte = 0; byte < 256; ++byte) starts.of[byte] = make_start(text, byte, after, width);
  return starts;
}

constexpr record_starts literal_starts = starts_of("\nLITERAL = [", "]\twrite_pos = [");
// Before b2.
constexpr record_starts reference_starts = starts_of("\nLZ LZ1 : ", " LZ2 : ");
// b2 of a short reference and what follows it.
constexpr record_starts short_middles = starts_of("", " lz_len = ");
// A codebyte record's end.
constexpr record_starts codebyte_ends = starts_of("]\tBytecode = [", "]", 4);

inline char* put_start(char* out, const record_start& start) {
  std::memcpy(out, start.text, sizeof start.text);
  return out + start.size;
}

// lz_len " lz_off = " lz_off "\twrite_pos = [" write_pos "]".
char* put_reference_tail(char* out, std::uint16_t lz_len, std::uint16_t lz_off,
                         std::uint32_t write_pos) {
  out = put_hex(out, lz_len);
  out = put_hex(put(out, " lz_off = "), lz_off);
  out = put_hex(put(out, "\twrite_pos = ["), write_pos);
  return put(out, "]");
}

}  // namespace

char* format_hex(char* out, std::uint32_t value, unsigned min_width) {
  const unsigned count = digit_count(value);
  if (min_width > count) {
    std::memset(out, ' ', min_width - count);
    out += min_width - count;
  }
  return put_hex(out, value);
}

void trace_flush(trace_writer& trace) {
  if (trace.used != 0) trace.sink(trace.context, trace.buffer, trace.used);
  trace.used = 0;
}

void trace_codebyte(trace_writer& trace, std::uint32_t read_pos, std::uint8_t codebyte) {
  char* out = begin_record(trace);
  out = format_hex(put(out, "\nInput position = ["), read_pos, 4);
  end_record(trace, put_start(out, codebyte_ends.of[codebyte]));
}

void trace_literal(trace_writer& trace, std::uint8_t byte, std::uint32_t write_pos) {
  char* out = put_start(begin_record(trace), literal_starts.of[byte]);
  out = put_hex(out, write_pos);
  end_record(trace, put(out, "]"));
}

void trace_short_reference(trace_writer& trace, std::uint8_t b1, std::uint8_t b2,
                           std::uint16_t lz_len, std::uint16_t lz_off, std::uint32_t write_pos) {
  char* out = put_start(put_start(begin_record(trace), reference_starts.of[b1]), short_middles.of[b2]);
  end_record(trace, put_reference_tail(out, lz_len, lz_off, write_pos));
}

void trace_long_reference(trace_writer& trace, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                          std::uint16_t lz_len, std::uint16_t lz_off, std::uint32_t write_pos) {
  char* out = put_hex(put_start(begin_record(trace), reference_starts.of[b1]), b2);
  out = put_hex(put(out, " LZ3:"), b3);
  end_record(trace, put_reference_tail(put(out, " lz_len = "), lz_len, lz_off, write_pos));
}

}  // namespace vark
