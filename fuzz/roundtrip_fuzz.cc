// Fuzz target: arbitrary bytes, compressed when the format can hold them,
// must decode back to themselves, and the block must be no larger than the
// greedy parse gives.
#include <algorithm>
#include <vector>

#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "fuzz/require.h"
#include "tests/greedy_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vark::compress_result result = vark::compress(data, size);
  if (size > vark::max_input_size) {
    REQUIRE(result.status == vark::compress_status::input_too_large);
    return 0;
  }
  if (result.status == vark::compress_status::stream_too_long) {
    REQUIRE(result.stream_size > vark::window_size);
    return 0;
  }
  REQUIRE(result.status == vark::compress_status::ok);

  // Decode with a window of exactly the block's bytes.
  const std::vector<std::uint8_t>& block = result.block;
  const std::uint16_t token_count = vark::token_count_of(block.data());
  const std::vector<std::uint8_t> window(block.begin() + vark::header_size, block.end());
  const vark::block_walk walk = vark::walk_block(window.data(), window.size(), token_count);
  REQUIRE(walk.status == vark::walk_status::ok);
  REQUIRE(walk.stream_size == window.size());
  REQUIRE(walk.decoded_size == size);
  std::vector<std::uint8_t> out(vark::out_buffer_size);
  REQUIRE(vark::decode_block(token_count, window.data(), out.data()) >> 16 == size);
  REQUIRE(std::equal(data, data + size, out.begin()));

  const std::vector<vark::match> matches = vark::find_longest_matches(data, size);
  REQUIRE(block.size() <= vark_test::greedy_parse(matches).block_size);
  return 0;
}
