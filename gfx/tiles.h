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
#include <string>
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

// How the tiles of a block are arranged into the picture.  The block is
// VRAM order: rows of 16 tiles.  An object of the layout takes, as the SNES
// does for its larger sprites and 16x16 background tiles, tile N at its top
// left, N + 1 to its right and N + 16 below it: 8x16 is tiles N over N + 16,
// 16x16 is N, N + 1 over N + 16, N + 17.  Objects follow each other along
// a VRAM row (the next 8x16 object is N + 1, the next 16x16 one N + 2),
// and after a row's last object come those of the next unused row (N + 32).
// The picture shows objects in that order, left to right and top to bottom.
// With 16 tiles a picture row every layout draws the same picture (but for
// a row of padding more); the layouts differ when a picture row is narrower
// or wider than VRAM's.
//
// The linear layouts are for blocks that keep each object's tiles one after
// the other, as fonts and sprites often are before they go to VRAM:
// 8x16-linear is tile N over N + 1, 16x16-linear is N, N + 1 over N + 2,
// N + 3, and the next object starts right after.
enum class tile_layout { tiles8x8, tiles8x16, tiles16x16, tiles8x16_linear, tiles16x16_linear };

// "8x8", "8x16", "16x16", "8x16-linear", "16x16-linear".
const char* tile_layout_name(tile_layout layout);
// Reads the names above; nothing for anything else.
std::optional<tile_layout> parse_tile_layout(std::string_view text);
// The names above as a list for a message: "8x8, 8x16, ... or 16x16-linear".
std::string tile_layout_names();
// Tiles an object of the layout takes across and down: 1 x 1, 1 x 2, 2 x 2.
unsigned layout_columns(tile_layout layout);
unsigned layout_rows(tile_layout layout);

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

// Lays data[0, size) out as tiles, `width_tiles` to a row, in the order of
// `layout`.  A partial last tile reads its missing bytes as 0 (`remainder`
// says how many bytes it has); every other place of the picture past the
// block (the rest of the last row, or of an object) is tiles of
// `pad_index`, counted in `padding_tiles`.  Refuses an empty input, a width
// of 0 or over max_width_tiles or not a whole number of objects, a pad index
// over max_index(format) and a sheet over max_sheet_pixels.
result<tile_sheet> tiles_to_sheet(const std::uint8_t* data, std::size_t size, tile_format format,
                                  std::uint32_t width_tiles, std::uint8_t pad_index,
                                  tile_layout layout = tile_layout::tiles8x8);

// Every tile the sheet shows, as bytes in the order of `layout` (8x8: left
// to right and top to bottom); a tile of a VRAM row the sheet shows only in
// part, and does not show itself, is zero bytes.  Refuses a width or height
// that is not a whole number of objects and an index over
// max_index(format), naming the first such pixel (x, y).
result<std::vector<std::uint8_t>> sheet_to_tiles(const pixel_sheet& sheet, tile_format format,
                                                 tile_layout layout = tile_layout::tiles8x8);

// The block tile shown at tile column `column`, row `row` of a picture
// `width_tiles` wide (a whole number of objects) in `layout`.
std::uint64_t layout_tile_at(tile_layout layout, std::uint32_t width_tiles, std::uint64_t column,
                             std::uint64_t row);
// Picture rows of tiles (a whole number of objects high) that show the
// first `tiles` tiles of a block in `layout`, `width_tiles` a row.
std::uint64_t layout_sheet_rows(tile_layout layout, std::uint32_t width_tiles, std::uint64_t tiles);

}  // namespace vark
