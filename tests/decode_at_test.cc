/*
 * Decodes images in one call and checks the result against two separate steps, a walk that locates
 * the block at offset 0 and a decode of what it found. The shared helper compares the verdicts
 * first, then either the reported problems or the sizes and bytes. Hand-made blocks cover the
 * edges, and seeded random images cover combinations that nobody listed.
 */
#include "decoder/decode_at.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/decode_loop.h"
#include "format/format.h"
#include "format/locate.h"
#include "tests/block_builder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// decode_block_at on `image` against the walk and decode_located, with out
// filled with `junk` first (decode_block_at needs no clearing).
void expect_as_walked(const bytes& image, const std::string& what, std::uint8_t junk = 0xA5) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[vark::out_buffer_size]);
  std::fill(out.get(), out.get() + vark::out_buffer_size, junk);
  const vark::decoded_block got = vark::decode_block_at(image.data(), image.size(), out.get());
  const vark::located_block found = vark::locate_block(image.data(), image.size(), 0);
  // A failed ASSERT leaves only this helper, so the caller still runs its remaining cases.
  ASSERT_EQ(got.valid, found.valid()) << what;
  if (!found.valid()) {
    EXPECT_EQ(vark::block_problem(got.found), vark::block_problem(found)) << what;
    return;
  }
  bytes expected;
  vark::decode_located(image.data(), found, expected);
  EXPECT_EQ(got.packed_size, found.size()) << what;
  // The sizes must agree before the bytes are compared, as the comparison reads expected.size()
  // bytes of out.
  ASSERT_EQ(got.decoded_size, expected.size()) << what;
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.get())) << what;
}

TEST(DecodeBlockAt, SameVerdictSizesAndBytesAsTheWalk) {
  vark_test::block_builder before_start;  // reads the zeros before its first byte
  // Decodes to 26 bytes: 20 zeros, the 'x' and 5 copies of it.
  before_start.reference(100, 20).literal('x').reference(0, 5);
  const struct {
    const char* what;
    bytes image;
  } cases[] = {
      {"empty image", {}},
      {"one header byte", {0x01}},
      {"no tokens", {0x00, 0x00, 0x00}},
      {"worked example", vark_test::worked_example},
      {"worked example and what follows", [] {
         bytes b = vark_test::worked_example;
         b.insert(b.end(), 300, 0x77);
         return b;
       }()},
      {"worked example cut short", bytes(vark_test::worked_example.begin(), vark_test::worked_example.end() - 1)},
      {"decodes to 65,535 bytes", vark_test::block_decoding_to(65535)},
      {"decodes to 65,536 bytes: too large", vark_test::block_decoding_to(65536)},
      {"a reference before the first byte", before_start.block()},
  };
  for (const auto& c : cases) {
    // Over 0xA5 a zero that was never written shows up; over 0x00 it would match by chance.
    expect_as_walked(c.image, c.what, 0xA5);
    expect_as_walked(c.image, c.what, 0x00);
  }
}

TEST(DecodeBlockAt, SameAsTheWalkOnRandomBytes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    // At least 2 bytes, because image[1] is set below.
    bytes image(2 + rng() % 3000);
    for (std::uint8_t& b : image) b = static_cast<std::uint8_t>(rng());
    image[1] = static_cast<std::uint8_t>(rng() % 4);  // up to 1,023 tokens: most end inside
    expect_as_walked(image, "random bytes, round " + std::to_string(round));
  }
}

}  // namespace
