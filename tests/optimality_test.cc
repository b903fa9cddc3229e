// The compressor's block sizes against a dynamic program written as plainly
// as possible, on inputs long enough for long references, runs and repeats
// from afar.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// For every position, the longest reference length on offer there: at each
// displacement 1 to 4,096 (not before the first byte) a reference may take
// every length up to the common prefix of the bytes there and here, capped
// at 273, so the longest over all displacements bounds every choice.
// common[d] holds that prefix for position i, built from position i + 1's.
std::vector<unsigned> longest_reference(const bytes& data) {
  const std::size_t n = data.size();
  std::vector<unsigned> longest(n), common(4097);
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t d = 1; d <= 4096; ++d) {
      common[d] = d <= i && data[i] == data[i - d] ? std::min(273u, common[d] + 1) : 0;
      longest[i] = std::max(longest[i], common[d]);
    }
  }
  return longest;
}

// Smallest block for `data`: a shortest path forwards over (position, token
// count modulo 8), where every token costs its bytes and the token that
// closes a group of 8 also its group's codebyte; the block adds the 2-byte
// header and the final group's codebyte.
std::size_t smallest_block(const bytes& data) {
  const std::size_t n = data.size();
  const std::vector<unsigned> longest = longest_reference(data);
  constexpr unsigned unreached = ~0u;
  std::vector<std::vector<unsigned>> best(n + 1, std::vector<unsigned>(8, unreached));
  best[0][0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned m = 0; m < 8; ++m) {
      if (best[i][m] == unreached) continue;
      const unsigned next = (m + 1) % 8;
      const auto take = [&](std::size_t length, unsigned token_bytes) {
        const unsigned cost = best[i][m] + token_bytes + (next == 0 ? 1 : 0);
        best[i + length][next] = std::min(best[i + length][next], cost);
      };
      take(1, 1);
      for (unsigned length = 3; length <= longest[i]; ++length) take(length, length <= 17 ? 2 : 3);
    }
  }
  unsigned tokens_and_codebytes = unreached;
  for (unsigned m = 0; m < 8; ++m)
    if (best[n][m] != unreached) tokens_and_codebytes = std::min(tokens_and_codebytes, best[n][m] + 1);
  return 2 + tokens_and_codebytes;
}

TEST(OptimalityOracle, CountsHandCheckedBlocks) {
  const std::vector<std::pair<bytes, std::size_t>> cases = {
      {{}, 3},                                    // header, empty final group's codebyte
      {{1, 2, 3, 4, 5, 6, 7, 8}, 12},             // a full group, then an empty one
      {{1, 2, 3, 4, 5, 6, 7}, 10},                // one group of 7 literals
      {bytes(4, 'a'), 6},                         // literal, reference of 3
      {bytes(18, 'a'), 6},                        // literal, reference of 17
      {bytes(19, 'a'), 7},                        // literal, long reference of 18
      {bytes(274, 'a'), 7},                       // literal, long reference of 273
      {bytes(275, 'a'), 8},                       // ... and one more literal
  };
  for (const auto& [data, size] : cases)
    EXPECT_EQ(smallest_block(data), size) << data.size() << " bytes";
}

// Literals, runs of up to 600 bytes and copies of earlier bytes from up to
// 4,200 back (overlapping or beyond reach), from a seed.
bytes runs_and_repeats(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const unsigned alphabet = 2 + rng() % 255;
  bytes data;
  while (data.size() < size) {
    const unsigned kind = rng() % 3;
    if (kind == 0) {
      for (unsigned k = 1 + rng() % 20; k > 0; --k) data.push_back(static_cast<std::uint8_t>(rng() % alphabet));
    } else if (kind == 1) {
      data.insert(data.end(), 1 + rng() % 600, static_cast<std::uint8_t>(rng() % alphabet));
    } else if (!data.empty()) {
      const std::size_t distance = 1 + rng() % std::min<std::size_t>(data.size(), 4200);
      for (unsigned k = 1 + rng() % 400; k > 0; --k) data.push_back(data[data.size() - distance]);
    }
  }
  data.resize(size);
  return data;
}

TEST(Compress, SizeIsTheMinimumOnRunsAndRepeats) {
  std::vector<bytes> inputs;
  for (std::uint32_t seed = 0; seed < 150; ++seed)
    inputs.push_back(runs_and_repeats(1 + seed * 97 % 1000, seed));
  for (std::uint32_t seed = 150; seed < 154; ++seed)  // long enough for the 4,096-byte reach
    inputs.push_back(runs_and_repeats(4300 + seed, seed));
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const bytes& data = inputs[k];
    const vark::compress_result result = vark::compress(data.data(), data.size());
    ASSERT_EQ(result.status, vark::compress_status::ok) << "input " << k;
    EXPECT_EQ(result.block.size(), smallest_block(data)) << "input " << k << ", " << data.size() << " bytes";
  }
}

}  // namespace
