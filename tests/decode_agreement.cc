// The fast decoder against the token decoder on random blocks: whole, cut
// short, and into outputs too small for them.  The page's WebAssembly build
// takes a way of its own through the fast decoder, where the unit tests do
// not run: make test-web runs this there (and ctest natively).
//
//   decode_agreement [rounds]
//
// Prints the first disagreement and fails, or how many blocks agreed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/decode_loop.h"
#include "decoder/decode_within.h"
#include "format/block_walk.h"
#include "format/format.h"
#include "tests/random_block.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// decode_within of stream[0, window_size) into exactly out_size bytes.
struct fast_decode {
  vark::decode_result result;
  bytes out;
};
fast_decode decode_fast(std::uint16_t count, const bytes& stream, std::size_t window_size,
                        std::size_t out_size, std::uint8_t fill) {
  const bytes window(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(window_size));
  fast_decode d{{}, bytes(out_size, fill)};
  d.result = vark::decode_within(count, window.data(), window.size(), d.out.data(), d.out.size());
  return d;
}

// A block as noise packs to: long runs of literals, now and then a short
// reference.
vark_test::block_builder noise_block(std::mt19937& rng) {
  vark_test::block_builder b;
  const unsigned literals = 500 + rng() % 30000;
  for (unsigned i = 0; i < literals; ++i) {
    b.literal(static_cast<std::uint8_t>(rng()));
    if (i > 0 && rng() % 300 == 0) b.reference(rng() % std::min(i, 4096u), 3);
  }
  return b;
}

// Why the decodes of one block disagree, or "": a random one, reaching
// before the first byte when `before_start`, or one like noise's.
std::string disagreement(std::mt19937& rng, bool before_start, bool noise) {
  const vark_test::block_builder b =
      noise ? noise_block(rng) : vark_test::random_block(rng, 1 + rng() % 6000, before_start);
  const bytes stream = b.stream();
  const auto count = static_cast<std::uint16_t>(b.token_count());
  const vark::block_walk walk = vark::walk_block(stream.data(), stream.size(), count);
  if (walk.status != vark::walk_status::ok) return "the walk refuses the block";
  const std::size_t size = walk.decoded_size;

  // The token decoder, in the zeroed full buffers it needs.
  bytes window(vark::window_size);
  std::memcpy(window.data(), stream.data(), stream.size());
  bytes expected(vark::out_buffer_size);
  vark::decode_block(count, window.data(), expected.data());

  // Whole: into exactly its size, or a full zeroed buffer when a reference
  // reaches before the first byte.
  const bool full = walk.reach_before_start != vark::no_token;
  const fast_decode whole = decode_fast(count, stream, stream.size(), full ? vark::out_buffer_size : size, 0);
  if (whole.result.status != vark::decode_status::ok) return "a whole block does not decode";
  if (whole.result.stream_size != walk.stream_size || whole.result.decoded_size != size)
    return "the sizes differ from the walk's";
  if (whole.result.reached_before_start != full) return "the reach before the start differs";
  if (std::memcmp(whole.out.data(), expected.data(), size) != 0) return "the decoded bytes differ";
  if (full) return "";

  // Cut short, and into too little room: each stops, and only inside.
  const std::size_t cut = rng() % stream.size();
  const fast_decode short_stream = decode_fast(count, stream, cut, size, 0);
  if (short_stream.result.status != vark::decode_status::cut_short || short_stream.result.stream_size > cut)
    return "a stream cut to " + std::to_string(cut) + " bytes is not cut short";
  const std::size_t room = rng() % size;
  const fast_decode small_out = decode_fast(count, stream, stream.size(), room, 0);
  if (small_out.result.status != vark::decode_status::overflow || small_out.result.decoded_size > room)
    return "an output of " + std::to_string(room) + " bytes does not overflow";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned rounds = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 2000;
  std::mt19937 rng(2027);
  for (unsigned round = 0; round < rounds; ++round) {
    const std::string problem = disagreement(rng, round % 5 == 0, round % 5 == 1);
    if (!problem.empty()) {
      std::printf("decode_agreement: round %u: %s\n", round, problem.c_str());
      return 1;
    }
  }
  std::printf("decode_agreement: %u random blocks decode alike\n", rounds);
  return 0;
}
