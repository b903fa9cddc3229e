// Tile graphics as a PNG picture and back, exactly.
//
// The picture carries a tile record in a tEXt chunk with the keyword
// "Comment" (the one paint programs most often keep), one line:
//
//   varkestrolium tiles format=4bpp bytes=1234 width=16 pad=0 transparent=0
//
// format: 1bpp, 2bpp, 4bpp, 8bpp or mode7; bytes: the block's size; width:
// tiles a row; pad: the index that fills the last row; transparent: 1 when
// that index was written transparent.  Reading it back gives exactly `bytes`
// bytes, so a block that is not a whole number of tiles, or that does not
// fill its last row, round-trips.  Other keys are ignored.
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
};

// The keyword of the tEXt chunk holding the record.
constexpr std::string_view tile_record_keyword = "Comment";
// The first word of a record's text.
constexpr std::string_view tile_record_prefix = "varkestrolium tiles ";

// The record's text, as above.
std::string format_tile_record(const tile_record& record);
// Reads a record's text.  Refuses a text without the prefix and a missing,
// repeated or out-of-range value of a known key.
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
};

struct exported_tiles {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;          // pixels
  std::uint32_t height = 0;         // pixels
  std::uint64_t whole_tiles = 0;    // tiles made entirely of block bytes
  std::uint32_t remainder = 0;      // bytes of a last, partial tile (0: none); it reads its missing bytes as 0
  std::uint64_t padding_tiles = 0;  // pad_index tiles after the block, filling the last row
};

// An indexed PNG of data[0, size) as tiles: bit depth = bits a pixel (8 for
// mode 7), PLTE of max_index(format) + 1 colours, the tile record.  Refuses
// what tiles_to_sheet refuses.
result<exported_tiles> export_tiles_png(const std::uint8_t* data, std::size_t size,
                                        const export_options& options);

struct import_options {
  // Empty: the recorded format.  When both are given they must agree,
  // unless whole_tiles.
  std::optional<tile_format> format;
  // Maps a non-indexed picture's colours to indices; empty: grey_ramp(format).
  palette colours;
  // The index a fully transparent pixel of a non-indexed picture stands for.
  // Empty: the recorded pad index when it was written transparent.
  std::optional<std::uint8_t> transparent_index;
  // Ignore the record's size: every tile of the picture, padding included
  // (to grow a block, or read a picture that was resized).
  bool whole_tiles = false;
};

struct imported_tiles {
  std::vector<std::uint8_t> bytes;
  tile_format format = tile_format::bpp4;
  bool used_record = false;   // the record set the size and checked the layout
  bool had_record = false;    // the picture carries a record
  bool indexed = true;        // false: colours were mapped onto the palette
  std::size_t colours = 0;    // distinct colours of a non-indexed picture
};

// Tile bytes from a PNG file, the inverse of export_tiles_png.  Indexed
// pictures give their indices as they are; other pictures are accepted when
// each colour is exactly one palette colour.  With a record (and not
// whole_tiles) the picture must keep its recorded width and height, and
// every pixel past the block's bytes must be as written (the pad index,
// and 0 bits in a partial tile).  Refuses, naming the first pixel (x, y)
// at fault: an index over max_index(format), a colour that is no palette
// colour or more than one (with the count of colours found), a painted pad
// pixel; and a size that is not whole tiles, a missing format.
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
                                   std::optional<std::uint8_t> transparent_index);

}  // namespace vark
