// SNES tile graphics as indexed pixels and back.
//
// A tile is 8x8 pixels.  Planar tiles keep bit 7 of each plane byte for the
// leftmost pixel; plane p of row r lies at byte 16 * (p / 2) + 2 * r + p % 2
// (2, 4 and 8 bits a pixel: plane pairs 0/1, 2/3, 4/5, 6/7 one after the
// other), and a 1-bit tile is one byte a row.  Mode 7 tiles are one byte a
// pixel, row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "gfx/result.h"

namespace vark {

enum class tile_format { bpp1, bpp2, bpp4, bpp8, mode7 };

constexpr std::size_t tile_side = 8;
constexpr std::size_t tile_pixels = tile_side * tile_side;

// Bits of one pixel's index: 1, 2, 4, 8 (mode 7: 8).
unsigned bits_per_pixel(tile_format format);
// Bytes of one tile: 8, 16, 32, 64 (mode 7: 64).
std::size_t bytes_per_tile(tile_format format);
// Largest index a pixel can hold: 1, 3, 15, 255.
unsigned max_index(tile_format format);
// "1bpp", "2bpp", "4bpp", "8bpp", "mode7".
const char* tile_format_name(tile_format format);
// Reads "1", "2", "4", "8", "m7" and the names above ("1bpp", "mode7", ...);
// nothing for anything else.
std::optional<tile_format> parse_tile_format(std::string_view text);

// Reads bytes_per_tile(format) bytes at `tile` and writes the tile's 64
// indices, row by row, to `pixels`.
void decode_tile(tile_format format, const std::uint8_t* tile, std::uint8_t* pixels);
// The inverse: reads 64 indices, each at most max_index(format), and writes
// bytes_per_tile(format) bytes to `tile`.
void encode_tile(tile_format format, const std::uint8_t* pixels, std::uint8_t* tile);

// Indexed pixels, row by row.
struct pixel_sheet {
  std::uint32_t width = 0;   // pixels
  std::uint32_t height = 0;  // pixels
  std::vector<std::uint8_t> pixels;  // width * height indices
};

// Most pixels a sheet may have (a 4096 x 4096 picture): bounds memory
// whatever a size or a picture's header claims.
constexpr std::uint64_t max_sheet_pixels = std::uint64_t{1} << 24;
// Most tiles a sheet row may have.
constexpr std::uint32_t max_width_tiles = 512;

struct tile_sheet {
  pixel_sheet sheet;
  std::uint64_t whole_tiles = 0;    // tiles made entirely of input bytes
  std::uint32_t remainder = 0;      // bytes of a last, partial tile; 0 when none
  std::uint64_t padding_tiles = 0;  // tiles after the input that fill the last row
};

// Lays data[0, size) out as tiles, `width_tiles` to a row, in order.  A
// partial last tile reads its missing bytes as 0 (`remainder` says how many
// bytes it has); the rest of the last row is tiles of `pad_index`.  Refuses
// an empty input, a width of 0 or over max_width_tiles, a pad index over
// max_index(format) and a sheet over max_sheet_pixels.
result<tile_sheet> tiles_to_sheet(const std::uint8_t* data, std::size_t size, tile_format format,
                                  std::uint32_t width_tiles, std::uint8_t pad_index);

// Every tile of the sheet, left to right and top to bottom, as bytes.
// Refuses a width or height that is not a whole number of tiles and an
// index over max_index(format), naming the first such pixel (x, y).
result<std::vector<std::uint8_t>> sheet_to_tiles(const pixel_sheet& sheet, tile_format format);

}  // namespace vark
