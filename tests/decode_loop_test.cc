/*
 * Checks the block decoding loop directly, with no files involved, by comparing the positions it
 * returns and the bytes it leaves in the output buffer. One test decodes a whole block in two
 * calls, feeding the positions from the first result into the second. A table of edge cases goes
 * through one parameterised body, which puts a short stream in a zeroed window and marks byte 0 of
 * the output buffer, so that a copy from there differs from untouched zeros.
 */
#include "decoder/decode_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/format.h"
#include "tests/block_builder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Write 0x23 and read 0x0d give 0x0023000d. A read position of 0x10000 or more would spill into
// the write half.
std::uint32_t packed(std::uint32_t write_pos, std::uint32_t read_pos) {
  return write_pos << 16 | read_pos;
}

TEST(DecodeLoop, WorkedExampleInTwoPasses) {
  bytes window(vark::window_size);
  // The block's two header bytes are skipped, because the loop expects a codebyte at the read
  // position.
  std::copy(vark_test::worked_example.begin() + 2, vark_test::worked_example.end(),
            window.begin());
  bytes out(vark::out_buffer_size);

  const std::uint32_t first = vark::decode_loop(0, window.data(), 0, out.data(), 1, 8);
  EXPECT_EQ(first, packed(0x23, 0x0d));
  // One token is left after the group of eight, so this pass reads a codebyte and a literal: read
  // goes from 0x0d to 0x0f, write from 0x23 to 0x24.
  const std::uint32_t second =
      vark::decode_loop(first & 0xffff, window.data(), first >> 16, out.data(), 1, 1);
  EXPECT_EQ(second, packed(0x24, 0x0f));

  const std::string expected = "ABCABCABC" + std::string(25, 'D') + "EF";
  EXPECT_EQ(std::string(out.begin(), out.begin() + 36), expected);
  EXPECT_EQ(out[36], 0);
}

struct decode_case {
  const char* name;
  bytes stream;                 // window content from `start_read` on
  // Number of flag bytes to read; `tokens` says how many flag bits of a group count, from the
  // lowest up.
  std::uint16_t codebytes;
  std::uint16_t tokens;
  std::uint32_t start_read, start_write;
  std::uint32_t end_read, end_write;
  // Where nothing is decoded this is {0}: the byte at the start must still be zero.
  bytes written;                // out_buffer from `start_write` on
};

void PrintTo(const decode_case& c, std::ostream* os) { *os << c.name; }

bytes repeat(std::uint8_t byte, std::size_t count) { return bytes(count, byte); }

// Before each case out_buffer holds 0x5a at 0 and zeros elsewhere.
const decode_case cases[] = {
    {"zero codebytes reads nothing", {0xff, 0x41}, 0, 8, 5, 7, 5, 7, {0}},
    {"zero tokens reads one codebyte", {0xff, 0x41}, 1, 0, 5, 7, 6, 7, {0}},
    {"literal-only group", {0xff, 1, 2, 3, 4, 5, 6, 7, 8}, 1, 8, 0, 1, 9, 9,
     {1, 2, 3, 4, 5, 6, 7, 8}},
    {"shortest short reference", {0x07, 'A', 'B', 'C', 0x02, 0x10}, 1, 4, 0, 1, 6, 7,
     {'A', 'B', 'C', 'A', 'B', 'C'}},
    {"longest short reference overlaps", {0x01, 'A', 0x00, 0xf0}, 1, 2, 0, 1, 4, 19,
     repeat('A', 18)},
    {"shortest long reference", {0x01, 'A', 0x00, 0x00, 0x00}, 1, 2, 0, 1, 5, 20,
     repeat('A', 19)},
    {"longest long reference overlaps", {0x01, 'A', 0x00, 0x00, 0xff}, 1, 2, 0, 1, 5, 275,
     repeat('A', 274)},
    {"overlap repeats a period", {0x03, 'x', 'y', 0x01, 0x30}, 1, 3, 0, 1, 5, 8,
     {'x', 'y', 'x', 'y', 'x', 'y', 'x'}},
    {"largest displacement reaches 4096 back", {0x00, 0xff, 0x1f}, 1, 1, 0, 4096, 3, 4099,
     {0x5a, 0, 0}},
    {"reference before the first byte reads zeros", {0x00, 0x00, 0x10}, 1, 1, 0, 0, 3, 3,
     {0, 0, 0}},
    {"unused flag bits are ignored", {0xfe, 0x00, 0x10}, 1, 1, 0, 1, 3, 4, {0x5a, 0x5a, 0x5a}},
};

class DecodeLoopEdges : public testing::TestWithParam<decode_case> {};

TEST_P(DecodeLoopEdges, PositionsAndBytes) {
  const decode_case& c = GetParam();
  bytes window(vark::window_size);
  std::copy(c.stream.begin(), c.stream.end(), window.begin() + c.start_read);
  bytes out(vark::out_buffer_size);
  out[0] = 0x5a;

  const std::uint32_t result = vark::decode_loop(c.start_read, window.data(), c.start_write,
                                                 out.data(), c.codebytes, c.tokens);
  EXPECT_EQ(result, packed(c.end_write, c.end_read));
  EXPECT_EQ(bytes(out.begin() + c.start_write, out.begin() + c.start_write + c.written.size()),
            c.written);
  // Nothing is written past the end position.
  EXPECT_EQ(out[c.end_write], 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeLoopEdges, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<decode_case>& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must stay distinct after the replacement.
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
