/*
 * Checks the compressor stage by stage: the match finder, the parser, the emitter and the whole of
 * compress. Matches are compared with a brute-force search, and compressed blocks are decoded
 * again and compared with their input. Sizes are held against an exhaustive search on tiny inputs
 * and against a greedy parse on large ones. The last test runs the parser twice over packed
 * matches, with and without its fast filling of repeating weights, and demands equal results. The
 * inputs come from seeds or fixed patterns, so a failure can be repeated.
 */
#include "encoder/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "tests/block_builder.h"
#include "tests/data_gen.h"
#include "tests/finder_cases.h"
#include "tests/greedy_parse.h"

namespace {

using vark_test::bytes;

TEST(MatchFinder, FindsTheLongestMatchWithinReach) {
  const std::vector<std::pair<std::string, bytes>> inputs = vark_test::finder_cases();
  for (const auto& [name, data] : inputs) {
    const std::vector<vark::match> found = vark::find_longest_matches(data.data(), data.size());
    const std::vector<vark::match> expected = vark_test::brute_force_longest(data);
    for (std::size_t i = 0; i < data.size(); ++i) {
      // Matches too short for a reference count as none; of the sources of
      // the longest, the nearest.
      ASSERT_EQ(found[i].length, expected[i].length) << name << " at " << i;
      // Compared even where no match is long enough, so both searches must also agree on the
      // displacement that goes with "none".
      ASSERT_EQ(found[i].displacement, expected[i].displacement) << name << " at " << i;
    }
  }
}

// Unpacks a block for comparison with its input. The first two bytes hold the token count and the
// stream starts after them; the walk must use up that stream exactly, so a block with bytes left
// over fails even if it decodes well.
bytes decoded(const std::vector<std::uint8_t>& block) {
  const std::uint16_t count = vark::token_count_of(block.data());
  const vark::block_walk walk = vark::walk_block(block.data() + 2, block.size() - 2, count);
  EXPECT_EQ(walk.status, vark::walk_status::ok);
  EXPECT_EQ(walk.stream_size, block.size() - 2);
  std::vector<std::uint8_t> window(vark::window_size), out(vark::out_buffer_size);
  std::copy(block.begin() + 2, block.end(), window.begin());
  // The upper 16 bits of the result are the number of bytes written; only that much of the output
  // buffer is returned.
  const std::size_t size = vark::decode_block(count, window.data(), out.data()) >> 16;
  return bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

// Text of `size` bytes of which most lie in runs of zeros: the finder's
// tables leave out the runs, so it indexes far fewer bytes than it has.
bytes text_in_runs(std::size_t size, std::uint32_t seed) {
  const bytes text = vark_test::text_bytes(size, seed);
  bytes data;
  for (std::size_t k = 0; data.size() < size; ++k) {
    // Pieces alternate between 300 bytes of text and 900 zeros, the last cut to fit. For 8,193
    // bytes, six full rounds give 7,200, then come 300 of text and 693 zeros.
    const std::size_t piece = std::min(size - data.size(), k % 2 == 0 ? std::size_t{300} : std::size_t{900});
    if (k % 2 == 0)
      data.insert(data.end(), text.begin() + static_cast<std::ptrdiff_t>(data.size()),
                  text.begin() + static_cast<std::ptrdiff_t>(data.size() + piece));
    else
      data.insert(data.end(), piece, 0);
  }
  return data;
}

TEST(Compress, RoundTripsEveryKindAndSize) {
  std::vector<std::pair<std::string, bytes>> inputs = {
      {"text in runs, 8,193 bytes", text_in_runs(8193, 9)},
      {"text in runs, 20,000 bytes", text_in_runs(20000, 10)},
      {"text in runs, 65,535 bytes", text_in_runs(65535, 11)},
      {"empty", {}},
      {"one byte", {7}},
      {"two bytes", {7, 7}},
      {"three bytes", {7, 7, 7}},
      {"run of 274", bytes(274, 'r')},
      {"run of 4097", bytes(4097, 0)},
      {"largest input of zeros", bytes(65535, 0)},
      {"period 3", vark_test::periodic_bytes(1000, 3, 1)},
      {"period 4095", vark_test::periodic_bytes(12000, 4095, 2)},
      {"period 4097", vark_test::periodic_bytes(12000, 4097, 3)},
      {"text", vark_test::text_bytes(20000, 4)},
      {"tiles", vark_test::tile_bytes(16384, 5)},
      {"tile map", vark_test::tile_map_bytes(2048, 6)},
      {"random", vark_test::random_bytes(5000, 7)},
      {"largest random that fits", vark_test::random_bytes(58254, 8)},
  };
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    // The product is reduced before the 1 is added, so no size is 0: seed 0 gives 1 byte, seed 8
    // gives 297, and seed 9 wraps to 34.
    const std::size_t size = 1 + seed * 37 % 300;
    inputs.push_back({"small " + std::to_string(seed), vark_test::random_bytes(size, seed, 2 + seed % 5)});
  }
  for (const auto& [name, data] : inputs) {
    const vark::compress_result result = vark::compress(data.data(), data.size());
    ASSERT_EQ(result.status, vark::compress_status::ok) << name;
    EXPECT_EQ(decoded(result.block), data) << name;
  }
}

TEST(Compress, RefusesWhatTheFormatCannotHold) {
  const bytes too_big(65536, 0);
  EXPECT_EQ(vark::compress(too_big.data(), too_big.size()).status,
            vark::compress_status::input_too_large);
  // Random bytes hardly repeat: about one literal and 1/8 codebyte a byte.
  const bytes random = vark_test::random_bytes(60000, 8);
  // With literals alone, 60,000 bytes need 60,000 + 7,501 = 67,501 stream bytes; the few chance
  // repeats save little, hence the bound of 67,000 below. The size is reported although no block
  // is returned.
  const vark::compress_result r = vark::compress(random.data(), random.size());
  EXPECT_EQ(r.status, vark::compress_status::stream_too_long);
  EXPECT_GT(r.stream_size, 67000u);
  EXPECT_TRUE(r.block.empty());
}

TEST(Emitter, WritesTheWorkedExample) {
  const std::string text = "ABCABCABC" + std::string(25, 'D') + "EF";
  // Each pair is a length and a displacement, the latter one less than the distance: {6, 2} copies
  // from 3 bytes back. {4, 0} and {20, 0} repeat the previous byte, which with one literal makes
  // the 25 Ds. The lengths add up to the 36 bytes of text.
  const std::vector<vark::token_choice> tokens = {{1, 0}, {1, 0}, {1, 0}, {6, 2}, {1, 0},
                                                  {4, 0}, {20, 0}, {1, 0}, {1, 0}};
  const bytes block = vark::emit_block(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), tokens);
  EXPECT_EQ(block, vark_test::worked_example);
  EXPECT_EQ(vark::block_size(tokens), block.size());
}

// Smallest block over every parse, found by trying them all.
std::size_t exhaustive_minimum(const bytes& data, std::size_t pos, std::size_t tokens,
                               std::size_t token_bytes) {
  // Two bytes of token count, the flag bytes, then the tokens. The flags take one byte more than
  // tokens / 8 rounded down, so 7 tokens need one byte but 8 already need two.
  if (pos == data.size()) return 2 + tokens / 8 + 1 + token_bytes;
  std::size_t best = exhaustive_minimum(data, pos + 1, tokens + 1, token_bytes + 1);
  for (std::size_t length = 3; pos + length <= data.size(); ++length) {
    bool found = false;
    // A source may start up to 4,096 bytes back and run on past pos, so overlapping copies count.
    // Any source will do, since the cost depends on length alone.
    for (std::size_t from = pos >= 4096 ? pos - 4096 : 0; from < pos && !found; ++from)
      found = std::equal(data.begin() + from, data.begin() + from + length, data.begin() + pos);
    if (!found) break;  // no longer match either
    // A reference costs 2 bytes up to length 17 and 3 beyond. No upper limit on length is applied,
    // which is enough for the inputs of at most 12 bytes used here.
    best = std::min(best, exhaustive_minimum(data, pos + length, tokens + 1,
                                             token_bytes + (length <= 17 ? 2 : 3)));
  }
  return best;
}

TEST(Compress, SizeIsTheExhaustiveMinimumOnTinyInputs) {
  std::vector<bytes> inputs;
  for (unsigned bits = 0; bits < (1u << 10); ++bits) {  // every 10-byte input over "ab"
    bytes data(10);
    // Bit i selects byte i, so bits = 1 gives "baaaaaaaaa".
    for (unsigned i = 0; i < 10; ++i) data[i] = bits >> i & 1 ? 'b' : 'a';
    inputs.push_back(data);
  }
  for (std::uint32_t seed = 0; seed < 300; ++seed)
    inputs.push_back(vark_test::random_bytes(8 + seed % 5, seed, 2 + seed % 2));
  for (const bytes& data : inputs) {
    const vark::compress_result r = vark::compress(data.data(), data.size());
    // Only sizes are compared, because different parses can tie for the minimum.
    ASSERT_EQ(r.block.size(), exhaustive_minimum(data, 0, 0, 0))
        << std::string(data.begin(), data.end());
  }
}

TEST(Compress, NeverLargerThanGreedy) {
  const std::vector<bytes> inputs = {
      vark_test::text_bytes(30000, 11), vark_test::tile_bytes(30000, 12),
      vark_test::tile_map_bytes(30000, 13), vark_test::random_bytes(30000, 14, 3),
      vark_test::periodic_bytes(30000, 700, 15)};
  for (const bytes& data : inputs) {
    // Both parses get the same matches, so a difference in size comes from the choice of tokens
    // alone.
    const std::vector<vark::match> matches = vark::find_longest_matches(data.data(), data.size());
    const vark::parse_result optimal = vark::optimal_parse(matches);
    const vark::parse_result greedy = vark_test::greedy_parse(matches);
    EXPECT_LE(optimal.block_size, greedy.block_size);
    // The size each parser predicts must be the one its tokens really take; otherwise the
    // comparison above would mean nothing.
    EXPECT_EQ(vark::emit_block(data.data(), data.size(), greedy.tokens).size(), greedy.block_size);
    EXPECT_EQ(vark::block_size(optimal.tokens), optimal.block_size);
  }
}

// The parser's words and tokens for `data`, its stretches of repeating
// weights filled in one loop or not.
std::vector<std::uint32_t> parsed_words(const bytes& data, bool fill_repeats, vark::packed_parse& parse) {
  const std::vector<vark::match> matches = vark::find_longest_matches(data.data(), data.size());
  // One entry more than there are bytes; the extra one starts at 0 and is part of what the caller
  // compares.
  std::vector<std::uint32_t> words(data.size() + 1);
  for (std::size_t i = 0; i < data.size(); ++i)
    words[i] = vark::pack_match(matches[i].length, matches[i].displacement);
  parse = vark::optimal_parse(words.data(), data.size(), fill_repeats);
  return words;
}

// Runs of one byte, of two in turn, and long repeats of a few hundred to
// thousands of bytes, of lengths about multiples of a long reference and
// at every phase, alone or between other data (noise, another run, text),
// give the same words and tokens when their weights are filled in one loop
// as one position at a time.
TEST(Parser, FillsRepeatingWeightsAsStepByStep) {
  struct piece {
    const char* kind;
    std::size_t before, length, after;
  };
  // Several lengths sit at or beside multiples of 273: 546 is twice that, 819 three times, and
  // 1,093 is one more than four times.
  const std::size_t lengths[] = {545, 546, 547, 600, 819, 820, 821, 1000, 1093, 2000, 4096, 5000, 12345};
  const char* kinds[] = {"zeros", "ones after a run", "pairs", "repeat 7", "repeat 300", "repeat 3000"};
  const std::size_t befores[] = {0, 1, 20, 300};
  const std::size_t afters[] = {0, 2, 17, 274, 800};
  std::vector<piece> cases;
  // Surroundings rotate with the length's index rather than being crossed with it, which keeps
  // this to 6 x 13 = 78 cases. Repeats shift the choice of what follows by two: at length 545,
  // zeros have nothing after them, but "repeat 7" has 17 bytes.
  for (const char* kind : kinds)
    for (std::size_t k = 0; k < sizeof lengths / sizeof lengths[0]; ++k)
      cases.push_back({kind, befores[k % 4], lengths[k], afters[(k + (kind[0] == 'r' ? 2 : 0)) % 5]});
  cases.push_back({"zeros", 0, 65535, 0});
  // The three parts add up to 65,535 bytes, the largest size that the round-trip test compresses.
  cases.push_back({"zeros", 5000, 60000, 535});
  cases.push_back({"repeat 300", 100, 40000, 300});
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const piece& p = cases[c];
    bytes data = vark_test::random_bytes(p.before, static_cast<std::uint32_t>(c));
    const std::string kind = p.kind;
    const bytes unit = vark_test::random_bytes(kind == "repeat 3000" ? 3000 : kind == "repeat 300" ? 300 : 7,
                                               static_cast<std::uint32_t>(c) + 1000);
    // Puts a run of another value directly before the ones, so that one run ends where the next
    // begins.
    if (kind == "ones after a run") data.insert(data.end(), 40, 9);
    for (std::size_t k = 0; k < p.length; ++k) {
      if (kind == "zeros") data.push_back(0);
      else if (kind == "ones after a run") data.push_back(1);
      else if (kind == "pairs") data.push_back(k % 2 == 0 ? 5 : 6);
      else data.push_back(unit[k % unit.size()]);
    }
    const bytes text = vark_test::text_bytes(p.after, static_cast<std::uint32_t>(c));
    data.insert(data.end(), text.begin(), text.end());
    if (c % 3 == 0) data.insert(data.end(), 700, 0);  // another run behind
    // Needed for the case of 65,535 zeros: its index, 78, is a multiple of 3, so it has just
    // gained 700 more.
    if (data.size() > vark::max_input_size) data.resize(vark::max_input_size);
    vark::packed_parse filled{}, step_by_step{};
    const std::vector<std::uint32_t> a = parsed_words(data, true, filled);
    const std::vector<std::uint32_t> b = parsed_words(data, false, step_by_step);
    // The cheaper checks come first; the words are then compared whole, so a difference at a
    // single position fails even when both parses have the same size.
    ASSERT_EQ(filled.token_count, step_by_step.token_count) << "case " << c << ": " << kind;
    EXPECT_EQ(filled.block_size, step_by_step.block_size) << "case " << c;
    EXPECT_TRUE(a == b) << "case " << c << ": " << kind << ", " << data.size() << " bytes";
  }
}

}  // namespace
