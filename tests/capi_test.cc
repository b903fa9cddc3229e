// The C API of libvarkestrolium: its results against the engines', its
// refusals, what it writes and what it leaves alone, its trace against the
// program's, and calls from several threads at once.

#include "varkestrolium.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decoder/decode_loop.h"
#include "decoder/trace.h"
#include "encoder/encoder.h"
#include "scan/scan.h"
#include "tests/block_builder.h"
#include "tests/data_gen.h"
#include "tests/rom_builder.h"
#include "tests/scan_image.h"
#include "tests/tool_runner.h"

// Runs the C API on built blocks, ROM images and addresses, and compares what comes back with
// fixed numbers, with the C++ engine called directly, or with the output of the command-line
// programs. Small helpers do the round trips: one compresses, one decodes, and one collects the
// engine's own trace through the same callback the API tests use. Buffers are often filled with a
// marker byte or sized exactly, so a stray or partial write shows up. Tables of cases drive the
// refusals, block facts, address conversions and mapping detection, and the refusal table serves
// both the plain and the traced decode. The function declared here is defined in a C source and
// needs C linkage to be found.
extern "C" int vark_c_api_check(char* failure, size_t size);  // capi_c_test.c

namespace {

using bytes = std::vector<std::uint8_t>;
using vark_test::block_builder;

// 9 + 25 + 2 = 36 characters, the decoded size that the tests of the worked example expect.
const std::string worked_example_text = "ABCABCABC" + std::string(25, 'D') + "EF";
// Fills output buffers before a call. A byte that no longer holds it was written, which a buffer
// of zeros could not show for a block that decodes to zeros.
constexpr std::uint8_t guard = 0xA5;

// Converts character by character with no terminator added, so the size of the result is the
// length of the text.
bytes text_of(const std::string& text) { return bytes(text.begin(), text.end()); }

// A block that copies 3 bytes from 2 bytes before its first: 'A', 0, 0, 'A'.
bytes reaching_block() { return block_builder().literal('A').reference(2, 3).block(); }

// Has the callback signature of both the C API and the engine's trace writer, so traces from
// either side are gathered the same way and can be compared as strings. A piece comes with its
// length and is appended by it. The context must point to a std::string that outlives the decode.
void append_trace(void* context, const char* piece, size_t size) {
  static_cast<std::string*>(context)->append(piece, size);
}

// The trace the engine's own writer gives for a valid block at block[0].
std::string engine_trace(const bytes& block) {
  // Must be declared before the writer, which keeps a pointer to it.
  std::string text;
  auto writer = std::make_unique<vark::trace_writer>(
      vark::trace_writer{append_trace, &text});
  // The engine gets no output size, so it is given its full buffer here, zero-filled by the
  // vector. References that reach before the start read those zeros.
  std::vector<std::uint8_t> out(vark::out_buffer_size);
  // The two header bytes hold the token count, which is passed separately, so decoding starts at
  // the byte after them.
  vark::decode_block(vark::token_count_of(block.data()), block.data() + 2, out.data(),
                     writer.get());
  // Hands over the records still held in the writer. Without it the text would lack its tail, or
  // be empty for a short trace.
  vark::trace_flush(*writer);
  return text;
}

// Decodes into the largest buffer a block can need and trims it to the reported size. A refusal
// fails the test but still returns an empty vector, since size then keeps its 0.
bytes decoded(const bytes& data, size_t offset = 0) {
  bytes out(VARK_MAX_DECODED_SIZE);
  size_t size = 0;
  // EXPECT rather than ASSERT, because a fatal GoogleTest assertion can only stand in a function
  // returning void.
  EXPECT_EQ(vark_decode(data.data(), data.size(), offset, out.data(), out.size(), &size, nullptr),
            VARK_OK);
  out.resize(size);
  return out;
}

// Gives vark_compress a buffer of the size that vark_compress_bound promises to be enough, so a
// result of "output too small" here would mean the bound is wrong.
bytes compressed(const bytes& data) {
  bytes block(vark_compress_bound(data.size()));
  size_t size = 0;
  EXPECT_EQ(vark_compress(data.data(), data.size(), block.data(), block.size(), &size), VARK_OK);
  block.resize(size);
  return block;
}

// Compares the macros a caller was compiled with against the functions of the linked library, then
// checks that the version string is the three numbers joined by dots. Raising one number without
// the string fails here.
TEST(CApiVersion, HeaderAndLibraryAgree) {
  EXPECT_EQ(vark_version_number(), unsigned{VARK_VERSION_NUMBER});
  EXPECT_STREQ(vark_version_string(), VARK_VERSION_STRING);
  const std::string expected = std::to_string(VARK_VERSION_MAJOR) + "." +
                               std::to_string(VARK_VERSION_MINOR) + "." +
                               std::to_string(VARK_VERSION_PATCH);
  EXPECT_EQ(expected, VARK_VERSION_STRING);
}

TEST(CApiStatus, EveryStatusHasItsOwnNameAndAMessage) {
  std::vector<std::string> names;
  // Relies on the status values being consecutive from VARK_OK to VARK_ERROR_REFUSED, the last
  // one. A status added after that must replace it as the bound here and in the list of unknown
  // values below.
  for (int value = VARK_OK; value <= VARK_ERROR_REFUSED; ++value) {
    const auto status = static_cast<vark_status>(value);
    const std::string name = vark_status_name(status);
    const std::string message = vark_status_message(status);
    // rfind with position 0 can only match at the start, so this is a prefix test. A status
    // without a name of its own would come back as VARK_UNKNOWN and fail it.
    EXPECT_EQ(name.rfind(value == VARK_OK ? "VARK_OK" : "VARK_ERROR_", 0), 0u) << name;
    EXPECT_FALSE(message.empty()) << name;
    EXPECT_EQ(message.find('\n'), std::string::npos) << name;
    names.push_back(name);
  }
  // Sorting puts equal names side by side, where adjacent_find detects them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_STREQ(vark_status_name(VARK_ERROR_CUT_SHORT), "VARK_ERROR_CUT_SHORT");
  // Values outside the enum still give printable strings, not null pointers, so a caller can print
  // whatever it received.
  for (int unknown : {VARK_ERROR_REFUSED + 1, 1000, int{VARK_STATUS_MAX_ENUM}}) {
    EXPECT_STREQ(vark_status_name(static_cast<vark_status>(unknown)), "VARK_UNKNOWN");
    EXPECT_STREQ(vark_status_message(static_cast<vark_status>(unknown)), "unknown status");
  }
}

TEST(CApiDecode, DecodesTheWorkedExampleAtAnyOffset) {
  for (size_t offset : {size_t{0}, size_t{5}}) {
    // Filler in front of the block: with offset 5, the block's header is at data[5], and the sizes
    // reported must not count these bytes.
    bytes data(offset, 0xEE);
    data.insert(data.end(), vark_test::worked_example.begin(), vark_test::worked_example.end());
    data.insert(data.end(), {0x12, 0x34});  // bytes after the block are no part of it
    bytes out(64, guard);
    size_t decoded_size = 0, packed_size = 0;
    ASSERT_EQ(vark_decode(data.data(), data.size(), offset, out.data(), out.size(), &decoded_size,
                          &packed_size),
              VARK_OK);
    EXPECT_EQ(decoded_size, 36u);
    // 17 is the length of the block alone, with neither the offset nor the two trailing bytes in
    // it. A caller can add it to the offset to get past the block.
    EXPECT_EQ(packed_size, 17u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 36), worked_example_text);
    // The buffer holds 64 bytes and the block fills 36, so the last 28 must still be the marker.
    EXPECT_TRUE(std::all_of(out.begin() + 36, out.end(), [](std::uint8_t b) { return b == guard; }));
  }
}

// One input that is refused, with the status expected from vark_decode, vark_walk and
// vark_decode_traced alike.
struct refusal_case {
  const char* name;
  bytes data;
  size_t offset;
  vark_status expected;
};

// The worked example is 17 bytes long. Offset 17 leaves nothing and offset 16 leaves one byte,
// both less than the two-byte header. SIZE_MAX catches a bounds check written as offset + 2 <=
// size, because that sum wraps round to 1. Dropping the last byte keeps the header readable, so
// that case fails later, as a cut-off token.
std::vector<refusal_case> refusal_cases() {
  bytes cut = vark_test::worked_example;
  cut.pop_back();
  return {
      {"empty data", {}, 0, VARK_ERROR_NO_HEADER},
      {"one byte", {0x01}, 0, VARK_ERROR_NO_HEADER},
      {"offset at the end", vark_test::worked_example, 17, VARK_ERROR_NO_HEADER},
      {"offset on the last byte", vark_test::worked_example, 16, VARK_ERROR_NO_HEADER},
      {"offset far past the end", vark_test::worked_example, SIZE_MAX, VARK_ERROR_NO_HEADER},
      {"header without a codebyte", {0x01, 0x00}, 0, VARK_ERROR_CUT_SHORT},
      {"last token cut off", cut, 0, VARK_ERROR_CUT_SHORT},
      {"decodes to 65,536 bytes", vark_test::block_decoding_to(65536), 0, VARK_ERROR_TOO_LARGE},
  };
}

TEST(CApiDecode, RefusesWhatIsNoBlockAndWritesNothing) {
  for (const refusal_case& c : refusal_cases()) {
    bytes out(16, guard);
    // An arbitrary value other than 0, so that a refusal which resets the sizes is noticed as well
    // as one which fills them in.
    size_t decoded_size = 7, packed_size = 7;
    EXPECT_EQ(vark_decode(c.data.data(), c.data.size(), c.offset, out.data(), out.size(),
                          &decoded_size, &packed_size),
              c.expected)
        << c.name;
    EXPECT_EQ(decoded_size, 7u) << c.name;
    EXPECT_EQ(packed_size, 7u) << c.name;
    EXPECT_EQ(out, bytes(16, guard)) << c.name;
    // Left uninitialised on purpose of the check below: vark_walk has to set the field even when
    // it refuses the block.
    vark_block_info info;
    EXPECT_EQ(vark_walk(c.data.data(), c.data.size(), c.offset, &info), c.expected) << c.name;
    EXPECT_EQ(info.compressor_could_write, 0) << c.name;
  }
}

// Shows the two-call pattern: ask with no buffer, allocate, decode. OUTPUT_TOO_SMALL is the
// refusal that does report the sizes, unlike those of a bad block. At 35 bytes the call is one
// short of 36 and must not write a partial result.
TEST(CApiDecode, ASmallBufferLearnsTheSizesAndStaysUntouched) {
  const bytes& block = vark_test::worked_example;
  size_t decoded_size = 0, packed_size = 0;
  EXPECT_EQ(vark_decode(block.data(), block.size(), 0, nullptr, 0, &decoded_size, &packed_size),
            VARK_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(decoded_size, 36u);
  EXPECT_EQ(packed_size, 17u);

  bytes out(35, guard);
  EXPECT_EQ(vark_decode(block.data(), block.size(), 0, out.data(), out.size(), &decoded_size,
                        nullptr),
            VARK_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(out, bytes(35, guard));
  out.resize(36);
  // Both size pointers may be null when the caller does not want the sizes.
  EXPECT_EQ(vark_decode(block.data(), block.size(), 0, out.data(), out.size(), nullptr, nullptr),
            VARK_OK);
  EXPECT_EQ(std::string(out.begin(), out.end()), worked_example_text);
}

// A null pointer is an error only together with a size that is not 0. Null data of size 0 is
// treated as empty data and gets NO_HEADER, and a null output of size 0 is a request for the
// sizes.
TEST(CApiDecode, NullPointersAreRefused) {
  const bytes& block = vark_test::worked_example;
  bytes out(64);
  EXPECT_EQ(vark_decode(nullptr, 17, 0, out.data(), out.size(), nullptr, nullptr),
            VARK_ERROR_NULL_POINTER);
  EXPECT_EQ(vark_decode(block.data(), block.size(), 0, nullptr, 64, nullptr, nullptr),
            VARK_ERROR_NULL_POINTER);
  EXPECT_EQ(vark_decode(nullptr, 0, 0, out.data(), out.size(), nullptr, nullptr),
            VARK_ERROR_NO_HEADER);
  EXPECT_EQ(vark_walk(block.data(), block.size(), 0, nullptr), VARK_ERROR_NULL_POINTER);
}

// A block of no tokens still has a codebyte, which makes it 2 + 1 = 3 bytes. It needs no room for
// output, so a null buffer of size 0 succeeds here instead of being too small.
TEST(CApiDecode, TheEmptyBlockDecodesToNothing) {
  const bytes empty{0x00, 0x00, 0x00};
  size_t decoded_size = 9, packed_size = 0;
  EXPECT_EQ(vark_decode(empty.data(), empty.size(), 0, nullptr, 0, &decoded_size, &packed_size),
            VARK_OK);
  EXPECT_EQ(decoded_size, 0u);
  EXPECT_EQ(packed_size, 3u);
}

TEST(CApiDecode, AReferenceBeforeTheStartReadsZerosAsTheProgramDoes) {
  const bytes block = reaching_block();
  bytes out(4 + 8, guard);
  size_t decoded_size = 0;
  // The call is told of 4 bytes although 12 exist, so the other 8 show whether the copy runs past
  // the size it was given.
  ASSERT_EQ(vark_decode(block.data(), block.size(), 0, out.data(), 4, &decoded_size, nullptr),
            VARK_OK);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 4), (bytes{'A', 0, 0, 'A'}));
  EXPECT_EQ(bytes(out.begin() + 4, out.end()), bytes(8, guard));

  // A longer one that wraps around the 64 KiB buffer, as the engine decodes
  // it into the program's zeroed buffer.
  block_builder b;
  // The reference at position 4 reaches back 0x0fff + 1 = 4096 bytes, to -4092, which is 0xF004 in
  // a 64 KiB buffer and holds zeros. The later one copies 40 bytes from 3 back, so it reads bytes
  // it has just written. The decoded size is 4 + 273 + 1 + 40 = 318.
  b.literals({1, 2, 3, 4}).reference(0x0fff, 273).literal(5).reference(2, 40);
  const bytes wrapping = b.block();
  // The engine writes into this buffer and also reads from its untouched far end, so it must be
  // full size and zeroed.
  bytes expected(vark::out_buffer_size, 0);
  // The upper 16 bits of the engine's result are the position after the last byte written, which
  // is the decoded size.
  const auto end = vark::decode_block(vark::token_count_of(wrapping.data()), wrapping.data() + 2,
                                      expected.data()) >> 16;
  expected.resize(end);
  EXPECT_EQ(decoded(wrapping), expected);
}

// A block with the status and facts expected of vark_walk. The facts are given by position, in the
// order vark_block_info declares its fields, so a reordering there changes what these rows mean.
struct walk_case {
  const char* name;
  bytes block;
  vark_status status;
  vark_block_info facts;
};

TEST(CApiWalk, GivesTheBlocksFactsWithoutDecoding) {
  // The codebyte 0x03 sets bits 0 and 1. Bit 0 marks the single token as a literal, and bit 1 has
  // no token to describe.
  const bytes spare_flag_set{0x01, 0x00, 0x03, 0x41};  // one literal, flag 1 set beyond it
  // In each row the packed size is the stream size plus the two header bytes, such as 17 = 15 + 2.
  // The reaching block is one codebyte, one literal and a two-byte reference, so 4 and 6, and
  // token 1, counted from 0, is the one that reaches back. The cut block promises three tokens and
  // has two: its sizes cover what was read, and its last two facts are 0.
  const walk_case cases[] = {
      {"worked example", vark_test::worked_example, VARK_OK, {9, 17, 15, 36, VARK_NO_TOKEN, 1, 1}},
      {"empty block", {0x00, 0x00, 0x00}, VARK_OK, {0, 3, 1, 0, VARK_NO_TOKEN, 1, 0}},
      {"reference before the start", reaching_block(), VARK_OK, {2, 6, 4, 4, 1, 1, 0}},
      {"spare flag set", spare_flag_set, VARK_OK, {1, 4, 2, 1, VARK_NO_TOKEN, 0, 1}},
      {"cut short after two tokens", {0x03, 0x00, 0x07, 0x41, 0x42}, VARK_ERROR_CUT_SHORT,
       {3, 5, 3, 2, VARK_NO_TOKEN, 0, 0}},
  };
  for (const walk_case& c : cases) {
    vark_block_info info;
    ASSERT_EQ(vark_walk(c.block.data(), c.block.size(), 0, &info), c.status) << c.name;
    EXPECT_EQ(info.token_count, c.facts.token_count) << c.name;
    EXPECT_EQ(info.packed_size, c.facts.packed_size) << c.name;
    EXPECT_EQ(info.stream_size, c.facts.stream_size) << c.name;
    EXPECT_EQ(info.decoded_size, c.facts.decoded_size) << c.name;
    EXPECT_EQ(info.reach_before_start, c.facts.reach_before_start) << c.name;
    EXPECT_EQ(info.spare_flags_clear, c.facts.spare_flags_clear) << c.name;
    EXPECT_EQ(info.compressor_could_write, c.facts.compressor_could_write) << c.name;
  }
}

// Joins the pieces before comparing, because where one piece ends and the next begins is no part
// of the trace's content.
TEST(CApiTrace, DeliversTheRecordsOfTheEngineInPieces) {
  std::string trace;
  bytes out(64);
  ASSERT_EQ(vark_decode_traced(vark_test::worked_example.data(), vark_test::worked_example.size(),
                               0, out.data(), out.size(), nullptr, nullptr, append_trace, &trace),
            VARK_OK);
  EXPECT_EQ(trace, vark_test::worked_example_records);

  // 58,000 literals give over 2 MB of trace, in pieces of at most 64 KiB.
  const bytes many = vark_test::literal_block(58000, [](unsigned i) { return i * 7; });
  struct pieces {
    std::string text;
    size_t count = 0, largest = 0;
  } got;
  // Captures nothing, because only such a lambda converts to the plain function pointer the C API
  // takes. Its state travels through the context pointer.
  auto collect = [](void* context, const char* piece, size_t size) {
    auto* p = static_cast<pieces*>(context);
    p->text.append(piece, size);
    ++p->count;
    p->largest = std::max(p->largest, size);
  };
  out.resize(VARK_MAX_DECODED_SIZE);
  ASSERT_EQ(vark_decode_traced(many.data(), many.size(), 0, out.data(), out.size(), nullptr,
                               nullptr, collect, &got),
            VARK_OK);
  EXPECT_EQ(got.text, engine_trace(many));
  EXPECT_GT(got.count, 30u);
  EXPECT_LE(got.largest, 65536u);

  std::string reaching;
  const bytes block = reaching_block();
  ASSERT_EQ(vark_decode_traced(block.data(), block.size(), 0, out.data(), out.size(), nullptr,
                               nullptr, append_trace, &reaching),
            VARK_OK);
  // The reference sits at position 1 and goes back 2 + 1 = 3 bytes, to -2, which the trace shows
  // as the 16-bit value fffe.
  EXPECT_NE(reaching.find("lz_off = fffe"), std::string::npos) << reaching;
}

// Requires that a block and the output size are checked in full before the first record is
// delivered. A caller can then print pieces as they come, without having to take them back.
TEST(CApiTrace, IsNeverCalledWhenTheCallFails) {
  auto never = [](void*, const char*, size_t) { ADD_FAILURE() << "trace called"; };
  for (const refusal_case& c : refusal_cases()) {
    // Large enough for any valid block, so each refusal comes from the data and not from the
    // buffer.
    bytes out(VARK_MAX_DECODED_SIZE);
    EXPECT_EQ(vark_decode_traced(c.data.data(), c.data.size(), c.offset, out.data(), out.size(),
                                 nullptr, nullptr, never, nullptr),
              c.expected)
        << c.name;
  }
  bytes small(35);
  EXPECT_EQ(vark_decode_traced(vark_test::worked_example.data(), vark_test::worked_example.size(),
                               0, small.data(), small.size(), nullptr, nullptr, never, nullptr),
            VARK_ERROR_OUTPUT_TOO_SMALL);
}

// Bytes the trace callback rewrites while the decode runs: every byte after
// the header becomes `value`, at the first piece of the trace.
struct rewrite_on_trace {
  bytes* data;
  std::uint8_t value;
  bool done = false;
};

// Acts once and keeps the two header bytes, so the token count stays as it was. It overwrites in
// place and never resizes the vector, since the running decode still holds a pointer into it.
void rewrite_block(void* context, const char*, size_t) {
  auto* rewrite = static_cast<rewrite_on_trace*>(context);
  if (rewrite->done) return;
  std::fill(rewrite->data->begin() + 2, rewrite->data->end(), rewrite->value);
  rewrite->done = true;
}

// A block rewritten after its walk, from the trace callback: the decoder
// reads nothing past the data and writes nothing past the output (both
// exactly sized, so that the sanitizer build catches a stray byte), and
// refuses the block it no longer is.
TEST(CApiTrace, ABlockRewrittenDuringItsDecodeStaysInsideBothBuffers) {
  struct rewrite_case {
    const char* name;
    unsigned length;  // of the 3,000 references after one literal
  };
  // Rewritten to zeros, each token becomes a long reference reading 3
  // bytes and writing 18: past the stream's end first for references of 17
  // (2 bytes read, 17 written), past the output's end first for those of 3.
  const rewrite_case cases[] = {{"reads past the data", 17}, {"writes past the output", 3}};
  for (const rewrite_case& c : cases) {
    block_builder b;
    b.literal('a');
    // Each reference repeats the byte before it. There must be enough of them for the trace to
    // fill a piece while tokens are still to come, since a rewrite after the last token would
    // change nothing.
    for (int i = 0; i < 3000; ++i) b.reference(0, c.length);
    bytes data = b.block();
    // 1 + 3000 * 17 = 51,001 bytes, or 1 + 3000 * 3 = 9,001. The buffer has no spare byte, so the
    // earlier check of the sizes passes and only checks made during the decode can stop the
    // overrun.
    const size_t decoded_size = 1 + 3000 * c.length;
    bytes out(decoded_size);
    rewrite_on_trace rewrite{&data, 0};
    EXPECT_EQ(vark_decode_traced(data.data(), data.size(), 0, out.data(), out.size(), nullptr,
                                 nullptr, rewrite_block, &rewrite),
              VARK_ERROR_CUT_SHORT)
        << c.name;
    // Proves that the callback ran, so the refusal came from the rewritten bytes and not from the
    // block as built.
    EXPECT_TRUE(rewrite.done) << c.name;
  }
}

using CApiProgram = vark_test::tool_test;

// The trace is what varkestrolium_d prints after its preamble, byte for byte.
TEST_F(CApiProgram, TraceIsWhatTheDecompressorPrintsAfterItsPreamble) {
  // Puts the block at 0x40 so that the offset matters. The program is given it as "40", in
  // hexadecimal.
  bytes image(0x40, 0x00);
  block_builder b;
  // Mixes literals with short and long references: a length of 17 still fits the two-byte form and
  // 100 needs the three-byte one, so the records of each kind are compared.
  b.literals({'x', 'y', 'z'}).reference(2, 17).reference(0, 100).literal('!').reference(5, 3);
  const bytes block = b.block();
  image.insert(image.end(), block.begin(), block.end());
  vark_test::write_file(dir / "image.bin", image);

  std::string trace;
  bytes out(VARK_MAX_DECODED_SIZE);
  size_t decoded_size = 0;
  ASSERT_EQ(vark_decode_traced(image.data(), image.size(), 0x40, out.data(), out.size(),
                               &decoded_size, nullptr, append_trace, &trace),
            VARK_OK);
  const vark_test::run_result run = run_tool("VARKESTROLIUM_D", {"image.bin", "out.bin", "40"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string preamble_end = "\nStarting decompression...";
  // Everything up to and including this line is the program's own, and the rest of its output has
  // to equal the trace with nothing added at the end.
  const size_t at = run.out.find(preamble_end);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(run.out.substr(at + preamble_end.size()), trace);
  out.resize(decoded_size);
  EXPECT_EQ(vark_test::read_file(dir / "out.bin"), std::string(out.begin(), out.end()));
}

// The companion reports the version of the header and the library.
TEST_F(CApiProgram, CompanionVersionIsTheLibrarys) {
  const vark_test::run_result run = run_tool("VARKESTROLIUM_C", {"--version"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("varkestrolium_c ") + vark_version_string() + "\n");
}

// Checks each input three ways: within the bound, the same bytes as the engine's block, and back
// to the input when decoded. The inputs run from empty, through text, tiles and random bytes, to
// the largest size that is accepted.
TEST(CApiCompress, GivesTheEnginesSmallestBlockThatDecodesBack) {
  const std::vector<bytes> inputs = {
      {},
      {'A'},
      text_of(worked_example_text),
      vark_test::text_bytes(20000, 1),
      vark_test::tile_bytes(8192, 2),
      vark_test::random_bytes(4096, 3),
      bytes(VARK_MAX_DECODED_SIZE, 0),
  };
  for (const bytes& input : inputs) {
    const bytes block = compressed(input);
    EXPECT_LE(block.size(), vark_compress_bound(input.size()));
    EXPECT_EQ(block, vark::compress(input.data(), input.size()).block) << input.size();
    EXPECT_EQ(decoded(block), input) << input.size();
  }
  EXPECT_EQ(compressed({}), (bytes{0, 0, 0}));
  // Eight literals take 2 + 1 + 8 = 11 bytes, within the 12 of the bound. The static_assert shows
  // that the macro can size an array at compile time.
  static_assert(VARK_COMPRESS_BOUND(8) == 12, "a constant expression");
}

TEST(CApiCompress, RefusesWhatNoBlockHoldsAndASmallBuffer) {
  size_t size = 99;
  // Room for more than the largest input, so neither of the first two refusals can be due to the
  // output buffer.
  bytes out(vark_compress_bound(65536));
  const bytes too_large(65536, 0);
  EXPECT_EQ(vark_compress(too_large.data(), too_large.size(), out.data(), out.size(), &size),
            VARK_ERROR_INPUT_TOO_LARGE);
  // The 99 from above has become 0: this refusal clears the size, where a refused vark_decode
  // leaves its sizes alone.
  EXPECT_EQ(size, 0u);
  // The input size is allowed here, but random bytes hardly compress, and literals cost one extra
  // flag byte for every eight. The stream outgrows its limit although the input does not.
  const bytes random = vark_test::random_bytes(VARK_MAX_DECODED_SIZE, 4);
  EXPECT_EQ(vark_compress(random.data(), random.size(), out.data(), out.size(), &size),
            VARK_ERROR_STREAM_TOO_LONG);

  const bytes text = text_of(worked_example_text);
  // Taken from a real compression, so needed - 1 is exactly one byte too few whatever the engine's
  // block size is. The size reported with the refusal lets the caller allocate and try again.
  const size_t needed = compressed(text).size();
  bytes small(needed - 1, guard);
  EXPECT_EQ(vark_compress(text.data(), text.size(), small.data(), small.size(), &size),
            VARK_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(small, bytes(needed - 1, guard));

  EXPECT_EQ(vark_compress(text.data(), text.size(), out.data(), out.size(), nullptr),
            VARK_ERROR_NULL_POINTER);
  EXPECT_EQ(vark_compress(nullptr, 5, out.data(), out.size(), &size), VARK_ERROR_NULL_POINTER);
  EXPECT_EQ(vark_compress(text.data(), text.size(), nullptr, 100, &size), VARK_ERROR_NULL_POINTER);
  // Null input of length 0 counts as empty input and gives the three-byte empty block.
  EXPECT_EQ(vark_compress(nullptr, 0, out.data(), out.size(), &size), VARK_OK);
  EXPECT_EQ(size, 3u);
}

// Context for collect_found. The default limit is never reached, so a list asks for a stop only
// when stop_after is set.
struct found_list {
  std::vector<vark_found_block> blocks;
  size_t stop_after = SIZE_MAX;
};

// Copies the block into the list, so nothing depends on the pointer after the callback returns. A
// nonzero return asks the scan to stop: with stop_after 1, the first block is stored and then the
// scan is cancelled.
int collect_found(void* context, const vark_found_block* block) {
  auto* list = static_cast<found_list*>(context);
  list->blocks.push_back(*block);
  return list->blocks.size() >= list->stop_after;
}

// Runs the same image through the API and the engine with equal options and compares the blocks
// one by one, in order. A range that starts above 0 and ends below the image's 262,144 bytes shows
// that both limits are passed on.
TEST(CApiScan, FindsWhatTheEngineFinds) {
  const vark_test::scan_image made = vark_test::make_scan_image(256 * 1024, 11);
  const bytes& image = made.image;
  vark_scan_options options;
  vark_scan_defaults(&options);
  options.from = 1000;
  options.to = 200000;
  options.min_size = 16;
  vark::scan_options engine;
  engine.from = options.from;
  engine.to = options.to;
  engine.min_size = options.min_size;
  const vark::scan_result expected = vark::scan_image(image.data(), image.size(), engine);
  // Guards against a test that passes because both sides found nothing.
  ASSERT_GT(expected.blocks.size(), 3u);

  found_list got;
  ASSERT_EQ(vark_scan(image.data(), image.size(), &options, collect_found, &got), VARK_OK);
  // Must be fatal, because the loop below indexes both lists with the same i.
  ASSERT_EQ(got.blocks.size(), expected.blocks.size());
  for (size_t i = 0; i < got.blocks.size(); ++i) {
    const vark_found_block& g = got.blocks[i];
    const vark::found_block& e = expected.blocks[i];
    EXPECT_EQ(g.offset, e.offset);
    EXPECT_EQ(g.token_count, e.token_count);
    EXPECT_EQ(g.packed_size, e.packed_size);
    EXPECT_EQ(g.decoded_size, e.unpacked_size);
    EXPECT_EQ(g.evidence, e.evidence);
    // The two sides have separate content types, so they are compared through their names.
    EXPECT_STREQ(vark_content_name(g.content), vark::content_guess_name(e.content));
  }

  found_list all;
  // Null options have to mean the same as the engine's own defaults.
  ASSERT_EQ(vark_scan(image.data(), image.size(), nullptr, collect_found, &all), VARK_OK);
  EXPECT_EQ(all.blocks.size(), vark::scan_image(image.data(), image.size()).blocks.size());
}

TEST(CApiScan, StopsWhenACallbackAsks) {
  const vark_test::scan_image made = vark_test::make_scan_image(256 * 1024, 12);
  found_list first_only;
  first_only.stop_after = 1;
  EXPECT_EQ(vark_scan(made.image.data(), made.image.size(), nullptr, collect_found, &first_only),
            VARK_ERROR_CANCELLED);
  // The block that prompted the stop was delivered, and none came after it.
  EXPECT_EQ(first_only.blocks.size(), 1u);

  struct progress_log {
    std::vector<double> fractions;
    bool cancel;
  };
  auto record = [](void* context, double fraction) {
    auto* log = static_cast<progress_log*>(context);
    log->fractions.push_back(fraction);
    return log->cancel ? 1 : 0;
  };
  vark_scan_options options;
  vark_scan_defaults(&options);
  options.progress = record;
  // The same image is scanned with a progress callback that lets it finish and with one that
  // refuses at its first call.
  for (bool cancel : {false, true}) {
    progress_log log{{}, cancel};
    options.progress_context = &log;
    found_list got;
    EXPECT_EQ(vark_scan(made.image.data(), made.image.size(), &options, collect_found, &got),
              cancel ? VARK_ERROR_CANCELLED : VARK_OK);
    ASSERT_FALSE(log.fractions.empty());
    EXPECT_TRUE(std::is_sorted(log.fractions.begin(), log.fractions.end()));
    if (cancel) {
      // Progress is reported before the first block is handed over, so cancelling at once leaves
      // the list empty.
      EXPECT_TRUE(got.blocks.empty());
    } else {
      EXPECT_EQ(log.fractions.back(), 1.0);
      EXPECT_FALSE(got.blocks.empty());
    }
  }
}

// All the calls share one list, which must still be empty at the end: the refused ones report
// nothing, and an empty image of null data is a successful scan without blocks.
TEST(CApiScan, RefusesBadArguments) {
  const bytes image(100, 0);
  found_list got;
  vark_scan_options options;
  vark_scan_defaults(&options);
  options.rules = 0x20;
  EXPECT_EQ(vark_scan(image.data(), image.size(), &options, collect_found, &got),
            VARK_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(vark_scan(image.data(), image.size(), nullptr, nullptr, nullptr),
            VARK_ERROR_NULL_POINTER);
  EXPECT_EQ(vark_scan(nullptr, 100, nullptr, collect_found, &got), VARK_ERROR_NULL_POINTER);
  EXPECT_EQ(vark_scan(nullptr, 0, nullptr, collect_found, &got), VARK_OK);
  EXPECT_TRUE(got.blocks.empty());
}

// One conversion from a console address to a ROM offset. The offset is 0 in the rows that are
// refused.
struct address_case {
  vark_mapping mapping;
  uint32_t address;
  vark_status status;
  uint32_t rom_offset;
};

TEST(CApiAddress, ConvertsAndRefusesWithTheEnginesReasons) {
  // In LoROM a bank holds 32 KiB, so 0x018000 is bank 1 * 0x8000 + 0 = 0x8000. In HiROM 0xC2DBA3
  // keeps its low 22 bits, 0x2DBA3. The last two rows are values that name no mapping, which must
  // be refused and not fall through to one of the four.
  const address_case cases[] = {
      {VARK_LOROM, 0x008000, VARK_OK, 0x0},
      {VARK_LOROM, 0x018000, VARK_OK, 0x8000},
      {VARK_LOROM, 0x7E0000, VARK_ERROR_IN_WRAM, 0},
      {VARK_LOROM, 0x002000, VARK_ERROR_NOT_ROM, 0},
      {VARK_LOROM, 0x700000, VARK_ERROR_IN_SRAM, 0},
      {VARK_HIROM, 0xC2DBA3, VARK_OK, 0x2DBA3},
      {VARK_EXHIROM, 0x400000, VARK_OK, 0x400000},
      {VARK_EXLOROM, 0x008000, VARK_OK, 0x400000},
      {static_cast<vark_mapping>(4), 0x008000, VARK_ERROR_BAD_ARGUMENT, 0},
      {VARK_MAPPING_MAX_ENUM, 0x008000, VARK_ERROR_BAD_ARGUMENT, 0},
  };
  for (const address_case& c : cases) {
    uint32_t rom_offset = 0;
    EXPECT_EQ(vark_snes_to_rom(c.address, c.mapping, &rom_offset), c.status) << c.address;
    EXPECT_EQ(rom_offset, c.rom_offset) << c.address;
    if (c.status != VARK_OK) continue;
    uint32_t back = 0;
    // Goes back through the offset instead of comparing addresses, since several addresses can
    // mirror the same ROM byte and the reverse call may pick another one.
    ASSERT_EQ(vark_rom_to_snes(rom_offset, c.mapping, &back), VARK_OK);
    EXPECT_EQ(vark_snes_to_rom(back, c.mapping, &rom_offset), VARK_OK);
    EXPECT_EQ(rom_offset, c.rom_offset);
  }
  uint32_t address = 0;
  // LoROM covers 128 banks of 32 KiB, which is 0x400000 bytes, so this is the first offset outside
  // it.
  EXPECT_EQ(vark_rom_to_snes(0x400000, VARK_LOROM, &address), VARK_ERROR_BEYOND_MAP);
  EXPECT_EQ(vark_rom_to_snes(0x2DBA3, VARK_HIROM, &address), VARK_OK);
  EXPECT_EQ(address, 0xC2DBA3u);
  EXPECT_EQ(vark_snes_to_rom(0x8000, VARK_LOROM, nullptr), VARK_ERROR_NULL_POINTER);
}

TEST(CApiAddress, FileOffsetsCountTheCopierHeaderAndTheFileSize) {
  // A file of 0x8200 bytes: 0x200 of copier header and then 0x8000 of ROM. Address 0x008400 is ROM
  // offset 0x400 and so file offset 0x600. Address 0x018000 would be 0x8000 + 0x200 = 0x8200, the
  // first offset past the end.
  const vark_layout layout{VARK_LOROM, 512, 0x8200};
  uint64_t offset = 0;
  EXPECT_EQ(vark_snes_to_file(0x008400, &layout, &offset), VARK_OK);
  EXPECT_EQ(offset, 0x600u);
  EXPECT_EQ(vark_snes_to_file(0x018000, &layout, &offset), VARK_ERROR_PAST_END);
  uint32_t address = 0;
  EXPECT_EQ(vark_file_to_snes(0x600, &layout, &address), VARK_OK);
  EXPECT_EQ(address, 0x008400u);
  // Offset 0x100 lies inside the first 0x200 bytes, which belong to no console address.
  EXPECT_EQ(vark_file_to_snes(0x100, &layout, &address), VARK_ERROR_IN_COPIER_HEADER);
  EXPECT_EQ(vark_file_to_snes(0x8200, &layout, &address), VARK_ERROR_PAST_END);

  const vark_layout odd_copier{VARK_LOROM, 100, 0x8200};
  const vark_layout unknown_map{static_cast<vark_mapping>(9), 0, 0x8200};
  EXPECT_EQ(vark_snes_to_file(0x8000, &odd_copier, &offset), VARK_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(vark_file_to_snes(0x0, &unknown_map, &address), VARK_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(vark_snes_to_file(0x8000, nullptr, &offset), VARK_ERROR_NULL_POINTER);
  // 0x8200 is 512 bytes more than 32 KiB, and the excess is taken as the copier header. 0x8000 has
  // no excess.
  EXPECT_EQ(vark_copier_size(0x8200), 512u);
  EXPECT_EQ(vark_copier_size(0x8000), 0u);
}

TEST(CApiAddress, DetectsTheMappingFromTheInternalHeader) {
  vark_test::rom_header hirom;
  hirom.at = vark_test::hirom_header_at;
  hirom.map_byte = vark_test::hirom_map_byte;
  // The copier size is expected in the rows without a mapping too, since it can be told from the
  // file size alone: 0x10200 gives 512 even for an image of zeros.
  struct {
    bytes image;
    vark_status status;
    vark_mapping mapping;
    uint32_t copier_size;
  } cases[] = {
      {vark_test::rom_builder(0x8000).header({}).file(false), VARK_OK, VARK_LOROM, 0},
      {vark_test::rom_builder(0x8000).header({}).file(true), VARK_OK, VARK_LOROM, 512},
      {vark_test::rom_builder(0x10000).header(hirom).file(true), VARK_OK, VARK_HIROM, 512},
      {bytes(0x10000, 0), VARK_ERROR_NO_MAPPING, VARK_LOROM, 0},
      {bytes(0x10200, 0), VARK_ERROR_NO_MAPPING, VARK_LOROM, 512},
      {{}, VARK_ERROR_NO_MAPPING, VARK_LOROM, 0},
  };
  for (const auto& c : cases) {
    // Starts with values that no row expects, so a field left unwritten is noticed. On NO_MAPPING
    // the layout is still filled in, with LoROM as its mapping.
    vark_layout layout{VARK_EXHIROM, 7, 7};
    int score = 0;
    EXPECT_EQ(vark_detect_layout(c.image.data(), c.image.size(), &layout, &score), c.status);
    EXPECT_EQ(layout.mapping, c.mapping);
    EXPECT_EQ(layout.copier_size, c.copier_size);
    EXPECT_EQ(layout.file_size, c.image.size());
    if (c.status == VARK_OK) {
      EXPECT_GT(score, 0);
    }
  }
  vark_mapping mapping;
  EXPECT_EQ(vark_detect_mapping(nullptr, 10, &mapping, nullptr), VARK_ERROR_NULL_POINTER);
  EXPECT_STREQ(vark_mapping_name(VARK_EXLOROM), "ExLoROM");
  EXPECT_STREQ(vark_mapping_name(static_cast<vark_mapping>(4)), "");
}

// A bank and an offset separated by ':' or '/' give a console address, with 0xC2 as bank and
// 0xDBA3 as offset making 0xC2DBA3. A plain 0x number gives a file offset. Letters may be of
// either case.
TEST(CApiAddress, ParsesTheNotationOfTheCompanion) {
  // The length is separate from the text because the parser takes a range and needs no terminator:
  // of "$C2:DBA3 and more" it is shown only the first 8 characters. A bank of three digits, as in
  // "$100:8000", is refused.
  struct {
    std::string text;
    size_t length;
    vark_status status;
    vark_address_kind kind;
    uint32_t value;
  } cases[] = {
      {"$C2:DBA3", 8, VARK_OK, VARK_SNES_ADDRESS, 0xC2DBA3},
      {"c2/dba3", 7, VARK_OK, VARK_SNES_ADDRESS, 0xC2DBA3},
      {"0x2DBA3", 7, VARK_OK, VARK_FILE_OFFSET, 0x2DBA3},
      {"$C2:DBA3 and more", 8, VARK_OK, VARK_SNES_ADDRESS, 0xC2DBA3},
      {"0xZZ", 4, VARK_ERROR_NOT_AN_ADDRESS, VARK_FILE_OFFSET, 0},
      {"$100:8000", 9, VARK_ERROR_NOT_AN_ADDRESS, VARK_FILE_OFFSET, 0},
      {"", 0, VARK_ERROR_NOT_AN_ADDRESS, VARK_FILE_OFFSET, 0},
  };
  for (const auto& c : cases) {
    vark_address_kind kind = VARK_FILE_OFFSET;
    uint32_t value = 0;
    EXPECT_EQ(vark_parse_address(c.text.data(), c.length, &kind, &value), c.status) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  vark_address_kind kind;
  uint32_t value;
  // Null text of length 0 is empty text, which is no address. Only a length above 0 makes the null
  // pointer itself the error.
  EXPECT_EQ(vark_parse_address(nullptr, 0, &kind, &value), VARK_ERROR_NOT_AN_ADDRESS);
  EXPECT_EQ(vark_parse_address(nullptr, 3, &kind, &value), VARK_ERROR_NULL_POINTER);
}

// Each thread compresses, decodes and traces inputs of its own, many times,
// while the others do the same: results match those of a lone thread.
TEST(CApiThreads, CallsRunAtTheSameTimeWithoutSharing) {
  constexpr unsigned thread_count = 4;
  std::vector<bytes> inputs;
  std::vector<bytes> blocks;
  std::vector<std::string> traces;
  // The expected blocks and traces are made before any thread starts. The threads only read them,
  // so they need no lock.
  for (unsigned t = 0; t < thread_count; ++t) {
    inputs.push_back(vark_test::text_bytes(3000 + 500 * t, 20 + t));
    blocks.push_back(compressed(inputs.back()));
    traces.push_back(engine_trace(blocks.back()));
  }
  // Each thread writes its own element only, which needs no lock for a vector of unsigned. It
  // would not hold for std::vector<bool>, whose elements share bytes.
  std::vector<unsigned> failures(thread_count, 0);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < thread_count; ++t) {
    // Takes t by value because the loop goes on changing it while the threads run. The vectors are
    // captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        bytes block(vark_compress_bound(inputs[t].size()));
        size_t size = 0;
        if (vark_compress(inputs[t].data(), inputs[t].size(), block.data(), block.size(),
                          &size) != VARK_OK)
          ++failures[t];
        block.resize(size);
        bytes out(inputs[t].size());
        std::string trace;
        // The cheap comparison comes first, so a block that differs is counted without being
        // decoded.
        if (block != blocks[t] ||
            vark_decode_traced(block.data(), block.size(), 0, out.data(), out.size(), nullptr,
                               nullptr, append_trace, &trace) != VARK_OK ||
            out != inputs[t] || trace != traces[t])
          ++failures[t];
      }
    });
  }
  // The counts may be read only after the joins, which also make the threads' writes visible here.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<unsigned>(thread_count, 0));
}

TEST(CApiFromC, TheHeaderCompilesAsCAndItsCallsWork) {
  char failure[256] = "";
  // The C side describes its first problem in the buffer, which is printed only if the result is
  // not 0.
  EXPECT_EQ(vark_c_api_check(failure, sizeof failure), 0) << failure;
}

}  // namespace

// vark_insert: the edit engine behind the C API, its report in JSON, its
// refusals in the companion's words, and nothing written when it refuses.
TEST(CApiInsert, WritesTheNewImageAndItsReportOrRefuses) {
  // The old block takes the 17 bytes from 0x400 to 0x410, and 0x1000 bytes of 0xFF at 0x6000 give
  // a larger one somewhere to go.
  vark_test::rom_builder rom(0x20000);
  rom.put(0x400, vark_test::worked_example).put(0x6000, std::vector<std::uint8_t>(0x1000, 0xFF));
  rom.header(vark_test::rom_header{});
  const std::vector<std::uint8_t> image = rom.rom();
  vark_insert_options options;
  // The defaults depend on the image: the mapping is detected from its header. A target of -1
  // means that the new block goes where the old one was.
  vark_insert_defaults(&options, image.data(), image.size());
  EXPECT_EQ(options.has_mapping, 1);
  EXPECT_EQ(options.to, -1);
  const std::string text = "HELLO";
  std::vector<std::uint8_t> out(image.size(), 0xAA);
  char report[2048];
  std::size_t report_size = 0;
  // Captures by reference, so changes made to the options further down apply to the calls that
  // follow them.
  auto insert = [&](const std::string& data) {
    return vark_insert(image.data(), image.size(), 0x400,
                       reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &options,
                       out.data(), report, sizeof report, &report_size);
  };
  ASSERT_EQ(insert(text), VARK_OK) << report;
  // The reported size does not count the terminator.
  EXPECT_EQ(std::strlen(report), report_size);
  EXPECT_NE(std::string(report).find("\"checksum\": \"recomputed\""), std::string::npos) << report;
  std::vector<std::uint8_t> decoded(5);
  EXPECT_EQ(vark_decode(out.data(), out.size(), 0x400, decoded.data(), decoded.size(), nullptr, nullptr),
            VARK_OK);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), text);

  // Too long for the old block: refused, in words, and out untouched.
  std::fill(out.begin(), out.end(), 0xAA);
  // 300 random bytes cannot shrink to the 17 of the old block. Even as plain literals they take at
  // most 2 + 38 + 300 = 340 bytes, which fits the free run.
  const std::vector<std::uint8_t> random = vark_test::random_bytes(300, 3);
  const std::string longer(random.begin(), random.end());
  ASSERT_EQ(insert(longer), VARK_ERROR_REFUSED);
  // The same buffer carries the JSON report on success and a sentence on refusal, so the status
  // must be read first.
  EXPECT_EQ(std::string(report).rfind("the new block takes ", 0), 0u) << report;
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xAA; }));
  // Moved into the free run instead.
  options.to = 0x6000;
  options.pad = 0xFF;
  ASSERT_EQ(insert(longer), VARK_OK) << report;
  // 0x400 to 0x411 is exactly the 17 bytes of the old block, now overwritten with the pad value.
  EXPECT_TRUE(std::all_of(out.begin() + 0x400, out.begin() + 0x411, [](std::uint8_t b) { return b == 0xFF; }));

  // A report buffer too small: its size learnt, nothing else written.
  std::fill(out.begin(), out.end(), 0xAA);
  EXPECT_EQ(vark_insert(image.data(), image.size(), 0x400,
                        reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &options,
                        out.data(), report, 8, &report_size),
            VARK_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_GT(report_size, 8u);
  // The target is still 0x6000, so the new block would have started at this byte. It keeps its
  // marker because the image is not written unless the report fits.
  EXPECT_EQ(out[0x6000], 0xAA);
  // One more than a byte can hold, so it is refused instead of being cut down to 0.
  options.pad = 256;
  EXPECT_EQ(insert(text), VARK_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(vark_insert(image.data(), image.size(), 0x400, nullptr, 1, &options, out.data(), report,
                        sizeof report, &report_size),
            VARK_ERROR_NULL_POINTER);
  EXPECT_STREQ(vark_pointer_kind_name(1), "bank16");
  // An unknown kind gives a null pointer, unlike vark_mapping_name, which gives an empty string. A
  // caller has to test for it before printing.
  EXPECT_EQ(vark_pointer_kind_name(4), nullptr);
}
