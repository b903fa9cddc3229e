// Seeded test images for the scanner: filler of several kinds with blocks
// packed by the compressor planted at known offsets, some back to back, some
// tiny, one at offset 0 and one ending at the end of the image.  The same
// size and seed always give the same image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tests/data_gen.h"

namespace vark_test {

enum class filler_kind { random, code, text, tiles, tile_map, zeros, ones };
constexpr unsigned filler_kind_count = 7;

inline const char* filler_name(filler_kind kind) {
  static const char* const names[] = {"random", "code", "text", "tiles", "tile_map", "zeros", "ff"};
  return names[static_cast<unsigned>(kind)];
}

// What a planted block decodes to.
enum class content_kind { text, tiles, tile_map, zeros, code };

struct planted_block {
  std::uint64_t offset;
  std::uint64_t end;  // offset + packed size
  std::uint32_t unpacked_size;
  content_kind content;
};

struct filler_span {
  std::uint64_t begin, end;
  filler_kind kind;
};

struct scan_image {
  bytes image;
  std::vector<planted_block> blocks;  // in offset order
  std::vector<filler_span> filler;    // in offset order; with blocks, covers the image
};

// 65816-like machine code: common instructions with operands around the
// hardware registers, direct page and work RAM, short branches, and now and
// then a table of 16-bit pointers.
inline bytes code_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  bytes data;
  auto byte = [&](unsigned v) { data.push_back(static_cast<std::uint8_t>(v)); };
  auto word = [&](unsigned v) { byte(v & 0xff); byte(v >> 8 & 0xff); };
  auto address = [&]() {
    static const unsigned bases[] = {0x2100, 0x4200, 0x0000, 0x1000, 0x8000, 0xc000};
    return bases[rng() % 6] + rng() % (rng() % 2 ? 0x40 : 0x1000);
  };
  while (data.size() < size) {
    switch (rng() % 20) {
      case 0: byte(0xa9); byte(rng() % 0x100); break;                   // LDA #imm
      case 1: byte(0xad); word(address()); break;                      // LDA abs
      case 2: byte(0x8d); word(address()); break;                      // STA abs
      case 3: byte(0x85); byte(rng() % 0x100); break;                   // STA dp
      case 4: byte(0xa5); byte(rng() % 0x100); break;                   // LDA dp
      case 5: byte(0x20); word(0x8000 + rng() % 0x8000); break;        // JSR
      case 6: byte(0x22); word(0x8000 + rng() % 0x8000); byte(rng() % 0x40); break;  // JSL
      case 7: byte(rng() % 2 ? 0x60 : 0x6b); break;                    // RTS, RTL
      case 8: byte(0xd0 + 0x20 * (rng() % 2)); byte(rng() % 0x100); break;  // BNE, BEQ
      case 9: byte(rng() % 2 ? 0xc2 : 0xe2); byte(rng() % 2 ? 0x20 : 0x30); break;  // REP, SEP
      case 10: byte(0xa2 + 0x7 * (rng() % 2)); byte(rng() % 0x100); break;  // LDX, CMP #imm
      case 11: byte(0x9d); word(address()); break;                     // STA abs,X
      case 12: byte(0xbd); word(address()); break;                     // LDA abs,X
      case 13: byte(0x8f); word(address()); byte(0x7e); break;         // STA long
      case 14: byte(0x69); byte(rng() % 0x100); break;                  // ADC #imm
      case 15: {
        static const unsigned singles[] = {0x18, 0x38, 0x1a, 0x3a, 0xe8, 0xc8, 0xaa,
                                           0xa8, 0x48, 0x68, 0x08, 0x28, 0x0a, 0x4a};
        byte(singles[rng() % 14]);
        break;
      }
      case 16: byte(0xc9); byte(rng() % 0x100); break;  // CMP #imm
      case 17: byte(0x80); byte(rng() % 0x100); break;  // BRA
      case 18: byte(0x64); byte(rng() % 0x100); break;  // STZ dp
      default: {  // a pointer table
        unsigned at = 0x8000 + rng() % 0x7000;
        for (unsigned i = 0, n = 2 + rng() % 16; i < n; ++i, at += 1 + rng() % 0x80) word(at);
      }
    }
  }
  data.resize(size);
  return data;
}

// Script text: sentences ended by a 00 byte.
inline bytes script_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  bytes data = text_bytes(size, seed);
  for (std::size_t at = rng() % 80; at < size; at += 8 + rng() % 120) data[at] = 0;
  return data;
}

inline bytes filler_bytes(filler_kind kind, std::size_t size, std::uint32_t seed) {
  switch (kind) {
    case filler_kind::random: return random_bytes(size, seed);
    case filler_kind::code: return code_bytes(size, seed);
    case filler_kind::text: return script_bytes(size, seed);
    case filler_kind::tiles: return tile_bytes(size, seed);
    case filler_kind::tile_map: return tile_map_bytes(size, seed);
    case filler_kind::zeros: return bytes(size, 0x00);
    case filler_kind::ones: return bytes(size, 0xff);
  }
  return {};
}

inline bytes content_bytes(content_kind kind, std::size_t size, std::uint32_t seed) {
  switch (kind) {
    case content_kind::text: return text_bytes(size, seed);
    case content_kind::tiles: return tile_bytes(size, seed);
    case content_kind::tile_map: return tile_map_bytes(size, seed);
    case content_kind::zeros: return bytes(size, 0x00);
    case content_kind::code: return code_bytes(size, seed);
  }
  return {};
}

// A block packed by the compressor, with what it holds.
struct packed_block {
  bytes block;
  std::uint32_t unpacked_size;
  content_kind content;
};

inline packed_block pack(content_kind kind, std::size_t size, std::uint32_t seed) {
  const bytes data = content_bytes(kind, size, seed);
  vark::compress_result packed = vark::compress(data.data(), data.size());
  if (packed.status != vark::compress_status::ok) throw std::runtime_error("compress failed");
  return {std::move(packed.block), static_cast<std::uint32_t>(size), kind};
}

// Content sizes: a sixth tiny (1 to 31 bytes), the rest from 32 bytes to
// 40 KB, small ones most often.
inline std::size_t content_size(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0: return 1 + rng() % 31;
    case 1: case 2: return 32 + rng() % 224;
    case 3: case 4: return 256 + rng() % 3840;
    default: return 4096 + rng() % 36000;
  }
}

// A pool of distinct packed blocks for an image of `image_size` bytes: one
// per 16 KiB up to 256, so that large images reuse them.
inline std::vector<packed_block> block_pool(std::size_t image_size, std::uint32_t seed) {
  std::mt19937 rng(seed ^ 0x9e3779b9u);
  const std::size_t count = std::clamp<std::size_t>(image_size / 16384, 8, 256);
  std::vector<packed_block> pool;
  for (std::size_t i = 0; i < count; ++i) {
    const auto kind = static_cast<content_kind>(rng() % 5);
    pool.push_back(pack(kind, content_size(rng), static_cast<std::uint32_t>(rng())));
  }
  return pool;
}

// An image of exactly `size` bytes (at least 256 KiB): a block at offset 0,
// then filler spans of 256 bytes to 48 KiB, each followed by none to three
// blocks back to back, and at the end a block, a gap of 1 to 200 bytes and
// a last block ending at the end of the image.
inline scan_image make_scan_image(std::size_t size, std::uint32_t seed) {
  if (size < 256 * 1024) throw std::invalid_argument("scan image under 256 KiB");
  const std::vector<packed_block> pool = block_pool(size, seed);
  std::mt19937 rng(seed);
  scan_image out;
  out.image.reserve(size);
  auto plant = [&](const packed_block& p) {
    const std::uint64_t at = out.image.size();
    out.image.insert(out.image.end(), p.block.begin(), p.block.end());
    out.blocks.push_back({at, out.image.size(), p.unpacked_size, p.content});
  };
  auto fill = [&](filler_kind kind, std::size_t length) {
    const std::uint64_t at = out.image.size();
    const bytes data = filler_bytes(kind, length, static_cast<std::uint32_t>(rng()));
    out.image.insert(out.image.end(), data.begin(), data.end());
    out.filler.push_back({at, out.image.size(), kind});
  };

  plant(pool[rng() % pool.size()]);
  const packed_block& near_end = pool[rng() % pool.size()];
  const packed_block& last = pool[rng() % pool.size()];
  const std::size_t gap = 1 + rng() % 200;
  // Room for the last two blocks, the gap between them and a span before.
  const std::size_t tail = near_end.block.size() + gap + last.block.size() + 65536 + 256;
  while (out.image.size() + tail < size) {
    const std::size_t room = size - tail - out.image.size();
    const std::size_t span = 256 + rng() % (48 * 1024);
    fill(static_cast<filler_kind>(rng() % filler_kind_count), std::min(span, room));
    for (unsigned n = rng() % 4; n > 0; --n) {
      const packed_block& p = pool[rng() % pool.size()];
      if (out.image.size() + p.block.size() + tail > size) break;
      plant(p);
    }
  }
  fill(static_cast<filler_kind>(rng() % filler_kind_count),
       size - out.image.size() - near_end.block.size() - gap - last.block.size());
  plant(near_end);
  fill(static_cast<filler_kind>(rng() % filler_kind_count), gap);
  plant(last);
  return out;
}

}  // namespace vark_test
