/*
 * Holds the bounded decoder to the plain token decoder, which serves as the reference, and to the
 * sizes that the block walk predicts. Random blocks check bytes, sizes and trace text; fixed
 * blocks then check the places where decoding has to stop: the end of the stream, the end of the
 * output, the token count, and references that reach before the first byte. Untraced and traced
 * calls are both compared, since each must give the same result.
 */
#include "decoder/decode_within.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/decode_loop.h"
#include "format/block_walk.h"
#include "format/format.h"
#include "tests/block_builder.h"
#include "tests/captured_trace.h"
#include "tests/random_block.h"

namespace {

using bytes = std::vector<std::uint8_t>;

using vark_test::random_block;

using vark_test::captured_trace;

// decode_block's bytes and trace, in the full buffers it needs.
struct reference_decode {
  // Zeroed, because a reference before the first byte reads parts of the buffer that nothing has
  // written yet.
  bytes out = bytes(vark::out_buffer_size);
  std::string trace;
  std::uint32_t end;
};

reference_decode decode_reference(std::uint16_t token_count, const bytes& stream) {
  bytes window(vark::window_size);
  // The stream must fit in window_size bytes, as nothing here checks it; the rest of the window
  // stays zero.
  std::copy(stream.begin(), stream.end(), window.begin());
  reference_decode result;
  captured_trace trace;
  result.end = vark::decode_block(token_count, window.data(), result.out.data(), trace.writer.get());
  // Flush before taking the text, or records still held by the writer would be missing from it.
  vark::trace_flush(*trace.writer);
  result.trace = trace.text;
  return result;
}

TEST(DecodeWithin, MatchesTheTokenDecoderOnRandomBlocks) {
  std::mt19937 rng(25);
  for (int round = 0; round < 300; ++round) {
    // Every fifth round, 60 of the 300, may reach before the start.
    const bool before_start = round % 5 == 0;
    const vark_test::block_builder b = random_block(rng, 1 + rng() % 3000, before_start);
    const bytes stream = b.stream();
    const auto token_count = static_cast<std::uint16_t>(b.token_count());
    const vark::block_walk walk = vark::walk_block(stream.data(), stream.size(), token_count);
    ASSERT_EQ(walk.status, vark::walk_status::ok);
    const reference_decode expected = decode_reference(token_count, stream);

    // Untraced into exactly the decoded size (a full, zeroed buffer when a
    // reference reaches before the start), traced into a full buffer.
    const bool full = walk.reach_before_start != vark::no_token;
    bytes out(full ? vark::out_buffer_size : walk.decoded_size);
    const vark::decode_result fast =
        vark::decode_within(token_count, stream.data(), stream.size(), out.data(), out.size());
    // The round number is enough to find a failing block again, since the generator's seed is
    // fixed.
    ASSERT_EQ(fast.status, vark::decode_status::ok) << "round " << round;
    EXPECT_EQ(fast.stream_size, walk.stream_size);
    EXPECT_EQ(fast.decoded_size, walk.decoded_size);
    EXPECT_EQ(fast.reached_before_start, full);
    // Only decoded_size bytes count: in the full-buffer case the rest of out is not part of the
    // block.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + walk.decoded_size, expected.out.begin()))
        << "round " << round;

    captured_trace trace;
    bytes traced_out(vark::out_buffer_size);
    const vark::decode_result slow = vark::decode_within(
        token_count, stream.data(), stream.size(), traced_out.data(), traced_out.size(), trace.writer.get());
    vark::trace_flush(*trace.writer);
    EXPECT_EQ(slow.decoded_size, walk.decoded_size);
    // The trace has to match the token decoder's character for character, not just lead to the
    // same bytes.
    EXPECT_EQ(trace.text, expected.trace) << "round " << round;
  }
}

TEST(DecodeWithin, StopsAtTheBoundsWhateverTheBytesSay) {
  // 2,000 literals then references of 273 bytes each: 2,000 + 10 * 273.
  vark_test::block_builder b;
  for (int i = 0; i < 2000; ++i) b.literal(static_cast<std::uint8_t>(i * 7));
  // Each reference goes back 1,001 bytes, well inside the 2,000 literals, so none of them reaches
  // before the start and only the two sizes can stop the decode.
  for (int i = 0; i < 10; ++i) b.reference(1000, 273);
  // 2,000 literal bytes, 10 references of 3 bytes and 2,010 / 8 + 1 = 252 codebytes make 2,282
  // bytes.
  const bytes stream = b.stream();
  const auto count = static_cast<std::uint16_t>(b.token_count());
  const std::size_t decoded = 2000 + 10 * 273;

  struct bound_case {
    const char* name;
    std::size_t window_size, out_size;
    vark::decode_status status;
  };
  const bound_case cases[] = {
      {"all of it", stream.size(), decoded, vark::decode_status::ok},
      {"stream one byte short", stream.size() - 1, decoded, vark::decode_status::cut_short},
      {"stream halved", stream.size() / 2, decoded, vark::decode_status::cut_short},
      {"no stream", 0, decoded, vark::decode_status::cut_short},
      {"out one byte short", stream.size(), decoded - 1, vark::decode_status::overflow},
      {"out halved", stream.size(), decoded / 2, vark::decode_status::overflow},
      {"no out", stream.size(), 0, vark::decode_status::overflow},
  };
  for (const bound_case& c : cases) {
    // Exactly sized copies: a read or write past them is caught by the
    // sanitizer build.
    const bytes window(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(c.window_size));
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[c.out_size + 1]);
    const vark::decode_result result =
        vark::decode_within(count, window.data(), window.size(), out.get(), c.out_size);
    EXPECT_EQ(result.status, c.status) << c.name;
    // Holds for failed decodes too: the sizes reported on a stop never exceed what the call was
    // given.
    EXPECT_LE(result.stream_size, c.window_size) << c.name;
    EXPECT_LE(result.decoded_size, c.out_size) << c.name;
  }
}

TEST(DecodeWithin, GroupsOfLiteralsStopAtTheTokenCount) {
  // Whole groups of literals, then a final codebyte whose unused flags say
  // literals and bytes that would read as more groups of them.
  for (unsigned groups : {1u, 2u, 7u, 40u}) {
    vark_test::block_builder b;
    for (unsigned i = 0; i < groups * vark::tokens_per_group; ++i) b.literal(static_cast<std::uint8_t>(i * 13));
    bytes stream = b.stream();
    // Taken before the stream grows, as this is where the decoder must stop. One group gives 8
    // literals and 2 codebytes, so 10.
    const std::size_t stream_size = stream.size();
    // A token count that is a multiple of 8 still ends in one more codebyte, with no tokens behind
    // it. Setting all its flags tempts a decoder that handles literals by the group to go on into
    // the 100 bytes added below.
    stream.back() = 0xff;
    stream.resize(stream_size + 100, 0xff);
    bytes out(vark::out_buffer_size);
    const vark::decode_result result = vark::decode_within(
        static_cast<std::uint16_t>(b.token_count()), stream.data(), stream.size(), out.data(), out.size());
    EXPECT_EQ(result.status, vark::decode_status::ok) << groups;
    EXPECT_EQ(result.decoded_size, groups * vark::tokens_per_group) << groups;
    EXPECT_EQ(result.stream_size, stream_size) << groups;
    // The last literal is number groups * 8 - 1. For one group that is 7 * 13 = 91; for 40 groups
    // 319 * 13 = 4,147, which is 51 as a byte.
    EXPECT_EQ(out[groups * vark::tokens_per_group - 1], static_cast<std::uint8_t>((groups * 8 - 1) * 13)) << groups;
  }
}

TEST(DecodeWithin, AReferenceBeforeTheStartReadsOnlyInsideOut) {
  // A literal, then a reference 4,096 bytes back: its 16-bit source index
  // wraps to 65,536 - 4,095.
  const bytes stream = vark_test::block_builder().literal('a').reference(4095, 3).stream();
  const auto count = std::uint16_t{2};
  // The wrapped index lies far outside 100 bytes, so the decode is refused although the 4 decoded
  // bytes would fit.
  bytes small(100);
  const vark::decode_result refused =
      vark::decode_within(count, stream.data(), stream.size(), small.data(), small.size());
  EXPECT_EQ(refused.status, vark::decode_status::overflow);
  EXPECT_TRUE(refused.reached_before_start);

  bytes full(vark::out_buffer_size, 0);
  // Marks the byte that the reference reads first, index 61,441. The two after it are zero, so the
  // copy gives 'x', 0, 0.
  full[vark::out_buffer_size - 4095] = 'x';
  const vark::decode_result read =
      vark::decode_within(count, stream.data(), stream.size(), full.data(), full.size());
  EXPECT_EQ(read.status, vark::decode_status::ok);
  EXPECT_EQ(read.decoded_size, 4u);
  // The length is passed because the text holds zero bytes, which would end a plain C string after
  // "ax".
  EXPECT_EQ(std::string(full.begin(), full.begin() + 4), std::string("ax\0\0", 4));
}

}  // namespace
