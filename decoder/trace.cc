#include "decoder/trace.h"

#include <cstring>

namespace vark {
namespace {

// Longest record: a long reference with every field at its widest.
constexpr std::size_t max_record_size = 128;

template <std::size_t n>
char* put(char* out, const char (&text)[n]) {
  std::memcpy(out, text, n - 1);
  return out + n - 1;
}

// Start of a record: room for one more, flushing first if needed.
char* begin_record(trace_writer& trace) {
  if (sizeof trace.buffer - trace.used < max_record_size) trace_flush(trace);
  return trace.buffer + trace.used;
}

void end_record(trace_writer& trace, const char* end) {
  trace.used = static_cast<std::size_t>(end - trace.buffer);
}

char* put_reference_tail(char* out, std::uint16_t lz_len, std::uint16_t lz_off,
                         std::uint32_t write_pos) {
  out = format_hex(put(out, " lz_len = "), lz_len);
  out = format_hex(put(out, " lz_off = "), lz_off);
  out = format_hex(put(out, "\twrite_pos = ["), write_pos);
  return put(out, "]");
}

}  // namespace

char* format_hex(char* out, std::uint32_t value, unsigned min_width) {
  static const char digits[] = "0123456789abcdef";
  unsigned count = 1;
  while (count < 8 && (value >> (4 * count)) != 0) ++count;
  while (min_width > count) {
    *out++ = ' ';
    --min_width;
  }
  for (unsigned i = count; i-- > 0;) *out++ = digits[(value >> (4 * i)) & 0xf];
  return out;
}

void trace_flush(trace_writer& trace) {
  if (trace.used != 0) trace.sink(trace.context, trace.buffer, trace.used);
  trace.used = 0;
}

void trace_codebyte(trace_writer& trace, std::uint32_t read_pos, std::uint8_t codebyte) {
  char* out = begin_record(trace);
  out = format_hex(put(out, "\nInput position = ["), read_pos, 4);
  out = format_hex(put(out, "]\tBytecode = ["), codebyte, 4);
  end_record(trace, put(out, "]"));
}

void trace_literal(trace_writer& trace, std::uint8_t byte, std::uint32_t write_pos) {
  char* out = begin_record(trace);
  out = format_hex(put(out, "\nLITERAL = ["), byte);
  out = format_hex(put(out, "]\twrite_pos = ["), write_pos);
  end_record(trace, put(out, "]"));
}

void trace_short_reference(trace_writer& trace, std::uint8_t b1, std::uint8_t b2,
                           std::uint16_t lz_len, std::uint16_t lz_off, std::uint32_t write_pos) {
  char* out = begin_record(trace);
  out = format_hex(put(out, "\nLZ LZ1 : "), b1);
  out = format_hex(put(out, " LZ2 : "), b2);
  end_record(trace, put_reference_tail(out, lz_len, lz_off, write_pos));
}

void trace_long_reference(trace_writer& trace, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                          std::uint16_t lz_len, std::uint16_t lz_off, std::uint32_t write_pos) {
  char* out = begin_record(trace);
  out = format_hex(put(out, "\nLZ LZ1 : "), b1);
  out = format_hex(put(out, " LZ2 : "), b2);
  out = format_hex(put(out, " LZ3:"), b3);
  end_record(trace, put_reference_tail(out, lz_len, lz_off, write_pos));
}

}  // namespace vark
