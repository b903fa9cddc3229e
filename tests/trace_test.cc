/*
 * Checks the exact text of decoder traces, from padded hex numbers to the records of a whole
 * decode. The trace tests write through a captured_trace's writer and compare its text only after
 * trace_flush, since records may still be buffered before that.
 */
#include "decoder/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "decoder/decode_loop.h"
#include "format/format.h"
#include "tests/block_builder.h"
#include "tests/captured_trace.h"

namespace {

// The count format_hex returns sets the string's length, so no terminator is needed; keep `width`
// within the 16 characters of `text`.
std::string hex(std::uint32_t value, unsigned width) {
  char text[16];
  return std::string(text, vark::format_hex(text, value, width));
}

// The width is a minimum: 0x10000 at width 4 keeps all five digits.
TEST(Trace, HexFieldsArePaddedToWidthFour) {
  EXPECT_EQ(hex(0, 4), "   0");
  EXPECT_EQ(hex(0x97, 4), "  97");
  EXPECT_EQ(hex(0xfff, 4), " fff");
  EXPECT_EQ(hex(0xffff, 4), "ffff");
  EXPECT_EQ(hex(0x10000, 4), "10000");
  EXPECT_EQ(hex(0x2, 0), "2");
  EXPECT_EQ(hex(0xffffffff, 0), "ffffffff");
}

using vark_test::captured_trace;

TEST(Trace, RecordsOfEveryKind) {
  captured_trace trace;
  vark::trace_codebyte(*trace.writer, 0xd, 0x1);
  vark::trace_literal(*trace.writer, 0x46, 0x23);
  vark::trace_short_reference(*trace.writer, 0x2, 0x40, 6, 0, 3);
  vark::trace_long_reference(*trace.writer, 0, 0, 0xff, 0x111, 0xffff, 0xe);
  vark::trace_flush(*trace.writer);
  EXPECT_EQ(trace.text,
            "\nInput position = [   d]\tBytecode = [   1]"
            "\nLITERAL = [46]\twrite_pos = [23]"
            "\nLZ LZ1 : 2 LZ2 : 40 lz_len = 6 lz_off = 0\twrite_pos = [3]"
            "\nLZ LZ1 : 0 LZ2 : 0 LZ3:ff lz_len = 111 lz_off = ffff\twrite_pos = [e]");
}

TEST(Trace, LongTracesPassThroughTheBufferIntact) {
  captured_trace trace;
  std::string expected;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    // The literal is cut to its low byte, the position is not: i = 256 gives LITERAL = [0] and
    // write_pos = [100].
    vark::trace_literal(*trace.writer, static_cast<std::uint8_t>(i), i);
    expected += "\nLITERAL = [" + hex(i & 0xff, 0) + "]\twrite_pos = [" + hex(i, 0) + "]";
  }
  vark::trace_flush(*trace.writer);
  EXPECT_EQ(trace.text, expected);
}

TEST(Trace, DecodeLoopTracesTheWorkedExample) {
  std::vector<std::uint8_t> window(vark::window_size), out(vark::out_buffer_size);
  std::copy(vark_test::worked_example.begin() + 2, vark_test::worked_example.end(),
            window.begin());
  captured_trace trace;
  const std::uint32_t first =
      vark::decode_loop(0, window.data(), 0, out.data(), 1, 8, trace.writer.get());
  // The first result links the calls: its low 16 bits become the first argument, its high bits the
  // third, so 0x50003 would pass 3 and 5.
  vark::decode_loop(first & 0xffff, window.data(), first >> 16, out.data(), 1, 1,
                    trace.writer.get());
  vark::trace_flush(*trace.writer);
  EXPECT_EQ(trace.text, vark_test::worked_example_records);
}

}  // namespace
