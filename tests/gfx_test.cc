// The graphics engine: tile layouts, palettes, the PNG module and the
// tile picture round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gfx/palette.h"
#include "gfx/png.h"
#include "gfx/tile_png.h"
#include "gfx/tiles.h"
#include "tests/data_gen.h"
#include "tests/gfx_png_builder.h"

namespace {

using gfx_test::bytes;
using vark::tile_format;

// The formats that the loops over formats run through. bpp8 and mode7 agree in depth and tile size
// but arrange their bytes differently, so both are needed.
constexpr tile_format all_formats[] = {tile_format::bpp1, tile_format::bpp2, tile_format::bpp4,
                                       tile_format::bpp8, tile_format::mode7};

// Suits planar tiles, where a pair of bytes is one row of two bit planes: eight copies of a pair
// make eight equal rows.
bytes repeat(const bytes& unit, std::size_t times) {
  bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// 64 indices from 8 rows of hex digits.
bytes pixels_of(const std::vector<std::string>& rows) {
  bytes out;
  // Base 16 gives one index a character, 0 to 15, and std::stoi throws on anything that is not a
  // hex digit. Larger indices are built with pixels_by instead.
  for (const std::string& row : rows)
    for (char c : row) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(1, c), nullptr, 16)));
  return out;
}

// Builds the 64 indices of a tile from a function of column and row. Rows are the outer loop, the
// same order in which decode_tile fills its output. Results are cut to 8 bits.
template <typename F>
bytes pixels_by(F index_at) {
  bytes out;
  for (unsigned y = 0; y < 8; ++y)
    for (unsigned x = 0; x < 8; ++x) out.push_back(static_cast<std::uint8_t>(index_at(x, y)));
  return out;
}

// ---------------------------------------------------------------- tiles

struct tile_fixture {
  const char* name;
  tile_format format;
  // The encoded bytes and the 64 indices below them describe the same tile, each written down
  // independently of the codec, so that decoding and encoding can be checked separately.
  bytes tile;
  bytes pixels;
};

// Pairs of tile bytes and pixels worked out by hand. In the planar formats the leftmost pixel is
// the high bit of a byte, so 0x55 is bit 0 of x, 0x33 is bit 1 and 0x0f is bit 2.
std::vector<tile_fixture> tile_fixtures() {
  bytes mode7(64);
  // Gives 3, 7, 11 and so on up to 255: 64 different values, so any two swapped pixels would be
  // noticed.
  for (unsigned i = 0; i < 64; ++i) mode7[i] = static_cast<std::uint8_t>(i * 4 + 3);
  bytes bpp8;
  // Each row has one byte for each plane of the pair. Row 3 is 0xff, 0xff, which puts 3 into the
  // low bits of its eight pixels.
  for (unsigned r = 0; r < 8; ++r)  // planes 0/1: bits 0 and 1 of y
    bpp8.insert(bpp8.end(), {std::uint8_t(r & 1 ? 0xff : 0), std::uint8_t(r & 2 ? 0xff : 0)});
  for (unsigned r = 0; r < 8; ++r)  // planes 2/3: bit 2 of y, 0
    bpp8.insert(bpp8.end(), {std::uint8_t(r & 4 ? 0xff : 0), 0x00});
  // The upper planes count columns. Pixel (5, 3) has planes 5 and 7 set from x and planes 0 and 1
  // from y: 128 + 32 + 2 + 1 = 163, which is 5 * 32 + 3.
  bpp8 = concat({bpp8, repeat({0x00, 0x55}, 8), repeat({0x33, 0x0f}, 8)});  // planes 4-7: x << 5

  // In a 4bpp tile, 16 bytes of planes 0 and 1 come first, then 16 bytes of planes 2 and 3. In the
  // tile with every index, plane 3 is 0xff on odd rows, so these hold 8 to 15 and the even rows 0
  // to 7.
  return {
      {"1bpp glyph", tile_format::bpp1, {0x18, 0x24, 0x42, 0x7e, 0x42, 0x42, 0x42, 0x00},
       pixels_of({"00011000", "00100100", "01000010", "01111110", "01000010", "01000010",
                  "01000010", "00000000"})},
      {"2bpp columns", tile_format::bpp2, repeat({0x55, 0x33}, 8),
       pixels_by([](unsigned x, unsigned) { return x % 4; })},
      {"2bpp rows", tile_format::bpp2,
       repeat({0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0xff, 0xff}, 2),
       pixels_by([](unsigned, unsigned y) { return y % 4; })},
      {"2bpp glyph", tile_format::bpp2,
       {0x3c, 0x00, 0x42, 0x7e, 0xff, 0x7e, 0xff, 0x7e, 0xff, 0x7e, 0xff, 0x7e, 0x81, 0x00, 0x00, 0x00},
       pixels_of({"00111100", "03222230", "13333331", "13333331", "13333331", "13333331",
                  "10000001", "00000000"})},
      {"4bpp every index", tile_format::bpp4,
       concat({repeat({0x55, 0x33}, 8), repeat({0x0f, 0x00, 0x0f, 0xff}, 4)}),
       pixels_by([](unsigned x, unsigned y) { return x + 8 * (y % 2); })},
      {"4bpp upper planes only", tile_format::bpp4,
       concat({repeat({0x00}, 16), repeat({0x80, 0x01}, 8)}),
       pixels_of({"40000008", "40000008", "40000008", "40000008", "40000008", "40000008",
                  "40000008", "40000008"})},
      {"8bpp", tile_format::bpp8, bpp8, pixels_by([](unsigned x, unsigned y) { return x * 32 + y; })},
      {"mode 7 row by row", tile_format::mode7, mode7,
       pixels_by([](unsigned x, unsigned y) { return (y * 8 + x) * 4 + 3; })},
  };
}

// Checks each direction against the fixtures. A round trip alone would pass if encoder and decoder
// shared the same mistake in plane or bit order.
TEST(TileCodec, HandMadeTilesDecodeToTheirPixels) {
  for (const tile_fixture& f : tile_fixtures()) {
    // Asserted first because the codec gets bare pointers: a fixture of the wrong size would be
    // read or written past its end.
    ASSERT_EQ(f.tile.size(), vark::bytes_per_tile(f.format)) << f.name;
    bytes pixels(64);
    vark::decode_tile(f.format, f.tile.data(), pixels.data());
    EXPECT_EQ(pixels, f.pixels) << f.name;
    bytes tile(f.tile.size());
    vark::encode_tile(f.format, f.pixels.data(), tile.data());
    EXPECT_EQ(tile, f.tile) << f.name;
  }
}

// Goes from tile bytes to pixels and back with random tiles, 50 for each format. No bit of a tile
// may be lost, whatever the bytes are.
TEST(TileCodec, EncodeInvertsDecodeForEveryByte) {
  for (tile_format format : all_formats) {
    const std::size_t size = vark::bytes_per_tile(format);
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
      const bytes tile = vark_test::random_bytes(size, seed);
      bytes pixels(64), again(size);
      vark::decode_tile(format, tile.data(), pixels.data());
      // Decoded indices have to stay within the format, at most 3 for 2bpp, since palettes and the
      // encoder rely on that range.
      EXPECT_LE(*std::max_element(pixels.begin(), pixels.end()), vark::max_index(format));
      vark::encode_tile(format, pixels.data(), again.data());
      ASSERT_EQ(again, tile) << vark::tile_format_name(format) << " seed " << seed;
    }
  }
}

// The names are written into tile records and shown in messages, so they are pinned as exact
// strings. Both the long and the short spelling must parse to the same format.
TEST(TileCodec, FormatNamesAndSizes) {
  const struct {
    tile_format format;
    unsigned bits;
    std::size_t bytes;
    const char* name;
    const char* short_name;
  } cases[] = {{tile_format::bpp1, 1, 8, "1bpp", "1"},   {tile_format::bpp2, 2, 16, "2bpp", "2"},
               {tile_format::bpp4, 4, 32, "4bpp", "4"},  {tile_format::bpp8, 8, 64, "8bpp", "8"},
               {tile_format::mode7, 8, 64, "mode7", "m7"}};
  for (const auto& c : cases) {
    EXPECT_EQ(vark::bits_per_pixel(c.format), c.bits);
    EXPECT_EQ(vark::bytes_per_tile(c.format), c.bytes);
    // The largest index has all its bits set: 4 bits give 16 - 1 = 15.
    EXPECT_EQ(vark::max_index(c.format), (1u << c.bits) - 1);
    EXPECT_STREQ(vark::tile_format_name(c.format), c.name);
    EXPECT_EQ(vark::parse_tile_format(c.name), c.format);
    EXPECT_EQ(vark::parse_tile_format(c.short_name), c.format);
  }
  // Parsing is exact: upper case, a leading space, an inner space and the empty string are each
  // refused rather than tidied up.
  for (const char* bad : {"", "3", "16", "m8", "4BPP", " 4", "mode 7"})
    EXPECT_FALSE(vark::parse_tile_format(bad)) << bad;
}

// ---------------------------------------------------------------- sheets

// Index of pixel (x, y) of a sheet.
unsigned at(const vark::pixel_sheet& sheet, unsigned x, unsigned y) {
  // Returns unsigned rather than the stored byte, so that a failed comparison prints a number and
  // not a character. There is no range check; callers stay inside the sheet.
  return sheet.pixels[std::size_t{y} * sheet.width + x];
}

TEST(TileSheet, TilesRunLeftToRightThenDownAndPadTheLastRow) {
  // Mode 7 tile t is 64 bytes of t + 1: each pixel names its tile.
  bytes data;
  // In mode 7 a byte is a pixel, so a tile filled with one value becomes a square of that index.
  for (unsigned t = 0; t < 5; ++t) data.insert(data.end(), 64, static_cast<std::uint8_t>(t + 1));
  // Five tiles at 3 a row need two rows, so the sheet is 24 x 16 pixels and the sixth cell is
  // padding of index 200.
  const auto sheet = vark::tiles_to_sheet(data.data(), data.size(), tile_format::mode7, 3, 200);
  ASSERT_TRUE(sheet.ok()) << sheet.error;
  EXPECT_EQ(sheet.value.sheet.width, 24u);
  EXPECT_EQ(sheet.value.sheet.height, 16u);
  EXPECT_EQ(sheet.value.whole_tiles, 5u);
  EXPECT_EQ(sheet.value.remainder, 0u);
  EXPECT_EQ(sheet.value.padding_tiles, 1u);
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 24; ++x) {
      // The expected layout, computed separately: pixel (17, 9) lies in cell 1 * 3 + 2 = 5, one
      // past the last tile, and must hold 200.
      const unsigned tile = y / 8 * 3 + x / 8;
      ASSERT_EQ(at(sheet.value.sheet, x, y), tile < 5 ? tile + 1 : 200) << x << "," << y;
    }
}

TEST(TileSheet, APartialTileReadsItsMissingBytesAsZero) {
  // 2bpp: 16 bytes a tile; 20 bytes are a whole tile and rows 0-1 of another.
  bytes data = repeat({0x55, 0x33}, 8);
  // Two rows of the second tile: 0xff, 0xff sets both planes, which is index 3, and 0xff, 0x00
  // sets the low plane only, which is index 1.
  data.insert(data.end(), {0xff, 0xff, 0xff, 0x00});
  const auto sheet = vark::tiles_to_sheet(data.data(), data.size(), tile_format::bpp2, 2, 1);
  ASSERT_TRUE(sheet.ok()) << sheet.error;
  EXPECT_EQ(sheet.value.whole_tiles, 1u);
  // A partial tile is counted by its bytes here, and neither as a whole tile nor as padding. It
  // still takes a cell, so two tiles a row leave nothing to pad.
  EXPECT_EQ(sheet.value.remainder, 4u);
  EXPECT_EQ(sheet.value.padding_tiles, 0u);
  ASSERT_EQ(sheet.value.sheet.width, 16u);
  for (unsigned x = 8; x < 16; ++x) {
    EXPECT_EQ(at(sheet.value.sheet, x, 0), 3u);
    EXPECT_EQ(at(sheet.value.sheet, x, 1), 1u);
    // The missing rows read as 0 and not as the padding index 1. The difference matters, because
    // padding is a matter of the picture while these rows belong to a tile of the block.
    for (unsigned y = 2; y < 8; ++y) EXPECT_EQ(at(sheet.value.sheet, x, y), 0u) << x << "," << y;
  }
}

// Each case breaks one precondition of tiles_to_sheet: there is data, the width is 1 to 512 tiles,
// and the padding index fits the format. The messages must carry the offending number.
TEST(TileSheet, RefusesWhatCannotBeLaidOut) {
  const bytes data(64, 0);
  const struct {
    const char* name;
    std::size_t size;
    tile_format format;
    std::uint32_t width;
    std::uint8_t pad;
    const char* message;
  } cases[] = {
      {"empty", 0, tile_format::bpp4, 16, 0, "empty"},
      {"no width", 64, tile_format::bpp4, 0, 0, "1 to 512 tiles, not 0"},
      {"too wide", 64, tile_format::bpp4, 513, 0, "not 513"},
      {"pad above 2bpp", 64, tile_format::bpp2, 16, 4, "padding index 4 is above 3"},
      {"pad above 1bpp", 64, tile_format::bpp1, 16, 2, "padding index 2 is above 1"},
  };
  for (const auto& c : cases) {
    // The buffer always has 64 bytes; the size passed in is the one from the table, so the empty
    // case still has a valid pointer.
    const auto sheet = vark::tiles_to_sheet(data.data(), c.size, c.format, c.width, c.pad);
    ASSERT_FALSE(sheet.ok()) << c.name;
    EXPECT_NE(sheet.error.find(c.message), std::string::npos) << c.name << ": " << sheet.error;
  }
  // 1bpp at 8 bytes a tile: 2 MiB are 262,144 tiles, 16 Mi pixels, the most.
  const bytes huge((std::size_t{2} << 20) + 1, 0);
  // The one extra byte starts tile 262,145. At 16 tiles a row this needs another row of the sheet
  // and so goes past the limit on pixels.
  const auto too_big = vark::tiles_to_sheet(huge.data(), huge.size(), tile_format::bpp1, 16, 0);
  ASSERT_FALSE(too_big.ok());
  EXPECT_NE(too_big.error.find("over the limit"), std::string::npos) << too_big.error;
}

// The opposite direction, from a sheet to tile bytes. Sizes must be whole tiles and indices must
// fit the format, and the first bad pixel is named by its position.
TEST(TileSheet, SheetToTilesRefusesPartTilesAndIndicesOutOfRangeByPosition) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    tile_format format;
    unsigned bad_x, bad_y, bad_index;
    const char* message;
  } cases[] = {
      {"narrow", 12, 8, tile_format::bpp4, 0, 0, 0, "12 pixels wide, not a whole number"},
      {"short", 8, 20, tile_format::bpp4, 0, 0, 0, "20 pixels high, not a whole number"},
      {"1bpp", 16, 8, tile_format::bpp1, 9, 3, 2, "pixel (9, 3) holds index 2, above 1, the largest in 1bpp"},
      {"2bpp", 8, 16, tile_format::bpp2, 6, 15, 4, "pixel (6, 15) holds index 4, above 3"},
      {"4bpp", 24, 8, tile_format::bpp4, 23, 0, 16, "pixel (23, 0) holds index 16, above 15"},
  };
  for (const auto& c : cases) {
    vark::pixel_sheet sheet{c.width, c.height, bytes(std::size_t{c.width} * c.height, 0)};
    // In the two size cases bad_index is 0, so this writes a zero over a zero and leaves just the
    // size wrong.
    sheet.pixels[c.bad_y * c.width + c.bad_x] = static_cast<std::uint8_t>(c.bad_index);
    // A second bad pixel in the last place, one index higher. The message must name the earlier
    // one, which fixes the search to row order from the top left.
    if (c.bad_index) sheet.pixels.back() = static_cast<std::uint8_t>(c.bad_index + 1);  // later, not named
    const auto tiles = vark::sheet_to_tiles(sheet, c.format);
    ASSERT_FALSE(tiles.ok()) << c.name;
    EXPECT_NE(tiles.error.find(c.message), std::string::npos) << c.name << ": " << tiles.error;
  }
}

TEST(TileLayout, ObjectsTakeTheirTilesFromVramRowsOfSixteen) {
  using vark::tile_layout;
  // Each line asks which tile of the block is drawn in a cell. Width, column and row count 8 x 8
  // tiles, not objects, and the answer counts tiles from the start of the block.
  const struct {
    tile_layout layout;
    std::uint32_t width;
    unsigned column, row;
    std::uint64_t tile;
  } cases[] = {
      {tile_layout::tiles8x8, 5, 4, 1, 9},
      // 16x16, two objects a row: 0 1 | 2 3 over 16 17 | 18 19.
      {tile_layout::tiles16x16, 4, 0, 0, 0}, {tile_layout::tiles16x16, 4, 1, 0, 1},
      {tile_layout::tiles16x16, 4, 0, 1, 16}, {tile_layout::tiles16x16, 4, 1, 1, 17},
      {tile_layout::tiles16x16, 4, 2, 0, 2}, {tile_layout::tiles16x16, 4, 3, 1, 19},
      {tile_layout::tiles16x16, 4, 0, 2, 4},    // the third object
      {tile_layout::tiles16x16, 4, 0, 8, 32},   // the ninth: the next unused VRAM row
      {tile_layout::tiles16x16, 32, 16, 0, 32}, // wider than VRAM: beside the first eight
      // 8x16: N over N + 16, the next object N + 1.
      {tile_layout::tiles8x16, 4, 0, 1, 16}, {tile_layout::tiles8x16, 4, 3, 1, 19},
      {tile_layout::tiles8x16, 4, 0, 2, 4}, {tile_layout::tiles8x16, 4, 0, 8, 32},
      // Linear: an object's tiles one after the other.
      {tile_layout::tiles8x16_linear, 16, 0, 1, 1}, {tile_layout::tiles8x16_linear, 16, 1, 0, 2},
      {tile_layout::tiles8x16_linear, 16, 0, 2, 32}, {tile_layout::tiles8x16_linear, 3, 2, 3, 11},
      {tile_layout::tiles16x16_linear, 4, 1, 0, 1}, {tile_layout::tiles16x16_linear, 4, 0, 1, 2},
      {tile_layout::tiles16x16_linear, 4, 3, 1, 7}, {tile_layout::tiles16x16_linear, 4, 0, 2, 8},
  };
  // With 4 tiles a row, cell (3, 1) in 16x16 is the lower right tile of object 1. That object
  // starts at tile 2, and 2 + 16 + 1 = 19.
  for (const auto& c : cases)
    EXPECT_EQ(vark::layout_tile_at(c.layout, c.width, c.column, c.row), c.tile)
        << vark::tile_layout_name(c.layout) << " width " << c.width << " at " << c.column << "," << c.row;

  // With 16 tiles a row, as VRAM is, every layout draws the same picture;
  // one of objects two tiles high may have a row of padding more.
  const bytes data = vark_test::random_bytes(32 * 70, 4);
  // 70 tiles at 16 a row fill five rows of tiles, so this sheet is 128 x 40 pixels, with index 9
  // in the ten cells left over.
  const auto plain = vark::tiles_to_sheet(data.data(), data.size(), tile_format::bpp4, 16, 9);
  // The linear layouts are left out, because they number the tiles of an object one after the
  // other and so draw a different picture.
  for (tile_layout layout : {tile_layout::tiles8x16, tile_layout::tiles16x16}) {
    const auto laid = vark::tiles_to_sheet(data.data(), data.size(), tile_format::bpp4, 16, 9, layout);
    ASSERT_TRUE(laid.ok()) << laid.error;
    bytes expected = plain.value.sheet.pixels;
    // Objects two tiles high need an even number of rows, six instead of five. The plain picture
    // is extended to 48 pixels with the padding index before the two are compared.
    expected.resize(128 * 48, 9);
    EXPECT_EQ(laid.value.sheet.pixels, expected) << vark::tile_layout_name(layout);
  }
  // Parsing a name and printing the result must give the same name, since a tile record stores the
  // layout by it.
  for (const char* name : {"8x8", "8x16", "16x16", "8x16-linear", "16x16-linear"})
    EXPECT_STREQ(vark::tile_layout_name(*vark::parse_tile_layout(name)), name);
  // As with formats, nothing is normalised: a capital X, swapped sizes and a half-finished suffix
  // are not layouts.
  for (const char* bad : {"", "16x8", "8X16", "32x32", "8x8-linear", "8x16-"})
    EXPECT_FALSE(vark::parse_tile_layout(bad)) << bad;
}

// ---------------------------------------------------------------- palettes

TEST(Palette, GreyRampRunsFromBlackToWhite) {
  // Four greys divide 255 into three steps of 85, which is 0x55.
  const vark::palette two = vark::grey_ramp(tile_format::bpp2);
  ASSERT_EQ(two.size(), 4u);
  EXPECT_EQ(two[1], (vark::rgb8{0x55, 0x55, 0x55}));
  EXPECT_EQ(two[2], (vark::rgb8{0xaa, 0xaa, 0xaa}));
  for (tile_format format : all_formats) {
    const vark::palette ramp = vark::grey_ramp(format);
    ASSERT_EQ(ramp.size(), vark::max_index(format) + 1u);
    EXPECT_EQ(ramp.front(), (vark::rgb8{0, 0, 0}));
    EXPECT_EQ(ramp.back(), (vark::rgb8{255, 255, 255}));
    // Strictly rising values mean that no two indices share a grey, so an RGB picture in ramp
    // colours can be mapped back to indices without doubt.
    for (std::size_t i = 1; i < ramp.size(); ++i) EXPECT_LT(ramp[i - 1].r, ramp[i].r);
  }
}

// Red is in the low five bits, then green, then blue. The 8-bit values repeat the top bits at the
// bottom: 16 becomes 128 + 4 = 132 and 31 becomes 248 + 7 = 255, so full intensity is reached.
TEST(Palette, Bgr555Channels) {
  const struct {
    std::uint16_t snes;
    vark::rgb8 rgb;
  } cases[] = {{0x0000, {0, 0, 0}},       {0x7fff, {255, 255, 255}}, {0x001f, {255, 0, 0}},
               {0x03e0, {0, 255, 0}},     {0x7c00, {0, 0, 255}},     {0x0001, {8, 0, 0}},
               {0x0010 << 5, {0, 132, 0}}};
  for (const auto& c : cases) {
    EXPECT_EQ(vark::bgr555_to_rgb8(c.snes), c.rgb) << c.snes;
    // The colour is 15 bits wide. A set top bit must not change the result, and converting back
    // gives the value without it.
    EXPECT_EQ(vark::bgr555_to_rgb8(c.snes | 0x8000), c.rgb) << "bit 15 is ignored";
    EXPECT_EQ(vark::rgb8_to_bgr555(c.rgb), c.snes);
  }
  // Runs through the 32,768 colours, so that reading a palette and writing it again cannot shift
  // any channel by a step.
  for (unsigned snes = 0; snes < 0x8000; ++snes)
    ASSERT_EQ(vark::rgb8_to_bgr555(vark::bgr555_to_rgb8(static_cast<std::uint16_t>(snes))), snes);
  // Scaled by 31 / 255, the channels are 0.49, 0.61 and 30.39 and round to 0, 1 and 30. Dropping
  // the low three bits would give 0, 0 and 31 instead.
  EXPECT_EQ(vark::rgb8_to_bgr555({4, 5, 250}), 30u << 10 | 1u << 5) << "nearest, not truncated";
}

TEST(Palette, ReadsBgr555LittleEndianAndWritesItBack) {
  // The low byte comes first, so 0x1f, 0x00 is 0x001f, pure red. The last colour has bit 15 set on
  // purpose.
  const bytes file = {0x1f, 0x00, 0xe0, 0x03, 0x00, 0x7c, 0xff, 0xff};
  const auto colours = vark::read_bgr555(file.data(), file.size());
  ASSERT_TRUE(colours.ok()) << colours.error;
  EXPECT_EQ(colours.value, (vark::palette{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}));
  // Equal to the input except for the last byte: 0xffff comes back as 0x7fff, because bit 15 is
  // not kept in the colours.
  EXPECT_EQ(vark::write_bgr555(colours.value), (bytes{0x1f, 0x00, 0xe0, 0x03, 0x00, 0x7c, 0xff, 0x7f}));
}

TEST(Palette, ReadsRgbTriples) {
  const bytes file = {1, 2, 3, 250, 251, 252};
  const auto colours = vark::read_rgb_triples(file.data(), file.size());
  ASSERT_TRUE(colours.ok()) << colours.error;
  // Triples are taken as 8-bit red, green and blue with no conversion, unlike the 5-bit channels
  // of the two-byte format.
  EXPECT_EQ(colours.value, (vark::palette{{1, 2, 3}, {250, 251, 252}}));
}

TEST(Palette, FileKindByNameThenSize) {
  using kind = vark::palette_file_kind;
  // A .pal extension in either case asks for RGB triples, and a size that does not fit is then an
  // error, not a reason to try another kind. Without it, 768 bytes are triples, and an even size
  // up to 512 bytes is BGR555.
  const struct {
    const char* name;
    std::size_t size;
    bool ok;
    kind expected;
    // Compared with the error only in the cases that fail; for those that succeed it is at most a
    // note on why.
    const char* message;
  } cases[] = {
      {"game.pal", 768, true, kind::rgb_triples, ""},
      {"GAME.PAL", 48, true, kind::rgb_triples, ""},
      {"dump.bin", 32, true, kind::bgr555, ""},
      {"cgram.bin", 512, true, kind::bgr555, ""},
      {"", 768, true, kind::rgb_triples, ""},
      {"", 48, true, kind::bgr555, "divisible by 2 and 3, and not named .pal: BGR555"},
      {"x.pal", 512, false, kind::rgb_triples, "not a multiple of 3"},
      {"x.pal", 771, false, kind::rgb_triples, "257 RGB colours"},
      {"dump.bin", 33, false, kind::bgr555, "neither BGR555"},
      {"dump.bin", 514, false, kind::bgr555, "neither BGR555"},
      {"dump.bin", 0, false, kind::bgr555, "empty"},
      {"pal", 30, true, kind::bgr555, "no .pal extension"},
  };
  for (const auto& c : cases) {
    // Filled with 0x11 so that the contents match no known file signature, which leaves the name
    // and the size to decide.
    const bytes file(c.size, 0x11);
    const auto read = vark::read_palette_file(file.data(), file.size(), c.name);
    ASSERT_EQ(read.ok(), c.ok) << c.name << " " << c.size << ": " << read.error;
    if (c.ok) {
      EXPECT_EQ(read.value.kind, c.expected) << c.name << " " << c.size;
      // The count follows from the kind chosen: 48 bytes are 24 BGR555 colours without the .pal
      // name, but 16 triples with it.
      EXPECT_EQ(read.value.colours.size(), c.size / (c.expected == kind::bgr555 ? 2 : 3));
    } else {
      EXPECT_NE(read.error.find(c.message), std::string::npos) << read.error;
    }
  }
}

bytes text_bytes(const std::string& text) {
  return bytes(text.begin(), text.end());
}

// Builds a RIFF palette from entries of four bytes, red, green, blue and one unused. The count is
// passed separately from the entries so that a test can make the two disagree.
bytes riff_palette(const std::vector<std::uint8_t>& rgbx, std::uint16_t count, bool extra_chunk) {
  // RIFF numbers are little-endian, the opposite of the PNG builder's put_u32, so this file needs
  // its own helper.
  auto u32 = [](bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  bytes body = text_bytes("PAL ");
  if (extra_chunk) {
    // An unknown chunk ahead of the colours: a reader has to step over it by its length, rounded
    // up to even. Taking 3 as it stands would put the next chunk header one byte early.
    body.insert(body.end(), {'f', 'a', 'k', 'e'});
    u32(body, 3);
    body.insert(body.end(), {1, 2, 3, 0});  // odd length: a pad byte follows
  }
  body.insert(body.end(), {'d', 'a', 't', 'a'});
  // The data chunk's length includes the four bytes of version and count in front of the entries.
  u32(body, static_cast<std::uint32_t>(4 + rgbx.size()));
  body.insert(body.end(), {0x00, 0x03, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)});
  body.insert(body.end(), rgbx.begin(), rgbx.end());
  bytes out = text_bytes("RIFF");
  // The outer size covers the form type and the chunks, but not the 8 bytes of "RIFF" and the size
  // itself.
  u32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// These two kinds are recognised by their contents, so the same bytes must give the same palette
// under a .pal name, another name and none.
TEST(Palette, ReadsJascAndRiffPalettesWhateverTheName) {
  const vark::palette expected = {{255, 0, 0}, {0, 128, 7}};
  const bytes jasc = text_bytes("JASC-PAL\r\n0100\r\n2\r\n255 0 0\r\n0 128 7\r\n");
  const bytes riff = riff_palette({255, 0, 0, 0, 0, 128, 7, 0}, 2, true);
  for (const char* name : {"x.pal", "x.bin", ""}) {
    const auto j = vark::read_palette_file(jasc.data(), jasc.size(), name);
    ASSERT_TRUE(j.ok()) << j.error;
    EXPECT_EQ(j.value.kind, vark::palette_file_kind::jasc);
    EXPECT_EQ(j.value.colours, expected);
    const auto r = vark::read_palette_file(riff.data(), riff.size(), name);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value.kind, vark::palette_file_kind::riff);
    EXPECT_EQ(r.value.colours, expected);
  }
  // A cut file may still pass as another kind, since any even size can be BGR555. What must not
  // happen is that it is accepted as a RIFF palette.
  for (std::size_t cut = 0; cut < riff.size(); ++cut)  // every cut is read or refused, never overrun
    EXPECT_FALSE(vark::read_palette_file(riff.data(), cut, "").ok() &&
                 vark::read_palette_file(riff.data(), cut, "").value.kind == vark::palette_file_kind::riff)
        << cut;
  // The results are dropped on purpose: the loop is there to have the parser stop at each possible
  // end of the text without reading past it.
  for (std::size_t cut = 0; cut < jasc.size(); ++cut) (void)vark::read_palette_file(jasc.data(), cut, "");
  // Line feeds alone are accepted as line ends too, as editors on Unix write them.
  const bytes unix_lines = text_bytes("JASC-PAL\n0100\n1\n1 2 3\n");
  EXPECT_TRUE(vark::read_palette_file(unix_lines.data(), unix_lines.size(), "").ok());

  // One fault for each case. In the RIFF count case the header promises 2 colours with one entry
  // present; in the last, the cut leaves the data chunk shorter than its length says.
  const struct {
    const char* name;
    bytes file;
    const char* message;
  } bad[] = {
      {"jasc version", text_bytes("JASC-PAL\r\n0200\r\n1\r\n1 2 3\r\n"), "version 0100"},
      {"jasc count", text_bytes("JASC-PAL\r\n0100\r\n300\r\n"), "count \"300\" is not 1 to 256"},
      {"jasc short", text_bytes("JASC-PAL\r\n0100\r\n2\r\n1 2 3\r\n4 5\r\n"), "colour 1 is not three numbers"},
      {"jasc channel", text_bytes("JASC-PAL\r\n0100\r\n1\r\n1 2 256\r\n"), "colour 0 is not three numbers"},
      {"riff count", riff_palette({1, 2, 3, 0}, 2, false), "count of 2 colours"},
      {"riff no data", [] { bytes f = riff_palette({1, 2, 3, 0}, 1, true); f.resize(f.size() - 3); return f; }(),
       "no whole data chunk"},
  };
  for (const auto& b : bad) {
    // The name ends in .pal, yet the errors are about JASC and RIFF: the contents are looked at
    // before the rule that .pal means triples.
    const auto read = vark::read_palette_file(b.file.data(), b.file.size(), "x.pal");
    ASSERT_FALSE(read.ok()) << b.name;
    EXPECT_NE(read.error.find(b.message), std::string::npos) << b.name << ": " << read.error;
  }
}

// ---------------------------------------------------------------- PNG writer

vark::png::indexed_picture random_picture(std::uint32_t width, std::uint32_t height,
                                          std::size_t colours, std::uint32_t seed) {
  vark::png::indexed_picture picture;
  picture.width = width;
  picture.height = height;
  // The palette size is passed as the bound of the indices, since write_indexed refuses a picture
  // with an index outside its palette.
  picture.indices = vark_test::random_bytes(std::size_t{width} * height, seed,
                                            static_cast<unsigned>(colours));
  // Red is the index, so the entries are distinct. Entry 2 is (2, 253, 14); other tests spell out
  // these values, so changing the formula breaks them.
  for (std::size_t i = 0; i < colours; ++i)
    picture.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i * 7), 255});
  return picture;
}

// The colours of --palette FILE: an indexed PNG's palette, else a palette
// file, each described and refused by name.
TEST(Palette, BytesOfAPictureOrAPaletteFile) {
  // Three colours need 2 bits an index, which could address four. The palette read back below must
  // still have three entries.
  const bytes picture = vark::png::write_indexed(random_picture(4, 2, 3, 1)).value;
  ASSERT_TRUE(vark::png::has_signature(picture.data(), picture.size()));
  // The signature is 8 bytes long, so 7 right bytes are not enough, and the check has to look at
  // the size before it compares.
  EXPECT_FALSE(vark::png::has_signature(picture.data(), 7));
  const auto from_picture = vark::read_palette_bytes(picture.data(), picture.size(), "x.png");
  ASSERT_TRUE(from_picture.ok()) << from_picture.error;
  // The description becomes part of later messages, so its wording and its singular and plural
  // forms are checked as well.
  EXPECT_EQ(from_picture.value.description, "3 colours of the picture x.png");
  EXPECT_EQ(from_picture.value.colours, (vark::palette{{0, 255, 0}, {1, 254, 7}, {2, 253, 14}}));

  const bytes jasc = text_bytes("JASC-PAL\r\n0100\r\n1\r\n1 2 3\r\n");
  const auto from_file = vark::read_palette_bytes(jasc.data(), jasc.size(), "x.pal");
  ASSERT_TRUE(from_file.ok()) << from_file.error;
  EXPECT_EQ(from_file.value.description, "1 colour of x.pal (JASC-PAL)");
  EXPECT_EQ(from_file.value.colours, (vark::palette{{1, 2, 3}}));

  // A valid RGB picture of one pixel: a filter byte of 0 and three samples. It is a PNG file but
  // has no palette to give.
  const bytes rgb = gfx_test::assemble(
      {{"IHDR", gfx_test::ihdr(1, 1, 8, 2)}, {"IDAT", gfx_test::deflate_all({0, 9, 9, 9})}, {"IEND", {}}});
  bytes cut = picture;
  // An IEND chunk has no data and takes 12 bytes: length, type and CRC. Without it the file still
  // has a good signature, so it must fail as a picture and not be tried as a palette file.
  cut.resize(cut.size() - 12);  // no IEND
  // Three bytes without a signature are treated as a palette file in spite of the .png name, hence
  // the different wording of the refusal.
  const bytes odd = {1, 2, 3};
  const struct {
    const bytes* file;
    const char* refusal;
  } refused[] = {
      {&rgb, "cannot take the palette of x.png: it is not an indexed picture, so it has none"},
      {&cut, "cannot take the palette of x.png: "},
      {&odd, "cannot read the palette x.png: "},
  };
  for (const auto& r : refused) {
    const auto read = vark::read_palette_bytes(r.file->data(), r.file->size(), "x.png");
    ASSERT_FALSE(read.ok()) << r.refusal;
    // Searching from position 0 tests for a prefix; the reason that follows may be worded freely.
    EXPECT_EQ(read.error.rfind(r.refusal, 0), 0u) << read.error;
  }
}

TEST(PngWriter, ReadsBackEveryDepthWidthAndFilter) {
  using vark::png::row_filter;
  // The depth is the smallest of 1, 2, 4 and 8 bits that can number the colours: 3 colours take 2
  // bits, 5 take 4, and 17 take 8. Each limit is tested from both sides.
  const struct {
    std::size_t colours;
    unsigned depth;
  } palettes[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
  const row_filter filters[] = {row_filter::none, row_filter::sub, row_filter::up,
                                row_filter::average, row_filter::paeth, row_filter::adaptive};
  std::uint32_t seed = 1;
  for (const auto& p : palettes)
    for (std::uint32_t width : {1u, 3u, 7u, 13u, 64u})
      for (row_filter filter : filters) {
        // A new seed for each of the 240 pictures. Five rows give the filters that look at the row
        // above something to work with.
        const auto picture = random_picture(width, 5, p.colours, ++seed);
        const auto file = vark::png::write_indexed(picture, {filter, 9});
        ASSERT_TRUE(file.ok()) << file.error;
        const auto read = vark::png::read(file.value.data(), file.value.size());
        ASSERT_TRUE(read.ok()) << read.error;
        EXPECT_EQ(read.value.bit_depth, p.depth) << p.colours;
        EXPECT_TRUE(read.value.indexed());
        // Indices are compared exactly. The message names colours, width and filter, as these
        // three are enough to find the failing combination.
        ASSERT_EQ(read.value.indices, picture.indices)
            << p.colours << " colours, width " << width << ", filter " << static_cast<int>(filter);
        EXPECT_EQ(read.value.palette, picture.palette);
      }
}

TEST(PngWriter, WritesTransparencyAndTexts) {
  auto picture = random_picture(8, 8, 4, 9);
  // Entries 0 and 2 are not opaque while 1 and 3 are, so the reader must keep each alpha with its
  // own entry.
  picture.palette[0].a = 0;
  picture.palette[2].a = 128;
  // One text has a line break and the other is empty. Both are valid, and an empty text must not
  // make the chunk disappear.
  picture.texts = {{"Comment", "line one\nline two"}, {"Title", ""}};
  const auto file = vark::png::write_indexed(picture);
  ASSERT_TRUE(file.ok()) << file.error;
  // The file's bytes as a string, just so that find can look for a chunk type in them.
  const std::string text(file.value.begin(), file.value.end());
  EXPECT_NE(text.find("tRNS"), std::string::npos);
  const auto read = vark::png::read(file.value.data(), file.value.size());
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.palette, picture.palette);
  ASSERT_EQ(read.value.texts.size(), 2u);
  EXPECT_EQ(read.value.texts[0].keyword, "Comment");
  EXPECT_EQ(read.value.texts[0].text, "line one\nline two");
  EXPECT_EQ(read.value.texts[1].keyword, "Title");

  // The same picture with an opaque palette: a tRNS chunk would say nothing here and must not be
  // written.
  const auto opaque = vark::png::write_indexed(random_picture(8, 8, 4, 9));
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(std::string(opaque.value.begin(), opaque.value.end()).find("tRNS"), std::string::npos);
}

// Each case takes a valid 8 x 8 picture of 4 colours and spoils one thing, so the message can have
// just one cause. The lambdas capture nothing, which lets them convert to plain function pointers.
TEST(PngWriter, RefusesBadPictures) {
  const struct {
    const char* name;
    void (*spoil)(vark::png::indexed_picture&);
    const char* message;
  } cases[] = {
      {"no pixels", [](auto& p) { p.width = 0; p.indices.clear(); }, "at least one pixel"},
      {"size mismatch", [](auto& p) { p.indices.pop_back(); }, "does not match"},
      {"no palette", [](auto& p) { p.palette.clear(); }, "1 to 256 colours, not 0"},
      {"index outside", [](auto& p) { p.indices[8 * 3 + 5] = 4; }, "pixel (5, 3) holds index 4, outside the palette of 4"},
      {"keyword", [](auto& p) { p.texts = {{" lead", "x"}}; }, "not a PNG text keyword"},
      {"long keyword", [](auto& p) { p.texts = {{std::string(80, 'k'), "x"}}; }, "not a PNG text keyword"},
      {"huge", [](auto& p) { p.width = p.height = 5000; }, "over the limit"},
  };
  for (const auto& c : cases) {
    // Built afresh for each case, so one spoiled field never carries over into the next. Index 8 *
    // 3 + 5 is pixel (5, 3), as the message must say.
    auto picture = random_picture(8, 8, 4, 3);
    c.spoil(picture);
    const auto file = vark::png::write_indexed(picture);
    ASSERT_FALSE(file.ok()) << c.name;
    // The huge case still has 64 indices for 25 million pixels. It must be refused for the limit,
    // so that check comes before the comparison of sizes.
    EXPECT_NE(file.error.find(c.message), std::string::npos) << c.name << ": " << file.error;
  }
}

// ---------------------------------------------------------------- PNG reader

struct colour_case {
  const char* name;
  // The colour type as the PNG header stores it: 0 grey, 2 RGB, 4 grey with alpha, 6 RGB with
  // alpha.
  std::uint8_t type;
  unsigned depth;
  unsigned channels;
};

// Samples for a picture of every colour type, and the 8-bit RGBA pixels
// they must read as.
std::vector<unsigned> samples_for(const colour_case& c, std::size_t pixels, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned> out(pixels * c.channels);
  // Covers the full range of the depth, so 0 and the largest value turn up as well. The
  // generator's sequence is fixed by the standard, so a seed gives the same picture on each
  // platform.
  for (auto& s : out) s = rng() % (1u << c.depth);
  return out;
}

// Computes the result apart from the module's code. `s` points at the first of the pixel's
// samples, and as many as the type has channels must follow.
vark::png::rgba8 expected_colour(const colour_case& c, const unsigned* s) {
  auto eight = [&](unsigned v) {
    // Rounds to the nearest instead of taking the high byte: 0x12ff is 4863, and (4863 * 255 +
    // 32767) / 65535 is 19, whereas its high byte is 18.
    if (c.depth == 16) return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
    // The divisor is 1, 3, 15 or 255 and divides 255 without remainder, so the smallest sample
    // maps to 0 and the largest to 255.
    return static_cast<std::uint8_t>(v * 255u / ((1u << c.depth) - 1));
  };
  switch (c.type) {
    case 0: return {eight(s[0]), eight(s[0]), eight(s[0]), 255};
    case 4: return {eight(s[0]), eight(s[0]), eight(s[0]), eight(s[1])};
    case 2: return {eight(s[0]), eight(s[1]), eight(s[2]), 255};
    default: return {eight(s[0]), eight(s[1]), eight(s[2]), eight(s[3])};
  }
}

TEST(PngReader, ReadsEveryColourTypeDepthAndFilter) {
  const colour_case cases[] = {
      {"grey 1", 0, 1, 1},  {"grey 2", 0, 2, 1},   {"grey 4", 0, 4, 1},
      {"grey 8", 0, 8, 1},  {"grey 16", 0, 16, 1}, {"grey+alpha 8", 4, 8, 2},
      {"grey+alpha 16", 4, 16, 2}, {"rgb 8", 2, 8, 3}, {"rgb 16", 2, 16, 3},
      {"rgba 8", 6, 8, 4},  {"rgba 16", 6, 16, 4},
  };
  // Eleven 1-bit pixels take two bytes with five bits unused. Six rows let the mixed list of
  // filters use each of the five at least once.
  const std::uint32_t width = 11, height = 6;
  std::uint32_t seed = 0;
  for (const auto& c : cases)
    for (unsigned filter = 0; filter <= 5; ++filter) {  // 5: a different filter each row
      const auto samples = samples_for(c, width * height, ++seed);
      const auto rows = gfx_test::pack_rows(samples, width * c.channels, c.depth);
      // filter_rows picks filters[y % size], so a single entry applies to all rows, while the list
      // of six gives each row its own.
      const std::vector<unsigned> filters = filter < 5 ? std::vector<unsigned>{filter}
                                                       : std::vector<unsigned>{0, 1, 2, 3, 4, 2};
      // The filters look back by one whole pixel in bytes, but by at least one byte: grey at 4
      // bits gives 0 and is raised to 1, RGBA at 16 bits gives 8.
      const std::size_t step = std::max(1u, c.channels * c.depth / 8);
      const bytes file = gfx_test::assemble(
          {{"IHDR", gfx_test::ihdr(width, height, static_cast<std::uint8_t>(c.depth), c.type)},
           {"IDAT", gfx_test::deflate_all(gfx_test::filter_rows(rows, step, filters))},
           {"IEND", {}}});
      const auto read = vark::png::read(file.data(), file.size());
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error;
      // Pictures without a palette come back in `colours`, one RGBA value a pixel; `indices` is
      // for palette pictures.
      EXPECT_FALSE(read.value.indexed());
      ASSERT_EQ(read.value.colours.size(), std::size_t{width} * height);
      for (std::size_t i = 0; i < read.value.colours.size(); ++i)
        ASSERT_EQ(read.value.colours[i], expected_colour(c, &samples[i * c.channels]))
            << c.name << " filter " << filter << " pixel " << i;
    }
}

TEST(PngReader, ReadsIndexedPicturesOfEveryDepth) {
  for (unsigned depth : {1u, 2u, 4u, 8u}) {
    const std::size_t colours = std::size_t{1} << depth;
    // Nine pixels a row spill into another byte at 1, 2 and 4 bits, so the reader has to skip the
    // unused bits at the end of each row.
    std::vector<unsigned> samples(9 * 4);
    // 5 is odd and the palette size a power of two, so at 1, 2 and 4 bits the 36 samples run
    // through each index. At 8 bits they reach 175.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<unsigned>((i * 5) % colours);
    bytes plte;
    for (std::size_t i = 0; i < colours; ++i)
      plte.insert(plte.end(), {std::uint8_t(i), 0, std::uint8_t(255 - i)});
    // tRNS has two alphas at each depth. The rows use the Paeth filter with a step of one byte,
    // which holds for palette pictures at any depth.
    const bytes file = gfx_test::assemble(
        {{"IHDR", gfx_test::ihdr(9, 4, static_cast<std::uint8_t>(depth), 3)},
         {"PLTE", plte},
         {"tRNS", {0, 77}},
         {"IDAT", gfx_test::deflate_all(gfx_test::filter_rows(gfx_test::pack_rows(samples, 9, depth), 1, {4}))},
         {"IEND", {}}});
    const auto read = vark::png::read(file.data(), file.size());
    ASSERT_TRUE(read.ok()) << depth << ": " << read.error;
    ASSERT_EQ(read.value.indices.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(read.value.indices[i], samples[i]);
    ASSERT_EQ(read.value.palette.size(), colours);
    EXPECT_EQ(read.value.palette[0].a, 0);
    EXPECT_EQ(read.value.palette[1].a, 77);
    // A 1-bit palette has two entries, both covered by tRNS, so the check on what lies past it
    // needs a larger one.
    if (colours > 2) {
      EXPECT_EQ(read.value.palette[2].a, 255) << "past tRNS: opaque";
    }
  }
}

TEST(PngReader, TransparentColourKeyOfGreyAndRgb) {
  // The key is 0x1234 and the pixels are 0x1234, 0x1235 and 0xffff. The first two become the same
  // 8-bit grey, 18, yet only the first equals the key.
  const bytes grey = gfx_test::assemble(
      {{"IHDR", gfx_test::ihdr(3, 1, 16, 0)},
       {"tRNS", {0x12, 0x34}},
       {"IDAT", gfx_test::deflate_all({0, 0x12, 0x34, 0x12, 0x35, 0xff, 0xff})},
       {"IEND", {}}});
  const auto g = vark::png::read(grey.data(), grey.size());
  ASSERT_TRUE(g.ok()) << g.error;
  EXPECT_EQ(g.value.colours[0].a, 0);
  EXPECT_EQ(g.value.colours[1].a, 255) << "compared at 16 bits, not after rounding";
  // For RGB the key has two bytes a channel even at 8 bits, so these six bytes are the colour (1,
  // 2, 3). The second pixel differs in blue alone and must stay opaque.
  const bytes rgb = gfx_test::assemble(
      {{"IHDR", gfx_test::ihdr(2, 1, 8, 2)},
       {"tRNS", {0, 1, 0, 2, 0, 3}},
       {"IDAT", gfx_test::deflate_all({0, 1, 2, 3, 1, 2, 4})},
       {"IEND", {}}});
  const auto c = vark::png::read(rgb.data(), rgb.size());
  ASSERT_TRUE(c.ok()) << c.error;
  EXPECT_EQ(c.value.colours[0], (vark::png::rgba8{1, 2, 3, 0}));
  EXPECT_EQ(c.value.colours[1], (vark::png::rgba8{1, 2, 4, 255}));
}

// A valid 4 x 2 picture of 2 bits a pixel, to spoil one way at a time.
std::vector<gfx_test::chunk> good_chunks() {
  // The tests below change chunks by position: 0 is IHDR, 1 PLTE, 2 tEXt, 3 IDAT and 4 IEND. The
  // pixel bytes are 0x1b, which is 0, 1, 2, 3, and 0xe4, which is 3, 2, 1, 0.
  return {{"IHDR", gfx_test::ihdr(4, 2, 2, 3)},
          {"PLTE", {0, 0, 0, 80, 80, 80, 160, 160, 160, 255, 255, 255}},
          {"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}},
          {"IDAT", gfx_test::deflate_all({0, 0x1b, 1, 0xe4})},
          {"IEND", {}}};
}

TEST(PngReader, RefusesBrokenFilesSayingWhat) {
  using chunks = std::vector<gfx_test::chunk>;
  // Each entry makes one file with one fault. In the IHDR data, bytes 0 to 3 are the width, 4 to 7
  // the height, 8 the depth, 9 the colour type and 12 the interlace method.
  const struct {
    const char* name;
    chunks (*make)();
    const char* message;
  } cases[] = {
      {"interlaced", [] { auto c = good_chunks(); c[0].data[12] = 1; return c; }, "interlaced (Adam7)"},
      {"depth 3", [] { auto c = good_chunks(); c[0].data[8] = 3; return c; }, "bit depth 3 is invalid"},
      {"16-bit palette", [] { auto c = good_chunks(); c[0].data[8] = 16; return c; }, "bit depth 16 is invalid for colour type 3"},
      {"colour type 5", [] { auto c = good_chunks(); c[0].data[9] = 5; return c; }, "colour type 5 is invalid"},
      {"zero width", [] { auto c = good_chunks(); c[0].data[3] = 0; return c; }, "invalid"},
      {"huge", [] { auto c = good_chunks(); c[0].data = gfx_test::ihdr(100000, 100000, 2, 3); return c; }, "over the limit"},
      {"short IHDR", [] { auto c = good_chunks(); c[0].data.pop_back(); return c; }, "IHDR chunk is 12 bytes"},
      {"IHDR late", [] { auto c = good_chunks(); std::swap(c[0], c[1]); return c; }, "does not begin with an IHDR"},
      {"two IHDR", [] { auto c = good_chunks(); c.insert(c.begin() + 1, c[0]); return c; }, "two IHDR"},
      {"no PLTE", [] { auto c = good_chunks(); c.erase(c.begin() + 1); return c; }, "without a PLTE"},
      {"PLTE too long", [] { auto c = good_chunks(); c[1].data.resize(15, 0); return c; }, "more colours than 2 bits"},
      {"PLTE odd", [] { auto c = good_chunks(); c[1].data.pop_back(); return c; }, "not 1 to 256 colours"},
      {"small palette", [] { auto c = good_chunks(); c[1].data.resize(6); return c; }, "pixel (2, 0) holds index 2, outside its palette of 2"},
      {"tRNS too long", [] { auto c = good_chunks(); c.insert(c.begin() + 2, {"tRNS", bytes(5, 0)}); return c; }, "5 alphas for 4"},
      {"no IDAT", [] { auto c = good_chunks(); c.erase(c.begin() + 3); return c; }, "no IDAT"},
      {"IDAT split", [] { auto c = good_chunks(); auto d = c[3]; c.insert(c.begin() + 3, d); c.insert(c.begin() + 4, {"tIME", bytes(7, 1)}); return c; }, "not consecutive"},
      {"too much data", [] { auto c = good_chunks(); c[3].data = gfx_test::deflate_all(bytes(20, 0)); return c; }, "more than its 4 bytes"},
      {"too little data", [] { auto c = good_chunks(); c[3].data = gfx_test::deflate_all(bytes(3, 0)); return c; }, "holds 3 bytes, not the 4"},
      {"not zlib", [] { auto c = good_chunks(); c[3].data = {1, 2, 3, 4, 5}; return c; }, "corrupt"},
      {"stream cut", [] { auto c = good_chunks(); c[3].data.resize(4); return c; }, "cut short"},
      {"filter 5", [] { auto c = good_chunks(); c[3].data = gfx_test::deflate_all({0, 0, 5, 0}); return c; }, "row 1 has filter type 5"},
      {"critical unknown", [] { auto c = good_chunks(); c.insert(c.begin() + 2, {"ABCD", {}}); return c; }, "critical chunk ABCD"},
      {"type not letters", [] { auto c = good_chunks(); c.insert(c.begin() + 2, {"ab1d", {}}); return c; }, "not 4 letters"},
      {"no IEND", [] { auto c = good_chunks(); c.pop_back(); return c; }, "ends before its IEND"},
      {"grey with PLTE", [] { auto c = good_chunks(); c[0].data[9] = 0; return c; }, "grey picture does not allow"},
      {"tRNS on RGBA", [] { chunks c = {{"IHDR", gfx_test::ihdr(1, 1, 8, 6)}, {"tRNS", bytes(6, 0)}, {"IDAT", gfx_test::deflate_all(bytes(5, 0))}, {"IEND", {}}}; return c; }, "does not allow"},
  };
  for (const auto& c : cases) {
    // assemble gives the spoiled chunks right CRCs, so the reader gets past that check and has to
    // find the fault itself.
    const bytes file = gfx_test::assemble(c.make());
    const auto read = vark::png::read(file.data(), file.size());
    ASSERT_FALSE(read.ok()) << c.name;
    // The numbers follow from the picture: two rows of a filter byte and one byte of pixels make
    // the 4 bytes the messages speak of, and with two colours left the first index out of range is
    // 2, at (2, 0).
    EXPECT_NE(read.error.find(c.message), std::string::npos) << c.name << ": " << read.error;
  }
  // The unspoiled file has to be readable, or the refusals above would prove nothing. Its second
  // row uses filter 1, which changes nothing in a row of a single byte.
  const bytes good = gfx_test::assemble(good_chunks());
  const auto read = vark::png::read(good.data(), good.size());
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value.indices, (bytes{0, 1, 2, 3, 3, 2, 1, 0}));
  ASSERT_EQ(read.value.texts.size(), 1u);
  EXPECT_EQ(read.value.texts[0].text, "hi");
}

TEST(PngReader, RefusesABadSignatureAndABadCrc) {
  bytes file = gfx_test::assemble(good_chunks());
  bytes bad_signature = file;
  // One wrong letter in the signature is enough; nothing behind it is to be looked at.
  bad_signature[1] = 'p';
  EXPECT_NE(vark::png::read(bad_signature.data(), bad_signature.size()).error.find("not a PNG file"),
            std::string::npos);
  // Past the signature and the chunk's length and type, this is byte 5 of the IHDR data, part of
  // the height. The CRC is left as it was, so it no longer matches.
  file[8 + 8 + 5] ^= 1;  // a byte of IHDR's data
  EXPECT_NE(vark::png::read(file.data(), file.size()).error.find("IHDR chunk fails its CRC"),
            std::string::npos);
  const bytes length_past_end = [] {
    bytes f = gfx_test::assemble(good_chunks());
    // The signature takes 8 bytes and the IHDR chunk 25, so this is the low byte of PLTE's length.
    // It turns 12 into 240, more than the rest of the file holds.
    f[8 + 25 + 3] = 0xf0;  // PLTE's length
    return f;
  }();
  EXPECT_NE(vark::png::read(length_past_end.data(), length_past_end.size()).error.find("runs past the end"),
            std::string::npos);
}

// Every cut of valid files and many mutations of them, with and without
// their CRCs mended, give an answer and no crash (run under the sanitizers).
TEST(PngReader, SurvivesTruncatedAndMutatedFiles) {
  // The starting files cover the small hand-made picture, an export in each tile format and a
  // 16-bit RGBA picture, so the mutations reach the indexed and the true-colour paths.
  std::vector<bytes> seeds = {gfx_test::assemble(good_chunks())};
  for (tile_format format : all_formats) {
    const bytes block = vark_test::random_bytes(200, 77);
    vark::export_options options;
    options.format = format;
    options.width_tiles = 3;
    options.transparent_pad = true;
    seeds.push_back(vark::export_tiles_png(block.data(), block.size(), options).value.png);
  }
  // 5 x 3 pixels of four samples are 60 values, 20 a row. At 16 bits a pixel is 8 bytes, which is
  // the Paeth step.
  seeds.push_back(gfx_test::assemble(
      {{"IHDR", gfx_test::ihdr(5, 3, 16, 6)},
       {"IDAT", gfx_test::deflate_all(gfx_test::filter_rows(
                    gfx_test::pack_rows(std::vector<unsigned>(60, 0x1234), 20, 16), 8, {4}))},
       {"IEND", {}}}));
  // A fixed seed makes a failure repeatable, and the counts checked at the end do not vary from
  // run to run.
  std::mt19937 rng(2024);
  std::size_t accepted = 0, tries = 0;
  for (const bytes& seed : seeds) {
    ASSERT_FALSE(seed.empty());
    ASSERT_TRUE(vark::png::read(seed.data(), seed.size()).ok());
    // Each proper beginning of a file lacks at least the end of IEND, so none may be accepted, not
    // even one with its pixel data complete.
    for (std::size_t cut = 0; cut < seed.size(); ++cut)
      EXPECT_FALSE(vark::png::read(seed.data(), cut).ok()) << "cut at " << cut;
    for (int round = 0; round < 1500; ++round) {
      bytes file = seed;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) {
        // Starts behind the 8 signature bytes. A damaged signature would be refused at once, and
        // the round would test nothing else.
        const std::size_t at = 8 + rng() % (file.size() - 8);
        switch (rng() % 3) {
          case 0: file[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
          case 1: file[at] = static_cast<std::uint8_t>(rng()); break;
          default: file[at] = static_cast<std::uint8_t>(rng() % 2 ? 0xff : 0x00);
        }
      }
      // Even rounds have their CRCs mended, so the damage reaches the code behind that check; odd
      // rounds mostly exercise the check itself.
      if (round % 2 == 0) gfx_test::fix_crcs(file);
      const auto read = vark::png::read(file.data(), file.size());
      ++tries;
      if (read.ok()) {
        ++accepted;
        // An accepted picture must have one entry for each pixel, as callers index by y * width +
        // x with no further check.
        EXPECT_EQ(read.value.indexed() ? read.value.indices.size() : read.value.colours.size(),
                  std::size_t{read.value.width} * read.value.height);
      } else {
        EXPECT_FALSE(read.error.empty());
      }
      // The same bytes go through the tile import as well. A format is given because two of the
      // starting files have no tile record to supply one; the outcome does not matter here.
      vark::import_options options;
      options.format = tile_format::bpp8;
      (void)vark::import_tiles_png(file.data(), file.size(), options);
    }
  }
  // Both outcomes have to occur: with nothing accepted or everything accepted, the loop would not
  // be testing what it is meant to.
  EXPECT_GT(accepted, 0u) << "some mutations land in pixel data and still read";
  EXPECT_LT(accepted, tries);
}

// ---------------------------------------------------------------- tile pictures

TEST(TilePng, RecordRoundTripsAndRefusesMalformedText) {
  // The fields are format, byte count, tiles a row, padding index and the transparent flag, each
  // with a value that cannot be mistaken for another's.
  const vark::tile_record record{tile_format::mode7, 1234, 7, 200, true};
  const std::string text = vark::format_tile_record(record);
  // The text is stored inside pictures, so its exact form is pinned: pictures already saved have
  // to stay readable when the code changes.
  EXPECT_EQ(text, "varkestrolium tiles format=mode7 bytes=1234 width=7 pad=200 transparent=1");
  const auto parsed = vark::parse_tile_record(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  EXPECT_EQ(parsed.value.format, record.format);
  EXPECT_EQ(parsed.value.bytes, record.bytes);
  EXPECT_EQ(parsed.value.width_tiles, record.width_tiles);
  EXPECT_EQ(parsed.value.pad_index, record.pad_index);
  EXPECT_EQ(parsed.value.transparent_pad, record.transparent_pad);

  // Fields may come in any order, and an unknown one such as later=yes is passed over, which
  // leaves room for records with more fields.
  const auto reordered = vark::parse_tile_record(
      "varkestrolium tiles pad=1 width=2 later=yes bytes=3 transparent=0 format=2bpp");
  ASSERT_TRUE(reordered.ok()) << reordered.error;
  EXPECT_EQ(reordered.value.bytes, 3u);

  // Numbers are checked for range as well as form: a count of 0, a negative one and one too large
  // for 64 bits are refused, a width stops at 512, and a padding index must fit the format. A
  // field given twice is an error too.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"tiles format=4bpp bytes=1 width=1 pad=0 transparent=0", "does not begin"},
      {"varkestrolium tiles format=3bpp bytes=1 width=1 pad=0 transparent=0", "unknown format"},
      {"varkestrolium tiles format=4bpp bytes=0 width=1 pad=0 transparent=0", "byte count"},
      {"varkestrolium tiles format=4bpp bytes=-1 width=1 pad=0 transparent=0", "byte count"},
      {"varkestrolium tiles format=4bpp bytes=99999999999999999999 width=1 pad=0 transparent=0", "byte count"},
      {"varkestrolium tiles format=4bpp bytes=1 width=0 pad=0 transparent=0", "invalid width"},
      {"varkestrolium tiles format=4bpp bytes=1 width=600 pad=0 transparent=0", "invalid width"},
      {"varkestrolium tiles format=4bpp bytes=1 width=1 pad=16 transparent=0", "pad index"},
      {"varkestrolium tiles format=4bpp bytes=1 width=1 pad=0 transparent=2", "transparent flag"},
      {"varkestrolium tiles format=4bpp bytes=1 width=1 pad=0", "has no transparent"},
      {"varkestrolium tiles format=4bpp bytes=1 bytes=2 width=1 pad=0 transparent=0", "bytes twice"},
      {"varkestrolium tiles format=4bpp bytes=1 width=1 pad=0 transparent=0 junk", "without '='"},
  };
  for (const auto& b : bad) {
    const auto r = vark::parse_tile_record(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_NE(r.error.find(b.message), std::string::npos) << b.text << ": " << r.error;
  }
}

vark::imported_tiles import_ok(const bytes& png, const vark::import_options& options = {}) {
  const auto imported = vark::import_tiles_png(png.data(), png.size(), options);
  // EXPECT and not ASSERT, because ASSERT returns from the function without a value and so cannot
  // be used where one is returned. After a failure the caller goes on with whatever the result
  // holds.
  EXPECT_TRUE(imported.ok()) << imported.error;
  return imported.value;
}

TEST(TilePng, EveryFormatSizeAndWidthRoundTripsExactly) {
  std::uint32_t seed = 100;
  for (tile_format format : all_formats) {
    const std::size_t tile = vark::bytes_per_tile(format);
    // Sizes around the edges: a single byte, one byte short of a tile, exact tiles, and tiles with
    // a remainder. For 4bpp they are 1, 31, 32, 160, 544, 227 and 1296 bytes.
    for (std::size_t size : {std::size_t{1}, tile - 1, tile, 5 * tile, 17 * tile, 7 * tile + 3, 40 * tile + tile / 2})
      for (std::uint32_t width : {1u, 3u, 16u}) {
        const bytes block = vark_test::random_bytes(size, ++seed);
        vark::export_options options;
        options.format = format;
        options.width_tiles = width;
        // Varies the padding from picture to picture but keeps it within the format, as a larger
        // index would be refused.
        options.pad_index = static_cast<std::uint8_t>(seed % (vark::max_index(format) + 1));
        const auto exported = vark::export_tiles_png(block.data(), block.size(), options);
        ASSERT_TRUE(exported.ok()) << exported.error;
        // Rounded up, so that a partial tile counts as one. 227 bytes of 4bpp are 7 whole tiles
        // and 3 bytes, which is 8 tiles.
        const std::uint64_t tiles = (size + tile - 1) / tile;
        EXPECT_EQ(exported.value.width, width * 8);
        EXPECT_EQ(exported.value.height, (tiles + width - 1) / width * 8);
        EXPECT_EQ(exported.value.whole_tiles, size / tile);
        EXPECT_EQ(exported.value.remainder, size % tile);
        // The cells of the sheet less the tiles in it. 17 tiles at 3 a row take 6 rows, so 18
        // cells, and one is padding.
        EXPECT_EQ(exported.value.padding_tiles, (tiles + width - 1) / width * width - tiles);

        // No options are given: the record in the picture supplies format and byte count, and this
        // count is what removes the padding and the filled-up end of a partial tile.
        const vark::imported_tiles back = import_ok(exported.value.png);
        ASSERT_EQ(back.bytes, block) << vark::tile_format_name(format) << " " << size << " bytes, width " << width;
        EXPECT_EQ(back.format, format);
        EXPECT_TRUE(back.used_record);
        EXPECT_TRUE(back.indexed);
      }
  }
}

TEST(TilePng, ThePictureHoldsTheTilesIndicesAndDepth) {
  for (const tile_fixture& f : tile_fixtures()) {
    // The tile twice, side by side in a picture of 16 x 8 pixels, so that the second copy shows
    // whether tiles start at the right column.
    bytes block = f.tile;
    block.insert(block.end(), f.tile.begin(), f.tile.end());
    vark::export_options options;
    options.format = f.format;
    options.width_tiles = 2;
    const auto exported = vark::export_tiles_png(block.data(), block.size(), options);
    ASSERT_TRUE(exported.ok()) << exported.error;
    const auto read = vark::png::read(exported.value.png.data(), exported.value.png.size());
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.value.bit_depth, vark::bits_per_pixel(f.format)) << f.name;
    // The palette has an entry for each index the format allows, used or not, so a paint program
    // can pick from the full set.
    EXPECT_EQ(read.value.palette.size(), vark::max_index(f.format) + 1u);
    ASSERT_EQ(read.value.width, 16u);
    for (unsigned y = 0; y < 8; ++y)
      for (unsigned x = 0; x < 16; ++x)
        ASSERT_EQ(read.value.indices[y * 16 + x], f.pixels[y * 8 + x % 8]) << f.name << " " << x << "," << y;
    ASSERT_EQ(read.value.texts.size(), 1u);
    EXPECT_EQ(read.value.texts[0].keyword, "Comment");
  }
}

TEST(TilePng, PaletteIsCompletedFromTheRampAndMarksTheTransparentPad) {
  const bytes block(32 * 3, 0x11);
  vark::export_options options;
  // Two colours for a format of 16. The rest have to come from the grey ramp at their own
  // positions, so entry 2 is 2 * 17 = 34 and not black.
  options.colours = {{255, 0, 0}, {0, 255, 0}};
  options.pad_index = 5;
  options.transparent_pad = true;
  const auto exported = vark::export_tiles_png(block.data(), block.size(), options);
  ASSERT_TRUE(exported.ok()) << exported.error;
  const auto read = vark::png::read(exported.value.png.data(), exported.value.png.size());
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.value.palette.size(), 16u);
  EXPECT_EQ(read.value.palette[0], (vark::png::rgba8{255, 0, 0, 255}));
  EXPECT_EQ(read.value.palette[1], (vark::png::rgba8{0, 255, 0, 255}));
  EXPECT_EQ(read.value.palette[2], (vark::png::rgba8{34, 34, 34, 255}));
  // The padding entry keeps its ramp colour, 5 * 17 = 85, and only its alpha becomes 0.
  EXPECT_EQ(read.value.palette[5], (vark::png::rgba8{85, 85, 85, 0}));
  // 96 bytes are three tiles, so the last cell of the row is padding and the last pixel has to
  // hold index 5.
  EXPECT_EQ(read.value.indices.back(), 5u);
}

// A picture of `block` edited by `edit`, written again as a paint program would.
bytes repainted(const bytes& exported, void (*edit)(vark::png::picture&)) {
  auto read = vark::png::read(exported.data(), exported.size());
  EXPECT_TRUE(read.ok());
  // The edit works on the decoded picture, so it can change pixels, size, palette and texts.
  // Whatever it leaves alone is written again, the tile record included.
  edit(read.value);
  vark::png::indexed_picture out{read.value.width, read.value.height, read.value.indices,
                                 read.value.palette, read.value.texts};
  return vark::png::write_indexed(out).value;
}

// 20 random bytes, and their picture as 2bpp tiles, 3 a row: a whole tile,
// a partial one (rows 0-1) and one pad tile of index 2.
bytes padded_block() { return vark_test::random_bytes(20, 5); }
bytes padded_2bpp_png() {
  const bytes block = padded_block();
  vark::export_options options;
  // At 16 bytes a tile, columns 0 to 7 are the whole tile, 8 to 15 the partial one and 16 to 23
  // the padding. The edits below aim at these columns.
  options.format = tile_format::bpp2;
  options.width_tiles = 3;
  options.pad_index = 2;
  return vark::export_tiles_png(block.data(), block.size(), options).value.png;
}

TEST(TilePng, RefusesEditsThatCannotGoBackIntoTheBlock) {
  const bytes png = padded_2bpp_png();
  // Pixels are addressed as y * 24 + x. A pixel past the block's end has no byte to go into, so
  // only its original value is accepted: 2 in the padding tile, 0 in the missing rows of the
  // partial one.
  const struct {
    const char* name;
    void (*edit)(vark::png::picture&);
    vark::import_options options;
    const char* message;
  } cases[] = {
      {"pad tile painted", [](auto& p) { p.indices[5 * 24 + 19] = 1; }, {},
       "pixel (19, 5) holds index 1 but lies past the block's 20 bytes, where it can only be 2"},
      {"partial tile painted", [](auto& p) { p.indices[4 * 24 + 10] = 3; }, {},
       "pixel (10, 4) holds index 3 but lies past the block's 20 bytes, where it can only be 0"},
      {"index over 2bpp", [](auto& p) { p.palette.resize(16); p.indices[3 * 24 + 1] = 9; }, {},
       "pixel (1, 3) holds index 9, above 3"},
      {"resized", [](auto& p) { p.width = 16; p.indices.resize(16 * 8); }, {},
       "16 x 8 pixels, but its tile record says it was written 24 x 8"},
      {"other format", [](auto&) {}, {tile_format::bpp4, {}, {}, false},
       "written as 2bpp tiles, not 4bpp"},
      {"no record, no format", [](auto& p) { p.texts.clear(); }, {}, "no tile record: give its bpp"},
      {"bad record", [](auto& p) { p.texts[0].text += " bytes=9"; }, {}, "bytes twice"},
      {"not whole tiles", [](auto& p) { p.texts.clear(); p.width = 20; p.indices.resize(20 * 8); },
       {tile_format::bpp2, {}, {}, false}, "20 pixels wide, not a whole number"},
  };
  for (const auto& c : cases) {
    // The edited picture is written by the module again, so an edit must leave it a valid PNG.
    // That is why the case with index 9 first enlarges the palette to 16 colours.
    const bytes file = repainted(png, c.edit);
    const auto imported = vark::import_tiles_png(file.data(), file.size(), c.options);
    ASSERT_FALSE(imported.ok()) << c.name;
    EXPECT_NE(imported.error.find(c.message), std::string::npos) << c.name << ": " << imported.error;
  }
}

TEST(TilePng, WholeTilesKeepsPaddingAndConverts) {
  const bytes block = padded_block();
  const bytes png = padded_2bpp_png();

  vark::import_options whole;
  // Asks for the tiles as the picture shows them, without cutting the result to the byte count in
  // the record.
  whole.whole_tiles = true;
  const auto all = import_ok(png, whole);
  // Three tiles of 16 bytes: the 20 of the block, 12 zeros for the missing rows and a tile of
  // padding.
  ASSERT_EQ(all.bytes.size(), 48u);
  // The record was found but its byte count was set aside, and the two flags keep these facts
  // apart.
  EXPECT_FALSE(all.used_record);
  EXPECT_TRUE(all.had_record);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), all.bytes.begin()));
  EXPECT_EQ(bytes(all.bytes.begin() + 20, all.bytes.begin() + 32), bytes(12, 0));
  // Index 2 has the low plane clear and the high plane set, so each of the eight rows is 0x00,
  // 0xff.
  EXPECT_EQ(bytes(all.bytes.begin() + 32, all.bytes.end()), repeat({0x00, 0xff}, 8)) << "pad index 2";

  // Without whole tiles a format other than the record's is refused. Here it converts: three tiles
  // of 32 bytes are 96.
  whole.format = tile_format::bpp4;  // the same indices as 4bpp tiles
  const auto converted = import_ok(png, whole);
  EXPECT_EQ(converted.bytes.size(), 96u);
  EXPECT_EQ(converted.format, tile_format::bpp4);

  // With no record there is no byte count to cut to, so the result equals the one with whole
  // tiles, given the format.
  const bytes no_record = repainted(png, [](vark::png::picture& p) { p.texts.clear(); });
  vark::import_options given;
  given.format = tile_format::bpp2;
  const auto plain = import_ok(no_record, given);
  EXPECT_EQ(plain.bytes, all.bytes);
  EXPECT_FALSE(plain.had_record);
}

// The exported picture as 8-bit RGB or RGBA, as a paint program saves it.
bytes as_rgb(const bytes& png, bool alpha) {
  const auto read = vark::png::read(png.data(), png.size());
  std::vector<unsigned> samples;
  for (std::uint8_t index : read.value.indices) {
    // Replaces each index with its palette colour, which loses the index. The import has to find
    // it again from the colour.
    const auto c = read.value.palette[index];
    samples.insert(samples.end(), {c.r, c.g, c.b});
    if (alpha) samples.push_back(c.a);
  }
  // Also the filter's step in filter_rows, since at 8 bits a pixel has as many bytes as channels.
  const unsigned channels = alpha ? 4 : 3;
  return gfx_test::assemble(
      {{"IHDR", gfx_test::ihdr(read.value.width, read.value.height, 8, alpha ? 6 : 2)},
       {"tEXt", [&] {
          // The record moves along under its keyword and a zero byte, so the import still learns
          // the format, the width and the byte count.
          bytes t = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
          t.insert(t.end(), read.value.texts[0].text.begin(), read.value.texts[0].text.end());
          return t;
        }()},
       {"IDAT", gfx_test::deflate_all(gfx_test::filter_rows(
                    gfx_test::pack_rows(samples, read.value.width * channels, 8), channels, {1}))},
       {"IEND", {}}});
}

TEST(TilePng, RgbPicturesMapOntoThePalette) {
  // Five tiles at 4 a row leave three cells of padding, which have to pass the import's check on
  // pixels past the block's end.
  const bytes block = vark_test::random_bytes(32 * 5, 8);
  for (bool alpha : {false, true}) {
    vark::export_options options;
    options.width_tiles = 4;
    options.transparent_pad = alpha;
    const bytes png = vark::export_tiles_png(block.data(), block.size(), options).value.png;
    const bytes rgb = as_rgb(png, alpha);
    const auto back = import_ok(rgb);
    EXPECT_EQ(back.bytes, block) << "alpha " << alpha;
    EXPECT_FALSE(back.indexed);
    EXPECT_EQ(back.colours, 16u);

    vark::export_options coloured = options;
    coloured.colours = vark::grey_ramp(tile_format::bpp4);
    // A reversed ramp has the same 16 greys at other indices. A reader that assumes the plain ramp
    // still finds each colour but gets 15 - index.
    std::reverse(coloured.colours.begin(), coloured.colours.end());
    const bytes reversed = as_rgb(vark::export_tiles_png(block.data(), block.size(), coloured).value.png, alpha);
    vark::import_options with_palette;
    with_palette.colours = coloured.colours;
    EXPECT_EQ(import_ok(reversed, with_palette).bytes, block);
    // Without a palette, the one the tile record keeps maps them.
    EXPECT_EQ(import_ok(reversed).bytes, block);
    // Read with the plain ramp, the colours still map.  The opaque padding
    // then reads as index 15 instead of 0 and gives the mistake away; the
    // transparent padding stays the transparent index, and only the bytes
    // show it.
    vark::import_options ramp;
    ramp.colours = vark::grey_ramp(tile_format::bpp4);
    const auto wrong = vark::import_tiles_png(reversed.data(), reversed.size(), ramp);
    // The two kinds of padding lead to different outcomes, so each is checked by itself: a success
    // with wrong bytes, or a refusal.
    if (alpha) {
      ASSERT_TRUE(wrong.ok()) << wrong.error;
      EXPECT_NE(wrong.value.bytes, block);
    } else {
      ASSERT_FALSE(wrong.ok());
      EXPECT_NE(wrong.error.find("holds index 15 but lies past the block's 160 bytes"),
                std::string::npos)
          << wrong.error;
    }
  }
}

TEST(TilePng, MapColoursRefusesWithTheCountOfColours) {
  using vark::png::rgba8;
  // Red is in the palette twice, at 1 and 3, so a red pixel has no single index. Black and green
  // are unambiguous.
  const vark::palette colours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 0, 0}};
  const struct {
    const char* name;
    std::vector<rgba8> pixels;
    std::optional<std::uint8_t> transparent;
    const char* message;
  } cases[] = {
      {"stranger", {{0, 0, 0, 255}, {0, 255, 0, 255}, {1, 2, 3, 255}, {1, 2, 3, 255}, {9, 9, 9, 255}}, {},
       "the picture has 4 colours, 2 of them not one palette colour: colour #010203 at (0, 1) is not in the palette"},
      {"ambiguous", {{0, 0, 0, 255}, {255, 0, 0, 255}}, {}, "colour #ff0000 at (1, 0) is palette indices 1 and 3 alike"},
      {"transparent", {{0, 0, 0, 0}}, {}, "is transparent, and no index is given"},
      {"half alpha", {{0, 0, 0, 255}, {0, 0, 0, 128}}, 0, "#00000080 at (1, 0) is partly transparent"},
  };
  for (const auto& c : cases) {
    // The pictures are two pixels wide, so pixel 2 of the first case is (0, 1). Its message counts
    // distinct colours, 4 in five pixels, of which 2 are not in the palette.
    const auto mapped = vark::map_colours(c.pixels, 2, colours, c.transparent);
    ASSERT_FALSE(mapped.ok()) << c.name;
    EXPECT_NE(mapped.error.find(c.message), std::string::npos) << c.name << ": " << mapped.error;
  }
  // The transparent index: alpha 0 whatever the colour, and its own colour
  // when nothing else has it.
  const auto mapped = vark::map_colours({{9, 9, 9, 0}, {0, 255, 0, 255}, {0, 0, 0, 255}}, 3,
                                        {{0, 0, 0}, {0, 255, 0}, {0, 255, 0}}, 2);
  ASSERT_TRUE(mapped.ok()) << mapped.error;
  // The first pixel has alpha 0 and takes index 2 though (9, 9, 9) is in no palette entry. Green
  // is at 1 and 2, but 2 is the transparent index, so the opaque pixel gets 1 without being
  // ambiguous.
  EXPECT_EQ(mapped.value.indices, (bytes{2, 1, 0}));
  EXPECT_EQ(mapped.value.colours, 3u);
}

TEST(TilePng, TooManyColoursForTheFormatIsRefusedWithTheCount) {
  // An 8bpp grey picture read as 2bpp: 256 greys against a ramp of 4.
  const bytes block = vark_test::random_bytes(64 * 4, 3);
  vark::export_options options;
  options.format = tile_format::bpp8;
  const bytes png = vark::export_tiles_png(block.data(), block.size(), options).value.png;
  const auto read = vark::png::read(png.data(), png.size());
  // The indices themselves serve as grey values, so the new picture has no palette and no tile
  // record, and index i is simply grey i.
  std::vector<unsigned> greys(read.value.indices.begin(), read.value.indices.end());
  const bytes grey = gfx_test::assemble(
      {{"IHDR", gfx_test::ihdr(read.value.width, read.value.height, 8, 0)},
       {"IDAT", gfx_test::deflate_all(gfx_test::filter_rows(gfx_test::pack_rows(greys, read.value.width, 8), 1, {0}))},
       {"IEND", {}}});
  vark::import_options as_2bpp;
  as_2bpp.format = tile_format::bpp2;
  const auto imported = vark::import_tiles_png(grey.data(), grey.size(), as_2bpp);
  ASSERT_FALSE(imported.ok());
  // Counted from the samples, the padding included, and not assumed to be 256: random bytes need
  // not contain each value.
  std::vector<unsigned> distinct = greys;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_NE(imported.error.find("the picture has " + std::to_string(distinct.size()) + " colours"),
            std::string::npos) << imported.error;
  vark::import_options as_8bpp;
  as_8bpp.format = tile_format::bpp8;
  // Without a record the padding stays, so the whole row of 16 tiles comes back at 64 bytes each.
  EXPECT_EQ(import_ok(grey, as_8bpp).bytes.size(), 64u * 16) << "grey 8-bit maps onto the 8bpp ramp";
}

// ---------------------------------------------------------------- paint programs

vark::png::picture read_ok(const bytes& png) {
  // The counterpart of import_ok for reading a picture; a failed read is reported but does not end
  // the calling test.
  auto read = vark::png::read(png.data(), png.size());
  EXPECT_TRUE(read.ok()) << read.error;
  return read.value;
}

// The picture as a paint program that rebuilds the palette saves it: only
// the colours used, brightest first, the record in a zTXt chunk (or
// `text_type`).
bytes resaved(const bytes& png, const std::string& text_type = "zTXt") {
  const vark::png::picture read = read_ok(png);
  std::vector<gfx_test::rgba> colours;
  // Copied entry by entry, since the builder has its own colour type and does not depend on the
  // module's.
  for (const auto& c : read.palette) colours.push_back({c.r, c.g, c.b, c.a});
  // resaved_indexed writes the keyword as "comment" in lower case, so the import has to find the
  // record without regard to case. at(0) throws if the picture has no text at all.
  return gfx_test::resaved_indexed(read.width, read.height, read.indices, colours,
                                   read.texts.at(0).text, text_type);
}

// 16 distinct colours, none of them grey.
vark::palette game_colours() {
  vark::palette out;
  // Red rises by 16 from entry to entry, from 8 to 248, which is what keeps the colours distinct.
  for (unsigned i = 0; i < 16; ++i)
    out.push_back({static_cast<std::uint8_t>(i * 16 + 8), static_cast<std::uint8_t>(200 - i * 9),
                   static_cast<std::uint8_t>((i * 77) & 0xff)});
  return out;
}

TEST(TileLayout, EveryLayoutRoundTripsAndRefusesHalfObjects) {
  using vark::tile_layout;
  std::uint32_t seed = 300;
  for (tile_layout layout : {tile_layout::tiles8x8, tile_layout::tiles8x16, tile_layout::tiles16x16,
                             tile_layout::tiles8x16_linear, tile_layout::tiles16x16_linear})
    for (std::size_t tiles : {1u, 3u, 16u, 17u, 33u, 70u})
      for (std::uint32_t width : {2u, 6u, 16u, 20u}) {
        // Five bytes short of whole 2bpp tiles, so each block ends in a partial tile of 11 bytes.
        // The widths are all even, as the 16x16 layouts need.
        const bytes block = vark_test::random_bytes(tiles * 16 - 5, ++seed);
        vark::export_options options;
        options.format = tile_format::bpp2;
        options.width_tiles = width;
        options.layout = layout;
        options.pad_index = 3;
        const auto exported = vark::export_tiles_png(block.data(), block.size(), options);
        ASSERT_TRUE(exported.ok()) << exported.error;
        const auto back = import_ok(exported.value.png);
        ASSERT_EQ(back.bytes, block) << vark::tile_layout_name(layout) << ", " << tiles << " tiles, width " << width;
        EXPECT_EQ(back.layout, layout);
        // The 1 is the partial tile. For 17 tiles as 16x16 objects, 2 tiles a row, the last lower
        // halves must be drawn too: 16 + 1 + 15 padding tiles fill 32 cells.
        EXPECT_EQ(exported.value.whole_tiles + 1 + exported.value.padding_tiles,
                  std::uint64_t{exported.value.width} * exported.value.height / 64);
        // The layout is the record's: asked for another, the picture is refused.
        vark::import_options other;
        // Picks a layout that is sure to differ from the one the picture was drawn in.
        other.layout = layout == tile_layout::tiles8x8 ? tile_layout::tiles16x16 : tile_layout::tiles8x8;
        const auto refused = vark::import_tiles_png(exported.value.png.data(), exported.value.png.size(), other);
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error.find("drawn in the"), std::string::npos) << refused.error;
      }
  const bytes data(32 * 4, 0);
  // An object of 16x16 is two tiles wide, so a row of 3 tiles would cut the last one in half.
  const auto odd = vark::tiles_to_sheet(data.data(), data.size(), tile_format::bpp4, 3, 0, tile_layout::tiles16x16);
  ASSERT_FALSE(odd.ok());
  EXPECT_NE(odd.error.find("a row of 16x16 objects holds an even number of tiles, not 3"), std::string::npos) << odd.error;
  // 16 x 8 pixels are whole tiles, but only the upper halves of 8x16 objects, so the check has to
  // use the object's height and not the tile's.
  const vark::pixel_sheet half{16, 8, bytes(128, 0)};
  const auto cut = vark::sheet_to_tiles(half, tile_format::bpp4, tile_layout::tiles8x16);
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.error.find("8 pixels high, not a whole number of 8x16 objects (16 pixels)"), std::string::npos) << cut.error;
}

TEST(TilePng, TheRecordKeepsTheLayoutAndThePalette) {
  vark::tile_record record;
  record.bytes = 64;
  record.layout = vark::tile_layout::tiles16x16;
  record.width_tiles = 4;
  // The palette goes into the record as six hex digits a colour with nothing in between, so it
  // survives a program that reorders the picture's own palette.
  record.colours = {{0x12, 0x34, 0x56}, {0xab, 0xcd, 0xef}};
  const std::string text = vark::format_tile_record(record);
  // Layout and palette follow the older fields. The plain record in the earlier test has neither,
  // so they are written only when there is something to say.
  EXPECT_EQ(text, "varkestrolium tiles format=4bpp bytes=64 width=4 pad=0 transparent=0 "
                  "layout=16x16 palette=123456abcdef");
  const auto parsed = vark::parse_tile_record(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  EXPECT_EQ(parsed.value.layout, vark::tile_layout::tiles16x16);
  EXPECT_EQ(parsed.value.colours, record.colours);
  const auto upper = vark::parse_tile_record("varkestrolium tiles format=1bpp bytes=8 width=1 pad=0 "
                                             "transparent=0 palette=ABCDEF000000");
  ASSERT_TRUE(upper.ok()) << upper.error;
  // A record without a layout means 8x8, which keeps pictures readable whose record does not name
  // one.
  EXPECT_EQ(upper.value.layout, vark::tile_layout::tiles8x8);
  EXPECT_EQ(upper.value.colours[0], (vark::rgb8{0xab, 0xcd, 0xef}));

  const std::string base = "varkestrolium tiles format=4bpp bytes=1 width=2 pad=0 transparent=0 ";
  // The palette must be whole groups of six hex digits, 1 to 256 of them: 5 digits, a letter g,
  // nothing at all and 257 colours are refused.
  const struct {
    std::string extra, message;
  } bad[] = {
      {"layout=16x8", "unknown layout"},     {"layout=", "unknown layout"},
      {"palette=12345", "invalid palette"},  {"palette=12345g", "invalid palette"},
      {"palette=", "invalid palette"},       {"palette=" + std::string(6 * 257, '0'), "invalid palette"},
      {"layout=8x16 layout=8x16", "layout twice"},
  };
  for (const auto& b : bad) {
    const auto r = vark::parse_tile_record(base + b.extra);
    ASSERT_FALSE(r.ok()) << b.extra;
    EXPECT_NE(r.error.find(b.message), std::string::npos) << b.extra << ": " << r.error;
  }
  // A width of 3 is fine for 8x8 tiles, so this can be refused only by checking width and layout
  // together, after the fields have been read.
  const auto odd = vark::parse_tile_record(
      "varkestrolium tiles format=4bpp bytes=1 width=3 pad=0 transparent=0 layout=16x16");
  ASSERT_FALSE(odd.ok());
  EXPECT_NE(odd.error.find("width its layout cannot have"), std::string::npos) << odd.error;
}

TEST(PngReader, ReadsCompressedAndInternationalTexts) {
  // 300 equal letters give the compressed kinds something to shrink, and the text must come back
  // at full length from each of the three chunk types.
  const std::string text = "varkestrolium tiles " + std::string(300, 'x');
  for (const char* type : {"tEXt", "zTXt", "iTXt"}) {
    const bytes png = gfx_test::assemble(
        {{"IHDR", gfx_test::ihdr(1, 1, 8, 0)},
         {type, gfx_test::text_chunk_data(type, "Comment", text)},
         {"IDAT", gfx_test::deflate_all({0, 7})},
         {"IEND", {}}});
    const auto read = vark::png::read(png.data(), png.size());
    ASSERT_TRUE(read.ok()) << type << ": " << read.error;
    ASSERT_EQ(read.value.texts.size(), 1u) << type;
    EXPECT_EQ(read.value.texts[0].keyword, "Comment");
    EXPECT_EQ(read.value.texts[0].text, text) << type;
  }
  // Broken ones are skipped: the picture is still read.
  bytes corrupt = gfx_test::text_chunk_data("zTXt", "Comment", text);
  // Takes off the 4-byte checksum that ends a zlib stream and one byte more, so the text cannot be
  // inflated to its end.
  corrupt.resize(corrupt.size() - 5);
  bytes bad_method = gfx_test::text_chunk_data("zTXt", "Comment", text);
  // The keyword is 7 letters and a zero byte, so byte 8 is the compression method. PNG defines
  // method 0 only.
  bad_method[8] = 1;
  // 131,072 equal letters deflate to a tiny chunk, so the reader cannot go by the chunk's size and
  // has to limit what comes out of it.
  const bytes bomb = gfx_test::text_chunk_data("zTXt", "Comment", std::string(1 << 17, 'a'));
  for (const bytes& data : {corrupt, bad_method, bomb}) {
    const bytes png = gfx_test::assemble({{"IHDR", gfx_test::ihdr(1, 1, 8, 0)}, {"zTXt", data},
                                          {"IDAT", gfx_test::deflate_all({0, 7})}, {"IEND", {}}});
    const auto read = vark::png::read(png.data(), png.size());
    ASSERT_TRUE(read.ok()) << read.error;
    // The text is optional, the picture is not: a bad text is dropped without making the read
    // fail.
    EXPECT_TRUE(read.value.texts.empty());
  }
}

TEST(TilePng, AReorderedPaletteIsReadByColour) {
  // 20 tiles and 7 bytes at 6 tiles a row, so the picture has a partial tile and three cells of
  // padding, which must also survive the new palette order.
  const bytes block = vark_test::random_bytes(32 * 20 + 7, 21);
  for (const auto& [name, colours] :
       std::vector<std::pair<const char*, vark::palette>>{{"grey ramp", {}}, {"game", game_colours()}})
    for (bool transparent : {false, true})
      for (const char* text_type : {"tEXt", "zTXt", "iTXt"}) {
        vark::export_options options;
        options.colours = colours;
        options.width_tiles = 6;
        options.pad_index = 4;
        options.transparent_pad = transparent;
        const bytes png = vark::export_tiles_png(block.data(), block.size(), options).value.png;
        const bytes reordered = resaved(png, text_type);
        // Makes sure the palette did change. If it came out the same, the import could pass by
        // taking the indices as they are.
        ASSERT_NE(read_ok(reordered).palette, read_ok(png).palette);
        const auto back = import_ok(reordered);
        EXPECT_EQ(back.bytes, block) << name << (transparent ? ", transparent pad, " : ", ") << text_type;
        // The flag says that indices were translated by colour. No warning may go with it, as the
        // colours are distinct and the translation is exact.
        EXPECT_TRUE(back.reordered);
        EXPECT_TRUE(back.warnings.empty());
        EXPECT_EQ(back.palette_name, "the palette its tile record keeps");
        // In order, the indices are taken as they are.
        const auto same = import_ok(png);
        EXPECT_EQ(same.bytes, block);
        EXPECT_FALSE(same.reordered);
      }
}

// A picture whose record keeps no palette, as earlier versions wrote it.
bytes without_record_palette(const bytes& png) {
  return repainted(png, [](vark::png::picture& p) {
    std::string& text = p.texts.at(0).text;
    // Cuts from the palette field to the end, which is right as long as format_tile_record writes
    // it last. If the field were missing, erase would throw instead of leaving the text unchanged.
    text.erase(text.find(" palette="));
  });
}

TEST(TilePng, ThePaletteGivenMatchesAnIndexedPicture) {
  const bytes block = vark_test::random_bytes(32 * 16, 22);
  vark::export_options options;
  options.colours = game_colours();
  const bytes png = without_record_palette(vark::export_tiles_png(block.data(), block.size(), options).value.png);
  const bytes reordered = resaved(png);
  // Without a palette to compare with, the indices are taken as they are:
  // the bytes differ.
  const auto blind = import_ok(reordered);
  // Taking the indices unchanged is not an error as far as the import can tell, so the wrong bytes
  // come back without a complaint. This is why records keep the palette.
  EXPECT_NE(blind.bytes, block);
  EXPECT_FALSE(blind.reordered);
  // Given, the palette puts them back.
  vark::import_options given;
  given.colours = game_colours();
  // A name supplied by the caller is passed through to the result and to messages, in place of the
  // wording used for the record's palette.
  given.palette_name = "16 colours of game.pal (BGR555)";
  const auto back = import_ok(reordered, given);
  EXPECT_EQ(back.bytes, block);
  EXPECT_TRUE(back.reordered);
  EXPECT_EQ(back.palette_name, "16 colours of game.pal (BGR555)");
  // A palette given wins over the record's.
  const bytes recorded = vark::export_tiles_png(block.data(), block.size(), options).value.png;
  // One colour of the given palette no longer matches the picture. The record's palette would have
  // fitted, so the refusal shows that it was not used as a fallback.
  given.colours[0] = {1, 2, 3};
  const auto refused = vark::import_tiles_png(recorded.data(), recorded.size(), given);
  ASSERT_FALSE(refused.ok());
}

TEST(TilePng, AColourOutsideThePaletteIsRefusedByName) {
  // 0x0f in each plane gives index 0 in the left half of a row and 15 in the right half, so the
  // picture uses just two colours before it is edited.
  const bytes block(32 * 4, 0x0f);
  vark::export_options options;
  options.colours = game_colours();
  const bytes png = vark::export_tiles_png(block.data(), block.size(), options).value.png;
  // The paint program's palette: one colour nudged, and the rest reordered.
  bytes edited = repainted(png, [](vark::png::picture& p) {
    // Reversing the palette and replacing each index with 15 - index leaves the picture looking
    // the same.
    std::reverse(p.palette.begin(), p.palette.end());
    for (std::uint8_t& index : p.indices) index = static_cast<std::uint8_t>(15 - index);
    // Pixel (5, 3) of a picture 128 wide gets index 2, which no other pixel uses. Recolouring that
    // entry therefore changes this pixel alone and brings the colours in use to three.
    p.indices[3 * 128 + 5] = 2;
    p.palette[2] = {1, 2, 3, 255};
  });
  const auto refused = vark::import_tiles_png(edited.data(), edited.size(), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error.find("the picture's palette is not the palette its tile record keeps in order, "
                               "and 1 of the 3 colours its pixels use is not in it: colour #010203 at "
                               "(5, 3) is not in the palette its tile record keeps"),
            std::string::npos)
      << refused.error;
  vark::import_options given;
  given.colours = game_colours();
  given.palette_name = "16 colours of game.pal (BGR555)";
  const auto named = vark::import_tiles_png(edited.data(), edited.size(), given);
  ASSERT_FALSE(named.ok());
  // The same fault with a palette given by the caller: the message now names that palette, so the
  // user can tell which one was compared.
  EXPECT_NE(named.error.find("colour #010203 at (5, 3) is not in 16 colours of game.pal (BGR555)"),
            std::string::npos)
      << named.error;
}

TEST(TilePng, AColourThePaletteHoldsTwiceKeepsItsIndexWhenItCan) {
  // Indices 3 and 9 are one colour; the picture uses both.
  vark::palette colours = game_colours();
  // A colour held twice cannot tell by itself which index is meant. The cases below differ in how
  // much the picture still says about it.
  colours[9] = colours[3];
  bytes block(32 * 2);
  for (std::size_t i = 0; i < 16; ++i) block[i] = 0xff;       // tile 0: planes 0-1 set: index 3
  for (std::size_t i = 32; i < 48; i += 2) block[i] = 0xff;    // tile 1: plane 0 ...
  for (std::size_t i = 48; i < 64; i += 2) block[i + 1] = 0xff;  // ... and plane 3: index 9
  vark::export_options options;
  options.colours = colours;
  // Two tiles at 2 a row leave no padding, so the pixels are those of the two tiles.
  options.width_tiles = 2;
  const bytes png = vark::export_tiles_png(block.data(), block.size(), options).value.png;

  // In order: as they are, no warning.
  const auto same = import_ok(png);
  EXPECT_EQ(same.bytes, block);
  EXPECT_TRUE(same.warnings.empty());
  // Moved, but index 9 still holds the colour: 9 stays 9; the entry that
  // moved to 5 stands for the first of the two, 3, with a warning.
  const bytes moved = repainted(png, [](vark::png::picture& p) {
    // Swaps two entries and moves the pixels along, so the picture looks the same. Entry 3 now
    // shows another colour, while entry 9 is untouched.
    std::swap(p.palette[3], p.palette[5]);
    for (std::uint8_t& index : p.indices)
      if (index == 3) index = 5;
  });
  const auto back = import_ok(moved);
  EXPECT_EQ(back.bytes, block);
  // One warning for the colour, not one a pixel. It names both indices, the first pixel concerned
  // and the index chosen.
  ASSERT_EQ(back.warnings.size(), 1u);
  EXPECT_EQ(back.warnings[0],
            "colour " + vark::hex_colour(colours[3]) + " is indices 3 and 9 of the palette its tile "
            "record keeps alike; the picture's palette is reordered, so its pixels of that colour "
            "(the first at (0, 0)) were read as index 3");
  // Merged into one entry, as a paint program that rebuilds the palette
  // does, both read as index 3: the warning says so.
  const auto merged = import_ok(resaved(png));
  EXPECT_EQ(bytes(merged.bytes.begin(), merged.bytes.begin() + 32), bytes(block.begin(), block.begin() + 32));
  // The second tile was index 9 and now reads as index 3 throughout, so its bytes equal those of
  // the first tile. The difference between them is lost when the entries are merged.
  EXPECT_EQ(bytes(merged.bytes.begin() + 32, merged.bytes.end()), bytes(block.begin(), block.begin() + 32));
  EXPECT_EQ(merged.warnings.size(), 1u);
}

// The picture enlarged `scale` times, every pixel a scale x scale square.
bytes enlarged(const bytes& png, std::uint32_t scale) {
  const vark::png::picture read = read_ok(png);
  vark::png::indexed_picture out{read.width * scale, read.height * scale, {}, read.palette, read.texts};
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x)
      out.indices.push_back(read.indices[y / scale * read.width + x / scale]);
  return vark::png::write_indexed(out).value;
}

TEST(TilePng, AnEnlargedPictureIsRefusedWithItsSizeOrReadAtItsScale) {
  const bytes block = padded_block();
  const bytes png = padded_2bpp_png();  // 24 x 8
  for (std::uint32_t scale : {2u, 3u}) {
    const bytes big = enlarged(png, scale);
    const std::string size = std::to_string(24 * scale) + " x " + std::to_string(8 * scale);
    const std::string n = std::to_string(scale);
    // Reading whole tiles must not be a way around the check, as an enlarged picture would give
    // tiles of enlarged pixels.
    for (bool whole : {false, true}) {
      vark::import_options options;
      options.whole_tiles = whole;
      const auto refused = vark::import_tiles_png(big.data(), big.size(), options);
      ASSERT_FALSE(refused.ok());
      // The whole message is compared, because it gives the user the factor, the original size and
      // the option that reads the picture as it is.
      EXPECT_EQ(refused.error, "the picture is " + size + " pixels, its tile record's 24 x 8 enlarged " +
                                   n + " times (every " + n + " x " + n + " square one colour); scale "
                                   "it back to 24 x 8 pixels, or read it at scale " + n + " (--scale " +
                                   n + ")");
    }
    vark::import_options at_scale;
    at_scale.scale = scale;
    // At its scale, each square is read as one pixel, and then the record's size and byte count
    // apply as for the original.
    const auto back = import_ok(big, at_scale);
    EXPECT_EQ(back.bytes, block) << scale;
    EXPECT_EQ(back.scale, scale);
    // Saved as RGB, too.
    EXPECT_EQ(import_ok(as_rgb(big, false), at_scale).bytes, block);
  }
  // Smoothed: scaled back without smoothing, not read.
  const bytes smooth = repainted(enlarged(png, 2), [](vark::png::picture& p) { p.indices[48 + 3] ^= 1; });
  const auto refused = vark::import_tiles_png(smooth.data(), smooth.size(), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error.find("enlarged 2 times, but with smoothing (pixel (3, 1) differs from (2, 0)); "
                               "scale it back to 24 x 8 pixels without smoothing"),
            std::string::npos) << refused.error;
  vark::import_options at_two;
  // Giving the scale does not override the check: a square of mixed colours has no single index to
  // read.
  at_two.scale = 2;
  const auto mixed = vark::import_tiles_png(smooth.data(), smooth.size(), at_two);
  ASSERT_FALSE(mixed.ok());
  EXPECT_NE(mixed.error.find("pixel (3, 1) differs from (2, 0), so its 2 x 2 square is not one colour"),
            std::string::npos) << mixed.error;
  vark::import_options at_five;
  // Neither 24 nor 8 is a multiple of 5, so the size is refused before any square is looked at.
  at_five.scale = 5;
  const auto uneven = vark::import_tiles_png(png.data(), png.size(), at_five);
  ASSERT_FALSE(uneven.ok());
  EXPECT_NE(uneven.error.find("24 x 8 pixels, which is not a whole number of 5 x 5 squares"),
            std::string::npos) << uneven.error;
}

TEST(TilePng, WholeTilesOnlyForRowsAddedAtTheBottom) {
  const bytes png = padded_2bpp_png();  // 24 x 8, 3 tiles a row
  // Makes a picture of another size with the original in the top left corner and index 1
  // elsewhere. A narrower picture loses the columns that do not fit, while the record still says
  // 24 x 8.
  const auto grown = [&](std::uint32_t width, std::uint32_t height) {
    const vark::png::picture read = read_ok(png);
    vark::png::indexed_picture out{width, height, bytes(std::size_t{width} * height, 1), read.palette, read.texts};
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 24 && x < width; ++x) out.indices[y * width + x] = read.indices[y * 24 + x];
    return vark::png::write_indexed(out).value;
  };
  // Two rows added: refused without whole tiles, with the hint; read with it.
  const bytes taller = grown(24, 24);
  const auto refused = vark::import_tiles_png(taller.data(), taller.size(), {});
  ASSERT_FALSE(refused.ok());
  // The height went from 8 to 24 pixels at the same width, which is where the 2 added rows of
  // tiles come from.
  EXPECT_EQ(refused.error, "the picture is 24 x 24 pixels, but its tile record says it was written 24 x 8; "
                           "give it back that size, or read whole tiles to take the 2 rows of tiles "
                           "added at the bottom");
  vark::import_options whole;
  whole.whole_tiles = true;
  const auto all = import_ok(taller, whole);
  // Three rows of three tiles at 16 bytes are 144: the 48 bytes of the original row, then six new
  // tiles.
  EXPECT_EQ(all.bytes.size(), 9u * 16);
  EXPECT_EQ(bytes(all.bytes.begin() + 48, all.bytes.end()), repeat({0xff, 0x00}, 48)) << "index 1";
  // Wider or narrower: no hint, and whole tiles refuse it, as its tiles
  // would come in another order.
  for (const auto& [width, height] : {std::pair{32u, 8u}, std::pair{16u, 16u}, std::pair{48u, 24u}}) {
    // The sizes are chosen so that none is an even enlargement: 48 x 24 is twice the width but
    // three times the height.
    const bytes other = grown(width, height);
    const auto plain = vark::import_tiles_png(other.data(), other.size(), {});
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error.find("whole tiles"), std::string::npos) << plain.error;
    EXPECT_NE(plain.error.find("give it back that size"), std::string::npos) << plain.error;
    // With 4 tiles a row instead of 3, the first tile of the second row would be tile 4 and not
    // tile 3, so the bytes would come out shuffled.
    const auto forced = vark::import_tiles_png(other.data(), other.size(), whole);
    ASSERT_FALSE(forced.ok()) << width << " x " << height;
    EXPECT_EQ(forced.error, "the picture is " + std::to_string(width) + " pixels wide, but its tile record says 24: "
                            "its tiles would be read in another order; give it back that width (whole "
                            "tiles are read only from rows added at the bottom)");
  }
}

TEST(Palette, RowsOfALargerPalette) {
  vark::palette cgram;
  // Red is the index, so a wrong starting point shows at once in the colours that come back.
  for (unsigned i = 0; i < 256; ++i)
    cgram.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7});
  // A row is as long as the format has colours, so it starts at row * count: row 5 of 2bpp is
  // colour 20, row 3 of 4bpp is colour 48.
  const struct {
    tile_format format;
    std::size_t row, first, count;
  } rows[] = {{tile_format::bpp4, 0, 0, 16},  {tile_format::bpp4, 3, 48, 16}, {tile_format::bpp4, 15, 240, 16},
              {tile_format::bpp2, 5, 20, 4},  {tile_format::bpp2, 63, 252, 4}, {tile_format::bpp1, 7, 14, 2},
              {tile_format::bpp8, 0, 0, 256}};
  for (const auto& r : rows) {
    const auto got = vark::palette_row(cgram, r.format, r.row);
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.value, vark::palette(cgram.begin() + r.first, cgram.begin() + r.first + r.count))
        << vark::tile_format_name(r.format) << " row " << r.row;
  }
  // A palette that ends inside the row gives what it has.
  EXPECT_EQ(vark::palette_row(vark::palette(cgram.begin(), cgram.begin() + 20), tile_format::bpp4, 1).value.size(), 4u);
  // The messages give the number of rows and the valid range, counted from 0. One row and one
  // colour need the singular, which the last three cases check.
  const struct {
    std::size_t colours;
    tile_format format;
    std::size_t row;
    const char* message;
  } bad[] = {
      {256, tile_format::bpp4, 16, "the palette's 256 colours make 16 rows of 16 4bpp colours (0 to 15): there is no row 16"},
      {256, tile_format::mode7, 1, "256 colours make 1 row of 256 mode7 colours (0 to 0): there is no row 1"},
      {16, tile_format::bpp4, 1, "16 colours make 1 row of 16 4bpp colours (0 to 0): there is no row 1"},
      {1, tile_format::bpp2, 2, "the palette's 1 colour makes"},
  };
  for (const auto& b : bad) {
    const auto got = vark::palette_row(vark::palette(cgram.begin(), cgram.begin() + b.colours), b.format, b.row);
    ASSERT_FALSE(got.ok()) << b.message;
    EXPECT_NE(got.error.find(b.message), std::string::npos) << got.error;
  }
}

TEST(TilePng, APaletteRowColoursThePictureAndReadsItBack) {
  vark::palette cgram;
  for (unsigned i = 0; i < 256; ++i)
    cgram.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i)});
  const bytes block = vark_test::random_bytes(32 * 6, 23);
  vark::export_options options;
  options.colours = cgram;
  // Row 5 of a 4bpp palette starts at 5 * 16 = 80, and its 16 colours become entries 0 to 15 of
  // the picture.
  options.palette_row = 5;
  const auto exported = vark::export_tiles_png(block.data(), block.size(), options);
  ASSERT_TRUE(exported.ok()) << exported.error;
  const vark::png::picture read = read_ok(exported.value.png);
  for (std::size_t i = 0; i < 16; ++i)
    EXPECT_EQ(read.palette[i], (vark::png::rgba8{cgram[80 + i].r, cgram[80 + i].g, cgram[80 + i].b, 255})) << i;
  // Reordered and read with the same row of the dump.
  const bytes reordered = without_record_palette(resaved(exported.value.png, "tEXt"));
  vark::import_options given;
  given.colours = cgram;
  given.palette_row = 5;
  EXPECT_EQ(import_ok(reordered, given).bytes, block);
  // Row 4 has colours 64 to 79, and none of them is in the picture, so the wrong row is refused
  // instead of giving wrong bytes.
  given.palette_row = 4;
  EXPECT_FALSE(vark::import_tiles_png(reordered.data(), reordered.size(), given).ok()) << "another row";
  given.palette_row = 16;
  const auto missing = vark::import_tiles_png(reordered.data(), reordered.size(), given);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error.find("there is no row 16"), std::string::npos) << missing.error;
  options.palette_row = 16;
  const auto no_row = vark::export_tiles_png(block.data(), block.size(), options);
  ASSERT_FALSE(no_row.ok());
  EXPECT_NE(no_row.error.find("there is no row 16"), std::string::npos) << no_row.error;
  // A short last row is completed from the ramp, with a warning.
  options.colours.resize(84);
  options.palette_row = 5;
  const auto short_row = vark::export_tiles_png(block.data(), block.size(), options);
  ASSERT_TRUE(short_row.ok()) << short_row.error;
  EXPECT_EQ(short_row.value.warnings,
            std::vector<std::string>{"the palette has 4 colours; indices 4 to 15 show the grey ramp's"});
}

}  // namespace
