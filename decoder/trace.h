// The decoding trace: one text record per codebyte and per token.
//
// Every record starts with a line feed and none ends with one.  Numbers are
// lowercase hexadecimal without prefix; the two width-4 fields are padded on
// the left with spaces.  Records are formatted into a fixed buffer that is
// handed to a sink whenever it fills and at trace_flush, so the engine never
// touches a stream itself and memory does not grow with the block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vark {

// Receives formatted trace bytes, in order.  `context` is the writer's own.
using trace_sink = void (*)(void* context, const char* bytes, std::size_t size);

// Every member has a constant initialiser, so that a writer with static
// storage is zero bytes in the program's image, not a buffer cleared at
// start-up.
struct trace_writer {
  trace_sink sink = nullptr;
  void* context = nullptr;
  std::size_t used = 0;
  char buffer[1 << 15] = {};
};

// Hands every byte formatted so far to the sink; the buffer is then empty.
void trace_flush(trace_writer& trace);

// "\nInput position = [" read_pos (width 4) "]\tBytecode = [" codebyte (width 4) "]"
void trace_codebyte(trace_writer& trace, std::uint32_t read_pos, std::uint8_t codebyte);

// "\nLITERAL = [" byte "]\twrite_pos = [" write_pos "]"
void trace_literal(trace_writer& trace, std::uint8_t byte, std::uint32_t write_pos);

// "\nLZ LZ1 : " b1 " LZ2 : " b2 " lz_len = " ... for a short reference.
void trace_short_reference(trace_writer& trace, std::uint8_t b1, std::uint8_t b2,
                           std::uint16_t lz_len, std::uint16_t lz_off, std::uint32_t write_pos);

// As trace_short_reference, with " LZ3:" b3 after b2, for a long reference.
void trace_long_reference(trace_writer& trace, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                          std::uint16_t lz_len, std::uint16_t lz_off, std::uint32_t write_pos);

// Writes `value` in lowercase hex at `out`, left-padded with spaces to at
// least `min_width` characters; returns the end.  `out` needs room for
// min_width + 8 chars: bytes past the end returned may be overwritten.
char* format_hex(char* out, std::uint32_t value, unsigned min_width = 0);

}  // namespace vark
