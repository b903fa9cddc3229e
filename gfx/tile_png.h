// Tile graphics as a PNG picture and back, exactly.
//
// The picture carries a tile record in a tEXt chunk with the keyword
// "Comment" (the one paint programs most often keep), one line:
//
//   varkestrolium tiles format=4bpp bytes=1234 width=16 pad=0 transparent=0
//
// format: 1bpp, 2bpp, 4bpp, 8bpp or mode7; bytes: the block's size; width:
// tiles a row; pad: the index that fills the last row; transparent: 1 when
// that index was written transparent.  Two keys may follow: layout=8x16 or
// layout=16x16 (absent: 8x8), and palette=rrggbb... (6 hex digits a colour,
// from index 0: the colours the picture was written with, so that a paint
// program that reorders the PLTE does not change the indices).  Reading it
// back gives exactly `bytes` bytes, so a block that is not a whole number
// of tiles, or that does not fill its last row, round-trips.  Other keys
// are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/palette.h"
#include "gfx/png.h"
#include "gfx/result.h"
#include "gfx/tiles.h"

namespace vark {

struct tile_record {
  tile_format format = tile_format::bpp4;
  std::uint64_t bytes = 0;
  std::uint32_t width_tiles = 16;
  std::uint8_t pad_index = 0;
  bool transparent_pad = false;
  tile_layout layout = tile_layout::tiles8x8;
  palette colours{};  // empty: not recorded
};

// The keyword of the tEXt chunk holding the record.
constexpr std::string_view tile_record_keyword = "Comment";
// The first word of a record's text.
constexpr std::string_view tile_record_prefix = "varkestrolium tiles ";

// The record's text, as above.
std::string format_tile_record(const tile_record& record);
// Reads a record's text.  Refuses a text without the prefix, a missing
// required key, and a repeated or out-of-range value of a known key.
result<tile_record> parse_tile_record(std::string_view text);

struct export_options {
  tile_format format = tile_format::bpp4;
  std::uint32_t width_tiles = 16;
  std::uint8_t pad_index = 0;    // fills the last row after the block
  bool transparent_pad = false;  // the pad index is written transparent (tRNS)
  // Colours from index 0.  Empty: grey_ramp(format).  Only the first
  // max_index(format) + 1 are used; a shorter palette is completed from the
  // grey ramp.
  palette colours;
  // Take this row of `colours` (see palette_row) instead of its start.
  std::optional<std::size_t> palette_row;
  tile_layout layout = tile_layout::tiles8x8;
};

struct exported_tiles {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;          // pixels
  std::uint32_t height = 0;         // pixels
  std::uint64_t whole_tiles = 0;    // tiles made entirely of block bytes
  std::uint32_t remainder = 0;      // bytes of a last, partial tile (0: none); it reads its missing bytes as 0
  std::uint64_t padding_tiles = 0;  // pad_index tiles after the block, filling the last row
  std::vector<std::string> warnings;  // a palette shorter than the format's indices
};

// An indexed PNG of data[0, size) as tiles: bit depth = bits a pixel (8 for
// mode 7), PLTE of max_index(format) + 1 colours, the tile record with the
// layout and those colours.  Refuses what tiles_to_sheet and palette_row
// refuse.
result<exported_tiles> export_tiles_png(const std::uint8_t* data, std::size_t size,
                                        const export_options& options);

struct import_options {
  // Empty: the recorded format.  When both are given they must agree,
  // unless whole_tiles.
  std::optional<tile_format> format;
  // The palette the picture was drawn with, completed as complete_palette
  // does.  Empty: the one its tile record keeps, else none for an indexed
  // picture (its indices are taken as they are) and grey_ramp(format) for
  // another.
  palette colours;
  // The index a fully transparent pixel of a non-indexed picture stands for.
  // Empty: the recorded pad index when it was written transparent.
  std::optional<std::uint8_t> transparent_index;
  // Ignore the record's size: every tile of the picture, padding included
  // (to grow a block by whole rows of tiles).  The picture must keep the
  // recorded width.
  bool whole_tiles = false;
  // The format of a picture without a tile record when `format` is empty.
  std::optional<tile_format> fallback_format{};
  // Empty: the recorded layout, else 8x8.  When both are given they must
  // agree, unless whole_tiles.
  std::optional<tile_layout> layout{};
  // Take this row of `colours` (see palette_row) instead of its start.
  std::optional<std::size_t> palette_row{};
  // What `colours` is, in messages ("16 colours of game.pal"); empty: "the
  // palette given".
  std::string palette_name{};
  // The picture is the tile picture enlarged `scale` times (every scale x
  // scale square one colour): read it at its own size.  1: as it is.
  std::uint32_t scale = 1;
};

// Most pixels a tile picture may have at its own size: the tiles of a block
// of 65,535 bytes in the format of the fewest bytes a tile (1bpp), and a
// last row of objects of padding at the widest.  A picture read at `scale`
// may have scale x scale times as many.
constexpr std::uint64_t max_tile_picture_pixels =
    (65535 / 8 + 1 + 4 * std::uint64_t{max_width_tiles}) * tile_pixels;

struct imported_tiles {
  std::vector<std::uint8_t> bytes;
  tile_format format = tile_format::bpp4;
  tile_layout layout = tile_layout::tiles8x8;
  std::uint32_t scale = 1;
  bool used_record = false;   // the record set the size and checked the layout
  bool had_record = false;    // the picture carries a record
  bool indexed = true;        // false: colours were mapped onto the palette
  bool reordered = false;     // an indexed picture's colours were matched to the palette's
  std::size_t colours = 0;    // distinct colours of a non-indexed picture
  std::string palette_name;   // the palette the colours were matched with; empty: none
  std::vector<std::string> warnings;  // colours that stand for several indices
};

// Tile bytes from a PNG file, the inverse of export_tiles_png.  An indexed
// picture whose palette is the expected one (see import_options::colours)
// in order, or that has none to compare with, gives its indices as they
// are; one whose palette was reordered (as some paint programs do on saving)
// is read by colour: each colour its pixels use stands for the index of
// the expected palette holding it, the same index when it holds it more
// than once and that index is one of them (else the first, with a
// warning).  Other pictures are accepted when each colour is exactly one
// palette colour.  With a record (and not whole_tiles) the picture must
// keep its recorded width and height, and every pixel past the block's
// bytes must be as written (the pad index, and 0 bits in a partial tile);
// with whole_tiles it must keep its recorded width.  A picture that is the
// recorded size enlarged a whole number of times is refused with the size
// to scale it back to, unless `scale` says so.  Refuses, naming the first
// pixel (x, y) at fault: an index over max_index(format), a colour that is
// no palette colour or more than one (with the count of colours found), a
// painted pad pixel, a square of an enlarged picture that is not one
// colour; and a size that is not whole tiles, a missing format.
result<imported_tiles> import_tiles_png(const std::uint8_t* data, std::size_t size,
                                        const import_options& options);

// Maps each colour to the index of the one palette colour equal to it: an
// opaque colour by its RGB (the transparent index only when no other
// matches), a fully transparent one to `transparent_index`.  Refuses,
// with the count of distinct colours, any other alpha, a colour matching
// none or several.  `width` names positions.
struct mapped_colours {
  std::vector<std::uint8_t> indices;  // one a pixel
  std::size_t colours = 0;            // distinct colours among the pixels
};
result<mapped_colours> map_colours(const std::vector<png::rgba8>& pixels, std::uint32_t width,
                                   const palette& colours,
                                   std::optional<std::uint8_t> transparent_index,
                                   const std::string& palette_name = "the palette");

}  // namespace vark
