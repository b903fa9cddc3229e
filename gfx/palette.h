// Palettes for tile pictures: the default grey ramp, SNES BGR555 colours and
// palette files of RGB triples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/result.h"
#include "gfx/tiles.h"

namespace vark {

struct rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(rgb8 a, rgb8 b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
  friend bool operator!=(rgb8 a, rgb8 b) { return !(a == b); }
};

using palette = std::vector<rgb8>;

// Most colours a palette holds.
constexpr std::size_t max_palette_colours = 256;

// The largest palette file read: any palette format holds 256 colours in
// far less, and an indexed picture whose palette is taken (the tiles of a
// block, stored without compression) fits too.
constexpr std::size_t max_palette_file_size = std::size_t{1} << 20;

// Why a palette file of `size` bytes named `name` is not read, from its
// size alone; "" when it may be.
std::string palette_file_size_problem(std::uint64_t size, std::string_view name);

// max_index(format) + 1 greys, evenly from black (index 0) to white.
palette grey_ramp(tile_format format);

// Colours of one palette row of `format`: max_index(format) + 1 (2 for
// 1bpp, 4 for 2bpp, 16 for 4bpp, 256 for 8bpp and mode 7), as CGRAM's rows
// are for the background and sprite palettes.
std::size_t row_colours(tile_format format);
// Row `row` of a larger palette (a CGRAM dump of 256 colours holds 16 rows
// of 4bpp colours, 64 of 2bpp): its colours from row * row_colours(format),
// fewer when the palette ends inside the row.  Refuses a row that starts at
// or past the palette's end, saying how many rows it has.
result<palette> palette_row(const palette& colours, tile_format format, std::size_t row);
// The first row_colours(format) colours, those missing taken from the grey
// ramp: the colours a picture of `format` is written with.
palette complete_palette(const palette& colours, tile_format format);
// A warning when `colours` (not empty) is shorter than a row of `format`:
// which indices show the grey ramp's colours.  Empty otherwise.
std::string short_palette_warning(const palette& colours, tile_format format);
// "#rrggbb".
std::string hex_colour(rgb8 colour);

// A SNES colour: bits 0-4 red, 5-9 green, 10-14 blue; bit 15 is ignored.
// Each 5-bit channel c becomes c << 3 | c >> 2, so 31 gives 255.
rgb8 bgr555_to_rgb8(std::uint16_t colour);
// The nearest SNES colour (bit 15 clear); the inverse of bgr555_to_rgb8.
std::uint16_t rgb8_to_bgr555(rgb8 colour);

// SNES colours as games store them: 2 bytes each, little-endian.  Refuses an
// odd size, an empty input and more than max_palette_colours colours.
result<palette> read_bgr555(const std::uint8_t* data, std::size_t size);
// The inverse of read_bgr555 (for writing a palette back into an image).
std::vector<std::uint8_t> write_bgr555(const palette& colours);
// Red, green, blue bytes per colour, as a YY-CHR-style .pal holds them.
// Refuses a size that is not a multiple of 3, an empty input and more than
// max_palette_colours colours.
result<palette> read_rgb_triples(const std::uint8_t* data, std::size_t size);

enum class palette_file_kind {
  bgr555,       // SNES colours, 2 bytes each
  rgb_triples,  // YY-CHR-style .pal
  jasc,         // text: "JASC-PAL", "0100", a count, then "r g b" lines
  riff,         // Microsoft RIFF "PAL " with a data chunk of RGB + flags
};

// The kind's name in reports: "BGR555", "RGB triples", "JASC-PAL", "RIFF".
const char* palette_file_kind_name(palette_file_kind kind);

struct palette_file {
  palette colours;
  palette_file_kind kind = palette_file_kind::bgr555;
};

// Reads a palette file of any of the kinds above.  Its first bytes decide
// first ("JASC-PAL", "RIFF....PAL "); then `name` (the file's name, or
// empty): a name ending in ".pal" (any case) is RGB triples.  Otherwise
// the size does: BGR555 when even and at most 512 bytes, RGB triples when
// a multiple of 3 from 513 to 768 bytes (a full YY-CHR .pal).  Refuses
// other sizes and malformed text or RIFF palettes, saying why.
result<palette_file> read_palette_file(const std::uint8_t* data, std::size_t size,
                                       std::string_view name);

// Colours taken from a file, and what they are for reports.
struct palette_from_file {
  palette colours;
  std::string description;  // "16 colours of the picture x.png", "16 colours of x.pal (JASC-PAL)"
};

// The colours of the file data[0, size) called `name`: the palette of an
// indexed PNG (one that starts with the PNG signature), else a palette file
// as read_palette_file reads it.  Refuses, naming the file, a PNG that is
// unusable or has no palette, and what read_palette_file refuses.
result<palette_from_file> read_palette_bytes(const std::uint8_t* data, std::size_t size,
                                             const std::string& name);

}  // namespace vark
