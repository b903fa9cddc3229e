// Seeded generators of the kinds of data that SNES blocks hold, for tests
// and benchmarks: the same seed always gives the same bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vark_test {

using bytes = std::vector<std::uint8_t>;

inline bytes random_bytes(std::size_t size, std::uint32_t seed, unsigned alphabet = 256) {
  std::mt19937 rng(seed);
  bytes data(size);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % alphabet);
  return data;
}

// `period` random bytes repeated up to `size`.
inline bytes periodic_bytes(std::size_t size, std::size_t period, std::uint32_t seed) {
  const bytes unit = random_bytes(period, seed);
  bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = unit[i % period];
  return data;
}

// Words from a small vocabulary, like a game script.
inline bytes text_bytes(std::size_t size, std::uint32_t seed) {
  static const char* const words[] = {
      "the", "king", "sword", "of", "light", "you", "must", "find", "castle", "north",
      "dragon", "sleeps", "beneath", "mountain", "take", "this", "key", "door", "opens",
      "only", "for", "hero", "who", "carries", "crystal", "village", "elder", "speaks",
      "again", "welcome", "traveler", "inn", "rest", "gold", "potion", "shop"};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    text += words[rng() % (sizeof words / sizeof *words)];
    const unsigned r = rng() % 10;
    text += r == 0 ? ".\n" : r == 1 ? ", " : " ";
  }
  return bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// 8x8 tiles in the 4-bits-per-pixel planar layout (32 bytes a tile: bit
// planes 0 and 1 interleaved by row, then planes 2 and 3), drawn as simple
// shapes on a few colours, some tiles repeated.
inline bytes tile_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  bytes data;
  std::vector<bytes> drawn;
  while (data.size() < size) {
    if (!drawn.empty() && rng() % 4 == 0) {
      const bytes& again = drawn[rng() % drawn.size()];
      data.insert(data.end(), again.begin(), again.end());
      continue;
    }
    std::uint8_t pixel[8][8];
    const unsigned shape = rng() % 3, a = rng() % 16, b = rng() % 16, cx = rng() % 8;
    for (unsigned y = 0; y < 8; ++y)
      for (unsigned x = 0; x < 8; ++x) {
        const bool inside = shape == 0   ? x >= cx
                            : shape == 1 ? (x - 3.5) * (x - 3.5) + (y - 3.5) * (y - 3.5) < cx * 2
                                         : (x + y) % 4 < 2;
        pixel[y][x] = static_cast<std::uint8_t>(inside ? a : b);
      }
    bytes tile(32);
    for (unsigned y = 0; y < 8; ++y)
      for (unsigned x = 0; x < 8; ++x)
        for (unsigned plane = 0; plane < 4; ++plane)
          if (pixel[y][x] >> plane & 1)
            tile[(plane / 2) * 16 + y * 2 + plane % 2] |= static_cast<std::uint8_t>(0x80 >> x);
    drawn.push_back(tile);
    data.insert(data.end(), tile.begin(), tile.end());
  }
  data.resize(size);
  return data;
}

// 32x32 tile maps of 16-bit little-endian entries (tile number in bits 0-9,
// palette in 10-12, flips in 14-15): runs of one tile and rows of
// consecutive tiles, like backgrounds.
inline bytes tile_map_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  bytes data;
  while (data.size() < size) {
    const unsigned palette = rng() % 8, run = 1 + rng() % 24;
    unsigned tile = rng() % 1024;
    const bool counting = rng() % 2 == 0;
    for (unsigned i = 0; i < run; ++i) {
      const unsigned entry = (tile & 0x3ff) | palette << 10 | (rng() % 16 == 0 ? 0x4000u : 0u);
      data.push_back(static_cast<std::uint8_t>(entry & 0xff));
      data.push_back(static_cast<std::uint8_t>(entry >> 8));
      if (counting) ++tile;
    }
  }
  data.resize(size);
  return data;
}

}  // namespace vark_test
