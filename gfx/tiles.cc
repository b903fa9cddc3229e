/*
 * Converts blocks of tile bytes to a sheet of one-byte pixel indices and back, and turns format
 * and layout names into text and back. Going out, tiles_to_sheet checks its arguments, gets the
 * height from layout_sheet_rows, then asks layout_tile_at which block tile belongs at each place,
 * decodes it and copies it in. Coming back, sheet_to_tiles visits the same places with the same
 * mapping and encodes each tile, so a change to layout_tile_at moves both directions together. The
 * functions share only constants, no mutable state.
 */
#include "gfx/tiles.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <string>

namespace vark {

// Tile size, largest index and plane count are all derived from this value, so a new format has to
// be added here first. Mode 7 shares the 8 of 8bpp but not its byte arrangement, which is why the
// codec functions test for it separately.
unsigned bits_per_pixel(tile_format format) {
  switch (format) {
    case tile_format::bpp1: return 1;
    case tile_format::bpp2: return 2;
    case tile_format::bpp4: return 4;
    case tile_format::bpp8:
    case tile_format::mode7: return 8;
  }
  return 8;
}

// For 4bpp: 64 pixels * 4 bits / 8 = 32 bytes.
std::size_t bytes_per_tile(tile_format format) {
  return tile_pixels * bits_per_pixel(format) / 8;
}

unsigned max_index(tile_format format) {
  return (1u << bits_per_pixel(format)) - 1;
}

const char* tile_format_name(tile_format format) {
  switch (format) {
    case tile_format::bpp1: return "1bpp";
    case tile_format::bpp2: return "2bpp";
    case tile_format::bpp4: return "4bpp";
    case tile_format::bpp8: return "8bpp";
    case tile_format::mode7: return "mode7";
  }
  return "?";
}

// Matching is exact and case-sensitive. "8" means the planar 8bpp format; mode 7 needs "m7" or
// "mode7". A format left out of the table can't be read even if tile_format_name knows it.
std::optional<tile_format> parse_tile_format(std::string_view text) {
  static constexpr struct {
    std::string_view short_name;
    tile_format format;
  } names[] = {{"1", tile_format::bpp1}, {"2", tile_format::bpp2}, {"4", tile_format::bpp4},
               {"8", tile_format::bpp8}, {"m7", tile_format::mode7}};
  for (const auto& name : names)
    if (text == name.short_name || text == tile_format_name(name.format)) return name.format;
  return std::nullopt;
}

const char* tile_layout_name(tile_layout layout) {
  switch (layout) {
    case tile_layout::tiles8x8: return "8x8";
    case tile_layout::tiles8x16: return "8x16";
    case tile_layout::tiles16x16: return "16x16";
    case tile_layout::tiles8x16_linear: return "8x16-linear";
    case tile_layout::tiles16x16_linear: return "16x16-linear";
  }
  return "?";
}

namespace {

// Both the parser and the list of names in messages walk this array, so a layout missing here is
// neither accepted nor offered. Its order is the order shown to the user.
constexpr tile_layout all_layouts[] = {tile_layout::tiles8x8, tile_layout::tiles8x16,
                                       tile_layout::tiles16x16, tile_layout::tiles8x16_linear,
                                       tile_layout::tiles16x16_linear};

}  // namespace

std::optional<tile_layout> parse_tile_layout(std::string_view text) {
  for (tile_layout layout : all_layouts)
    if (text == tile_layout_name(layout)) return layout;
  return std::nullopt;
}

std::string tile_layout_names() {
  std::string out;
  constexpr std::size_t count = std::size(all_layouts);
  for (std::size_t i = 0; i < count; ++i)
    out += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(tile_layout_name(all_layouts[i]));
  return out;
}

unsigned layout_columns(tile_layout layout) {
  return layout == tile_layout::tiles16x16 || layout == tile_layout::tiles16x16_linear ? 2 : 1;
}

unsigned layout_rows(tile_layout layout) {
  return layout == tile_layout::tiles8x8 ? 1 : 2;
}

namespace {

// Tiles a VRAM row holds.
constexpr std::uint64_t vram_row_tiles = 16;

bool is_linear(tile_layout layout) {
  return layout == tile_layout::tiles8x16_linear || layout == tile_layout::tiles16x16_linear;
}

}  // namespace

// Works in two steps: find the object's number counting across the picture, then turn that number
// into a tile number. width_tiles must be a nonzero multiple of layout_columns(layout), or the
// object count per picture row is wrong.
std::uint64_t layout_tile_at(tile_layout layout, std::uint32_t width_tiles, std::uint64_t column,
                             std::uint64_t row) {
  const unsigned across = layout_columns(layout), down = layout_rows(layout);
  const std::uint64_t object = row / down * (width_tiles / across) + column / across;
  // Linear objects are stored whole, so the object number is scaled by its tile count. In
  // 16x16-linear, 8 tiles wide, column 3, row 5 is object 2 * 4 + 1 = 9, its bottom right tile: 9
  // * 4 + 1 * 2 + 1 = 39.
  if (is_linear(layout)) return object * across * down + row % down * across + column % across;
  const std::uint64_t per_vram_row = vram_row_tiles / across;
  // The same place in plain 16x16, with 8 objects to a VRAM row: object 9 is the second of the
  // second group, so 9 / 8 * 32 + 1 * 2 + 1 + 16 = 51.
  return object / per_vram_row * vram_row_tiles * down + object % per_vram_row * across +
         column % across + vram_row_tiles * (row % down);
}

// Counts the objects touched by the block, then rounds up to full picture rows. A width_tiles
// below layout_columns(layout) would divide by zero; tiles_to_sheet refuses such widths before
// calling.
std::uint64_t layout_sheet_rows(tile_layout layout, std::uint32_t width_tiles, std::uint64_t tiles) {
  const unsigned across = layout_columns(layout), down = layout_rows(layout);
  const std::uint64_t per_vram_row = vram_row_tiles / across;
  const std::uint64_t group = vram_row_tiles * down;  // tiles of one row of objects in VRAM
  const std::uint64_t rest = tiles % group;
  // Once the leftover tiles fill the top VRAM row of a group, every object in that group has its
  // top tiles and must be shown. In 16x16, 20 tiles give 8 objects, while 5 tiles give (5 + 1) / 2
  // = 3; at 8 tiles a row these take 4 and 2 picture rows.
  const std::uint64_t objects =
      is_linear(layout) ? (tiles + across * down - 1) / (across * down)
                        : tiles / group * per_vram_row +
                              (rest >= vram_row_tiles ? per_vram_row : (rest + across - 1) / across);
  const std::uint64_t per_row = width_tiles / across;
  return (objects + per_row - 1) / per_row * down;
}

namespace {

// Byte of plane `plane`, row `row`, within a planar tile.
std::size_t plane_offset(unsigned planes, unsigned plane, unsigned row) {
  if (planes == 1) return row;
  // Planes go in pairs of 16 bytes, two bytes to a row. Plane 3 of row 5 is at 16 + 10 + 1 = 27.
  return 16 * (plane / 2) + 2 * row + plane % 2;
}

}  // namespace

void decode_tile(tile_format format, const std::uint8_t* tile, std::uint8_t* pixels) {
  if (format == tile_format::mode7) {
    std::copy(tile, tile + tile_pixels, pixels);
    return;
  }
  const unsigned planes = bits_per_pixel(format);
  // The loop below only ORs bits in, so anything left in the caller's buffer would leak into the
  // indices.
  std::fill(pixels, pixels + tile_pixels, 0);
  for (unsigned row = 0; row < tile_side; ++row)
    for (unsigned plane = 0; plane < planes; ++plane) {
      const std::uint8_t bits = tile[plane_offset(planes, plane, row)];
      // Each plane supplies one bit of the index: a leftmost pixel set in planes 0 and 2 alone
      // becomes 1 + 4 = 5.
      for (unsigned x = 0; x < tile_side; ++x)
        pixels[row * tile_side + x] |= ((bits >> (7 - x)) & 1u) << plane;
    }
}

void encode_tile(tile_format format, const std::uint8_t* pixels, std::uint8_t* tile) {
  if (format == tile_format::mode7) {
    std::copy(pixels, pixels + tile_pixels, tile);
    return;
  }
  const unsigned planes = bits_per_pixel(format);
  for (unsigned row = 0; row < tile_side; ++row)
    for (unsigned plane = 0; plane < planes; ++plane) {
      std::uint8_t bits = 0;
      for (unsigned x = 0; x < tile_side; ++x) {
        // Bits above the format's planes are never stored, so with asserts disabled a too-large
        // index would be silently cut down. sheet_to_tiles checks the range before it encodes.
        assert(pixels[row * tile_side + x] <= max_index(format));
        bits |= ((pixels[row * tile_side + x] >> plane) & 1u) << (7 - x);
      }
      tile[plane_offset(planes, plane, row)] = bits;
    }
}

namespace {

// Copies one tile's 64 indices into the sheet at tile column `column`, row `row`.
void put_tile(pixel_sheet& sheet, std::uint64_t column, std::uint64_t row, const std::uint8_t* pixels) {
  // No bounds are checked: the sheet's pixels must already be allocated at full size.
  for (unsigned y = 0; y < tile_side; ++y)
    std::copy(pixels + y * tile_side, pixels + (y + 1) * tile_side,
              sheet.pixels.begin() + (row * tile_side + y) * sheet.width + column * tile_side);
}

void get_tile(const pixel_sheet& sheet, std::uint64_t column, std::uint64_t row, std::uint8_t* pixels) {
  for (unsigned y = 0; y < tile_side; ++y) {
    const auto from = sheet.pixels.begin() + (row * tile_side + y) * sheet.width + column * tile_side;
    std::copy(from, from + tile_side, pixels + y * tile_side);
  }
}

}  // namespace

result<tile_sheet> tiles_to_sheet(const std::uint8_t* data, std::size_t size, tile_format format,
                                  std::uint32_t width_tiles, std::uint8_t pad_index,
                                  tile_layout layout) {
  if (size == 0) return failure<tile_sheet>("the block is empty: there are no tiles to draw");
  if (width_tiles == 0 || width_tiles > max_width_tiles)
    return failure<tile_sheet>("a row must hold 1 to " + std::to_string(max_width_tiles) +
                               " tiles, not " + std::to_string(width_tiles));
  // Must come before layout_sheet_rows and layout_tile_at, which both divide the width by the
  // object's columns.
  if (width_tiles % layout_columns(layout) != 0)
    return failure<tile_sheet>(std::string("a row of ") + tile_layout_name(layout) +
                               " objects holds an even number of tiles, not " +
                               std::to_string(width_tiles));
  if (pad_index > max_index(format))
    return failure<tile_sheet>("padding index " + std::to_string(pad_index) + " is above " +
                               std::to_string(max_index(format)) + ", the largest in " +
                               tile_format_name(format) + " tiles");
  const std::size_t tile_bytes = bytes_per_tile(format);
  tile_sheet out;
  out.whole_tiles = size / tile_bytes;
  out.remainder = static_cast<std::uint32_t>(size % tile_bytes);
  // A partial tile takes a place of its own: 70 bytes of 4bpp are 2 whole tiles and 6 bytes over,
  // so 3 tiles.
  const std::uint64_t tiles = out.whole_tiles + (out.remainder ? 1 : 0);
  const std::uint64_t rows = layout_sheet_rows(layout, width_tiles, tiles);
  if (rows * width_tiles * tile_pixels > max_sheet_pixels)
    return failure<tile_sheet>(std::to_string(tiles) + " tiles " + std::to_string(width_tiles) +
                               " to a row make a picture over the limit of " +
                               std::to_string(max_sheet_pixels) + " pixels");
  out.padding_tiles = rows * width_tiles - tiles;
  out.sheet.width = static_cast<std::uint32_t>(width_tiles * tile_side);
  out.sheet.height = static_cast<std::uint32_t>(rows * tile_side);
  // Filling everything with the pad index first lets the loop simply skip places past the block.
  out.sheet.pixels.assign(std::size_t{out.sheet.width} * out.sheet.height, pad_index);

  std::uint8_t pixels[tile_pixels];
  // Large enough for the biggest tile, 64 bytes. Just one place shows the partial tile, so the
  // zeros are still intact when it is copied in.
  std::uint8_t partial[64] = {};
  for (std::uint64_t row = 0; row < rows; ++row)
    for (std::uint64_t column = 0; column < width_tiles; ++column) {
      const std::uint64_t t = layout_tile_at(layout, width_tiles, column, row);
      if (t >= tiles) continue;
      const std::uint8_t* tile = data + t * tile_bytes;
      // Reached only when there is a remainder; otherwise whole_tiles equals tiles and the check
      // above has already skipped it. Decoding straight from the block would read past its end.
      if (t == out.whole_tiles) {  // the partial tile: its missing bytes read as 0
        std::copy(tile, data + size, partial);
        tile = partial;
      }
      decode_tile(format, tile, pixels);
      put_tile(out.sheet, column, row, pixels);
    }
  return success(std::move(out));
}

namespace {

std::string position(std::size_t x, std::size_t y) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

}  // namespace

namespace {

// Why the sheet is not a whole number of the layout's objects, or nothing.
std::string object_problem(const pixel_sheet& sheet, tile_layout layout) {
  // Width is tested before height, and the first failure is the one reported. A side of 0 fails
  // too. A picture 24 pixels wide suits 8x16 (step 8) but not 16x16 (step 16).
  const std::uint32_t sides[2] = {sheet.width, sheet.height};
  const unsigned tiles[2] = {layout_columns(layout), layout_rows(layout)};
  for (int d = 0; d < 2; ++d) {
    const std::uint32_t step = static_cast<std::uint32_t>(tile_side * tiles[d]);
    if (sides[d] != 0 && sides[d] % step == 0) continue;
    const std::string dimension = d == 0 ? " pixels wide" : " pixels high";
    if (layout == tile_layout::tiles8x8)
      return "the picture is " + std::to_string(sides[d]) + dimension +
             ", not a whole number of 8-pixel tiles";
    return "the picture is " + std::to_string(sides[d]) + dimension + ", not a whole number of " +
           tile_layout_name(layout) + " objects (" + std::to_string(step) + " pixels)";
  }
  return {};
}

}  // namespace

result<std::vector<std::uint8_t>> sheet_to_tiles(const pixel_sheet& sheet, tile_format format,
                                                 tile_layout layout) {
  using bytes = std::vector<std::uint8_t>;
  // Has to run first: with a zero side, the position arithmetic and the columns - 1 and rows - 1
  // below would break.
  if (std::string problem = object_problem(sheet, layout); !problem.empty())
    return failure<bytes>(std::move(problem));
  assert(sheet.pixels.size() == std::size_t{sheet.width} * sheet.height);
  const unsigned largest = max_index(format);
  for (std::size_t i = 0; i < sheet.pixels.size(); ++i)
    if (sheet.pixels[i] > largest)
      return failure<bytes>("pixel " + position(i % sheet.width, i / sheet.width) + " holds index " +
                            std::to_string(sheet.pixels[i]) + ", above " + std::to_string(largest) +
                            ", the largest in " + tile_format_name(format) + " tiles");

  const std::uint32_t columns = sheet.width / tile_side;
  const std::size_t rows = sheet.height / tile_side;
  const std::size_t tile_bytes = bytes_per_tile(format);
  // The bottom right place holds the highest tile number shown. In 16x16, a sheet of 8 by 2 tiles
  // ends at tile 23, giving 24 tiles although only 16 are visible.
  const std::uint64_t count = layout_tile_at(layout, columns, columns - 1, rows - 1) + 1;
  // The vector starts as zeros, which is what unshown tiles keep (8 to 15 in that case). Padding
  // tiles are included, so the result can be longer than the block the sheet was made from.
  bytes out(static_cast<std::size_t>(count) * tile_bytes);
  std::uint8_t pixels[tile_pixels];
  for (std::size_t row = 0; row < rows; ++row)
    for (std::uint32_t column = 0; column < columns; ++column) {
      get_tile(sheet, column, row, pixels);
      const std::uint64_t t = layout_tile_at(layout, columns, column, row);
      encode_tile(format, pixels, out.data() + t * tile_bytes);
    }
  return success(std::move(out));
}

}  // namespace vark
