/*
 * Checks the walk that sizes a block without decoding it. The helper walk() splits a block into
 * its two-byte header and the token stream behind it; the tests then compare the status, the
 * stream and decoded sizes, and two facts about the block's origin. Blocks come from the worked
 * example or from block_builder, so the sizes expected here follow from the tokens put in. The
 * limits are tried on both sides: the largest value accepted, then one more.
 */
#include "format/block_walk.h"

#include <gtest/gtest.h>

#include <vector>

#include "format/format.h"
#include "tests/block_builder.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using vark::walk_status;

// The block must hold its two header bytes: with fewer, size() - 2 would wrap around to a huge
// stream size.
vark::block_walk walk(const bytes& block) {
  const std::uint16_t token_count = vark::token_count_of(block.data());
  return vark::walk_block(block.data() + 2, block.size() - 2, token_count);
}

TEST(BlockWalk, SizesTheWorkedExample) {
  const vark::block_walk w = walk(vark_test::worked_example);
  // The block is 17 bytes, so 15 follow the header. The tokens give 3 + 6 + 1 + 4 + 20 + 1 + 1 =
  // 36 bytes.
  EXPECT_EQ(w.status, walk_status::ok);
  EXPECT_EQ(w.stream_size, 15u);
  EXPECT_EQ(w.decoded_size, 36u);
}

TEST(BlockWalk, EveryCutOfTheWorkedExampleIsCutShort) {
  // Starts at 2 to keep the header whole, and stops at 16, where just the last literal is missing.
  for (std::size_t size = 2; size < vark_test::worked_example.size(); ++size) {
    const bytes cut(vark_test::worked_example.begin(), vark_test::worked_example.begin() + size);
    EXPECT_EQ(walk(cut).status, walk_status::cut_short) << "block of " << size << " bytes";
  }
}

TEST(BlockWalk, CodebyteOfAnEmptyFinalGroupCounts) {
  for (unsigned tokens : {0u, 8u, 16u}) {
    vark_test::block_builder b;
    for (unsigned i = 0; i < tokens; ++i) b.literal(0x20);
    bytes block = b.block();
    const vark::block_walk w = walk(block);
    EXPECT_EQ(w.status, walk_status::ok);
    // Eight literals take 8 bytes and their codebyte 1, and one more codebyte opens a group
    // without tokens: 8 + 1 + 1 = 10.
    EXPECT_EQ(w.stream_size, tokens + tokens / 8 + 1);
    EXPECT_EQ(w.decoded_size, tokens);
    // Drops that last codebyte. No token needs it, yet the block then counts as cut short.
    block.pop_back();
    EXPECT_EQ(walk(block).status, walk_status::cut_short) << tokens << " tokens";
  }
}

TEST(BlockWalk, DecodedSizeMustStayBelow64KiB) {
  const vark::block_walk largest = walk(vark_test::block_decoding_to(65535));
  EXPECT_EQ(largest.status, walk_status::ok);
  EXPECT_EQ(largest.decoded_size, 65535u);
  EXPECT_EQ(walk(vark_test::block_decoding_to(65536)).status, walk_status::too_large);
}

TEST(BlockWalk, StreamMayFillTheWholeWindowButNoMore) {
  // 58,254 literals in 7,282 groups (8 * 7,281 + 6): 65,536 stream bytes.
  const auto byte_of = [](unsigned i) { return i; };
  bytes block = vark_test::literal_block(58254, byte_of);
  ASSERT_EQ(block.size() - 2, vark::window_size);
  EXPECT_EQ(walk(block).status, walk_status::ok);

  block = vark_test::literal_block(58255, byte_of);
  // The 58,255th literal still fits the last group, so the stream needs 65,537 bytes. The size
  // passed is one less, which leaves that literal outside.
  const vark::block_walk w =
      vark::walk_block(block.data() + 2, vark::window_size, static_cast<std::uint16_t>(58255));
  EXPECT_EQ(w.status, walk_status::cut_short);
}

}  // namespace

namespace {

// What the walk tells about a block's origin: whether a compressor could
// have written it, and whether the final codebyte's spare flags are clear.
TEST(BlockWalk, FactsAboutTheBlocksOrigin) {
  struct origin_case {
    const char* name;
    bytes block;
    std::uint32_t reach_before_start;
    bool compressor_could_write;
    bool spare_flags_clear;
  };
  bytes spare_set = vark_test::worked_example;
  spare_set[15] = 0x81;  // final group of one token: flag 7 is spare
  // Two literals put the write position at 2, so displacement 1 reaches byte 0 and displacement 2
  // reaches one byte before it. The number expected is the index of the reaching token, 2 here. A
  // spare flag leaves compressor_could_write true: the two facts are independent.
  const origin_case cases[] = {
      {"worked example", vark_test::worked_example, vark::no_token, true, true},
      {"spare flag set", spare_set, vark::no_token, true, false},
      {"no token", vark_test::block_builder().block(), vark::no_token, false, true},
      {"reference first", vark_test::block_builder().reference(0, 3).literal('a').block(), 0,
       false, true},
      {"reach one too far", vark_test::block_builder().literals({1, 2}).reference(2, 3).block(), 2,
       false, true},
      {"reach exactly the first byte",
       vark_test::block_builder().literals({1, 2}).reference(1, 3).block(), vark::no_token, true,
       true},
  };
  for (const origin_case& c : cases) {
    const vark::block_walk w = walk(c.block);
    // A reference before the start is still ok to the walk; it shows in reach_before_start alone.
    ASSERT_EQ(w.status, walk_status::ok) << c.name;
    EXPECT_EQ(w.reach_before_start, c.reach_before_start) << c.name;
    EXPECT_EQ(vark::compressor_could_write(w), c.compressor_could_write) << c.name;
    EXPECT_EQ(w.spare_flags_clear, c.spare_flags_clear) << c.name;
  }
}

}  // namespace
