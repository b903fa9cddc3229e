// Random blocks for the decoder's tests, native and in WebAssembly.
#pragma once

#include <algorithm>
#include <random>

#include "tests/block_builder.h"

namespace vark_test {

// A block of about `tokens` random tokens: literals alone and in
// stretches, references of every length and of near sources (copies that
// overlap themselves) and far ones, some reaching before the first byte
// when `before_start`.
inline block_builder random_block(std::mt19937& rng, unsigned tokens, bool before_start) {
  block_builder b;
  unsigned decoded = 0;
  for (unsigned i = 0; i < tokens && decoded < 60000; ++i) {
    const unsigned kind = rng() % 8;
    if (decoded == 0 && !before_start) {
      b.literal(static_cast<std::uint8_t>(rng()));
      ++decoded;
      continue;
    }
    if (kind < 3) {
      // Now and then a stretch of literals, whole groups of them among others.
      const unsigned literals = kind == 2 ? 1 + rng() % 40 : 1;
      for (unsigned k = 0; k < literals; ++k) b.literal(static_cast<std::uint8_t>(rng()));
      decoded += literals;
      continue;
    }
    const unsigned reach = before_start ? 4096 : std::min(decoded, 4096u);
    // Near sources (up to 40 bytes back) with copies long enough to repeat them many times.
    const unsigned displacement = kind == 3 ? rng() % std::min(reach, 40u) : rng() % reach;
    const unsigned length = kind == 7 ? 18 + rng() % 256 : 3 + rng() % (kind == 6 ? 15 : kind == 3 ? 120 : 30);
    b.reference(displacement, std::min(length, 273u));
    decoded += std::min(length, 273u);
  }
  return b;
}

}  // namespace vark_test
