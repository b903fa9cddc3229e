// End-to-end tests of the tile commands: tiles draws a block as a PNG
// picture, pack-tiles turns the picture back into bytes, and insert puts
// them back into the image; help, refusals that leave every file as it
// was, and the sample image's banner round trip.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "gfx/png.h"
#include "gfx/tile_png.h"
#include "gfx/tiles.h"
#include "tests/block_builder.h"
#include "tests/gfx_png_builder.h"
#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vark_test::read_file;
using vark_test::write_file;
using bytes = std::vector<std::uint8_t>;

bytes bytes_of(const std::string& text) { return bytes(text.begin(), text.end()); }

// The sample image's banner: where its block and colours lie.
constexpr const char* banner_at = "0x1000";
constexpr const char* banner_colours_at = "0x1800";

class Tiles : public vark_test::tool_test {
 protected:
  void SetUp() override {
    tool_test::SetUp();
    fs::copy_file(fs::path(VARK_SOURCE_DIR) / "examples" / "sample.smc", dir / "image.smc");
    sample = read_file(dir / "image.smc");
  }

  vark_test::run_result companion(const std::vector<std::string>& args) {
    return run_tool("VARKESTROLIUM_C", args);
  }

  std::string sample;
};

// An 8 x 8 indexed picture of `index` everywhere, with `colours` colours
// and no tile record.
bytes plain_indexed_png(std::uint8_t index, std::size_t colours, std::uint32_t width = 8) {
  vark::png::indexed_picture picture;
  picture.width = width;
  picture.height = 8;
  picture.indices.assign(width * 8, index);
  picture.palette.assign(colours, vark::png::rgba8{});
  for (std::size_t i = 0; i < colours; ++i)
    picture.palette[i] = {static_cast<std::uint8_t>(i), 0, 0, 255};
  return vark::png::write_indexed(picture).value;
}

// An 8 x 8 RGB picture of 64 colours, one a pixel.
bytes many_colours_png() {
  std::vector<unsigned> samples;
  for (unsigned i = 0; i < 64; ++i) samples.insert(samples.end(), {i * 4, 0, 0});
  return gfx_test::assemble(
      {{"IHDR", gfx_test::ihdr(8, 8, 8, 2)},
       {"IDAT", gfx_test::deflate_all(
                    gfx_test::filter_rows(gfx_test::pack_rows(samples, 24, 8), 3, {0}))},
       {"IEND", {}}});
}

TEST_F(Tiles, HelpNamesTheCommands) {
  struct help {
    std::vector<std::string> args;
    std::string shows;
  };
  const help cases[] = {
      {{"--help"}, "\n  tiles       draw the block at ADDRESS as tiles"},
      {{"--help"}, "\n  pack-tiles  turn the PNG picture INPUT back into tile bytes"},
      {{"tiles", "--help"}, "usage: varkestrolium_c tiles [options] IMAGE ADDRESS OUTPUT\n"},
      {{"tiles", "-h"}, "--palette FILE|ADDRESS"},
      {{"pack-tiles", "--help"}, "usage: varkestrolium_c pack-tiles [options] INPUT OUTPUT\n"},
  };
  for (const help& c : cases) {
    const vark_test::run_result r = companion(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Tiles, TilesRefusalsTouchNothing) {
  write_file(dir / "kept.png", bytes_of("an earlier picture"));
  write_file(dir / "odd.pal", bytes_of("ab"));
  write_file(dir / "empty.bin", {0, 0, 0});  // a block of no tokens
  struct refusal {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string not_an_address =
      "is not a hexadecimal file offset (0x2DBA3) or a SNES address ($C2:DBA3)";
  const refusal cases[] = {
      {{"tiles", "image.smc", banner_at, "kept.png"}, "kept.png already exists; -f replaces it"},
      {{"tiles", "image.smc", banner_at, "image.smc", "-f"},
       "the output file is the image; nothing written"},
      {{"tiles", "image.smc", banner_at, "out.png", "--bpp", "3"},
       "--bpp takes 1, 2, 4, 8 or m7, not '3'"},
      {{"tiles", "image.smc", banner_at, "out.png", "--width", "513"},
       "--width takes a number of tiles a row from 1 to 512, not '513' (decimal, or hexadecimal "
       "after 0x)"},
      {{"tiles", "image.smc", banner_at, "out.png", "--width", "$10"},
       "--width takes a number of tiles a row from 1 to 512, not '$10' (decimal, or hexadecimal "
       "after 0x)"},
      {{"tiles", "image.smc", "0x7FFF", "out.png"},
       "no valid block at 0x7FFF ($00:FFFF, LoROM): its two header bytes do not lie inside the "
       "file; nothing written"},
      {{"tiles", "empty.bin", "0", "out.png"},
       "the block at 0x0 decodes to nothing: there are no tiles to draw; nothing written"},
      {{"tiles", "image.smc", banner_at, "out.png", "--palette", "colours.bin"},
       "--palette takes a palette file or an address in the image: there is no file "
       "'colours.bin', and address 'colours.bin' " + not_an_address},
      {{"tiles", "image.smc", banner_at, "out.png", "--palette", "0x7FF0"},
       "the palette at 0x7FF0 ($00:FFF0, LoROM) takes 32 bytes (16 BGR555 colours), but the "
       "image ends 16 bytes after it"},
      {{"tiles", "image.smc", banner_at, "out.png", "--palette", "odd.pal"},
       "cannot read the palette odd.pal: an RGB palette takes 3 bytes a colour; 2 bytes is not a "
       "multiple of 3"},
  };
  for (const refusal& c : cases) {
    const vark_test::run_result r = companion(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, "varkestrolium_c: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir / "out.png"));
  EXPECT_EQ(read_file(dir / "kept.png"), "an earlier picture");
  EXPECT_EQ(read_file(dir / "image.smc"), sample);
}

TEST_F(Tiles, PackTilesRefusalsTouchNothing) {
  write_file(dir / "kept.bin", bytes_of("earlier bytes"));
  write_file(dir / "fine.png", plain_indexed_png(3, 4));
  write_file(dir / "index16.png", plain_indexed_png(16, 17));
  write_file(dir / "narrow.png", plain_indexed_png(0, 2, 12));
  write_file(dir / "rgb.png", many_colours_png());
  write_file(dir / "text.png", bytes_of("not a picture"));
  struct refusal {
    std::vector<std::string> args;
    std::string message;
  };
  const refusal cases[] = {
      {{"pack-tiles", "fine.png", "kept.bin", "--bpp", "2"}, "kept.bin already exists; -f replaces it"},
      {{"pack-tiles", "index16.png", "index16.png", "-f"},
       "the output file is the input file; nothing written"},
      {{"pack-tiles", "index16.png", "out.bin"},
       "index16.png: the picture carries no tile record: give its bpp; nothing written"},
      {{"pack-tiles", "index16.png", "out.bin", "--bpp", "m8"}, "--bpp takes 1, 2, 4, 8 or m7, not 'm8'"},
      {{"pack-tiles", "index16.png", "out.bin", "--bpp", "4"},
       "index16.png: pixel (0, 0) holds index 16, above 15, the largest in 4bpp tiles; nothing "
       "written"},
      {{"pack-tiles", "narrow.png", "out.bin", "--bpp", "2"},
       "narrow.png: the picture is 12 pixels wide, not a whole number of 8-pixel tiles; nothing "
       "written"},
      {{"pack-tiles", "rgb.png", "out.bin", "--bpp", "4"},
       "rgb.png: the picture has 64 colours, 63 of them not one palette colour: colour #040000 at "
       "(1, 0) is not in the palette; save it as an indexed picture or give the palette it was "
       "drawn with; nothing written"},
      {{"pack-tiles", "text.png", "out.bin", "--bpp", "4"},
       "text.png: not a PNG file (its first 8 bytes are not the PNG signature); nothing written"},
      {{"pack-tiles", "rgb.png", "out.bin", "--bpp", "4", "--palette", "text.png"},
       "cannot read the palette text.png: a palette file of 13 bytes is neither BGR555 colours (an "
       "even size up to 512 bytes) nor RGB triples (a multiple of 3 up to 768 bytes, or a name "
       "ending in .pal)"},
  };
  for (const refusal& c : cases) {
    const vark_test::run_result r = companion(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, "varkestrolium_c: " + c.message + "\n");
  }
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  EXPECT_EQ(read_file(dir / "kept.bin"), "earlier bytes");
}

// The banner's bytes with the first row of tiles painted over with index 1.
bytes flatten_first_row(bytes tiles) {
  std::uint8_t pixels[vark::tile_pixels];
  std::fill(std::begin(pixels), std::end(pixels), std::uint8_t{1});
  for (std::size_t t = 0; t < 16; ++t) vark::encode_tile(vark::tile_format::bpp4, pixels, &tiles[32 * t]);
  return tiles;
}

TEST_F(Tiles, BannerRoundTripsThroughAPicture) {
  vark_test::run_result r = companion({"unpack", "image.smc", banner_at, "banner.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string banner = read_file(dir / "banner.bin");
  ASSERT_EQ(banner.size(), 1536u);

  r = companion({"tiles", "image.smc", banner_at, "banner.png", "--palette", banner_colours_at,
                 "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["command"], "tiles");
  EXPECT_EQ(report["snes_address"], "$00:9000");
  EXPECT_EQ(report["unpacked_size"], 1536);
  EXPECT_EQ(report["format"], "4bpp");
  EXPECT_EQ(report["width"], 128);
  EXPECT_EQ(report["height"], 24);
  EXPECT_EQ(report["whole_tiles"], 48);
  EXPECT_EQ(report["remainder"], 0);
  EXPECT_EQ(report["padding_tiles"], 0);
  EXPECT_EQ(report["palette"], "16 BGR555 colours at 0x1800 ($00:9800, LoROM)");
  // The picture make demo writes, committed for the README, is this one.
  EXPECT_EQ(read_file(dir / "banner.png"),
            read_file(fs::path(VARK_SOURCE_DIR) / "examples" / "sample_tiles.png"));

  // Unchanged, the picture gives back the block's bytes, and inserting them
  // leaves the image as it was.
  r = companion({"pack-tiles", "banner.png", "again.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "banner.png: indexed picture, the size its tile record gives\n"
            "  48 4bpp tiles, 1536 bytes\n  written to again.bin\n");
  EXPECT_EQ(read_file(dir / "again.bin"), banner);
  r = companion({"insert", "again.bin", "image.smc", banner_at});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "image.smc"), sample);

  // A picture edited as a paint program would (the top row of tiles
  // painted over) gives the edited tiles, which go into the image.
  const std::string png_file = read_file(dir / "banner.png");
  vark::png::picture read =
      vark::png::read(reinterpret_cast<const std::uint8_t*>(png_file.data()), png_file.size()).value;
  vark::png::indexed_picture edited{read.width, read.height, read.indices, read.palette, read.texts};
  std::fill(edited.indices.begin(), edited.indices.begin() + 128 * 8, std::uint8_t{1});
  write_file(dir / "edited.png", vark::png::write_indexed(edited).value);
  r = companion({"pack-tiles", "edited.png", "edited.bin", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["size"], 1536);
  const bytes expected = flatten_first_row(bytes_of(banner));
  EXPECT_EQ(read_file(dir / "edited.bin"), std::string(expected.begin(), expected.end()));
  r = companion({"insert", "edited.bin", "image.smc", banner_at});
  ASSERT_EQ(r.status, 0) << r.err;
  r = companion({"unpack", "image.smc", banner_at, "check.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "check.bin"), read_file(dir / "edited.bin"));
}

TEST_F(Tiles, PartialTileAndPaddingRoundTrip) {
  // 100 bytes: six 16-byte 2bpp tiles and 4 bytes, three tiles a row.
  write_file(dir / "odd.bin", vark_test::literal_block(100, [](unsigned i) { return i * 7 + 3; }));
  vark_test::run_result r =
      companion({"tiles", "odd.bin", "0", "odd.png", "--bpp", "2", "--width", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "block at 0x0: 115 bytes packed, 100 unpacked\n"
            "  6 whole 2bpp tiles and a partial one of 4 bytes, 3 a row: 24 x 24 pixels, 2 padding "
            "tiles of index 0\n  palette: the grey ramp\n  written to odd.png\n");
  EXPECT_EQ(r.err,
            "varkestrolium_c: warning: the block's 100 bytes are not a whole number of 2bpp tiles "
            "(16 bytes each): the last tile holds its final 4 bytes, drawn with 12 zero bytes "
            "after them; the picture records the size, so pack-tiles gives back exactly 100\n");
  r = companion({"pack-tiles", "odd.png", "odd-tiles.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  bytes expected(100);
  for (unsigned i = 0; i < 100; ++i) expected[i] = static_cast<std::uint8_t>(i * 7 + 3);
  EXPECT_EQ(read_file(dir / "odd-tiles.bin"), std::string(expected.begin(), expected.end()));

  // Every tile, padding included, with --whole-tiles: 9 tiles.
  r = companion({"pack-tiles", "odd.png", "whole.bin", "--whole-tiles"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "whole.bin").size(), 9u * 16);
}

TEST_F(Tiles, RepaintedPictureMapsOntoThePalette) {
  // A picture saved as RGB: the colours of the picture tiles wrote map it
  // back onto indices.
  vark_test::run_result r =
      companion({"tiles", "image.smc", banner_at, "banner.png", "--palette", banner_colours_at});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string png_file = read_file(dir / "banner.png");
  const vark::png::picture read =
      vark::png::read(reinterpret_cast<const std::uint8_t*>(png_file.data()), png_file.size()).value;
  std::vector<unsigned> samples;
  for (std::uint8_t index : read.indices) {
    const vark::png::rgba8 c = read.palette[index];
    samples.insert(samples.end(), {c.r, c.g, c.b});
  }
  std::vector<std::uint8_t> record;
  for (const vark::png::text_chunk& t : read.texts)
    if (t.keyword == "Comment") {
      record.insert(record.end(), t.keyword.begin(), t.keyword.end());
      record.push_back(0);
      record.insert(record.end(), t.text.begin(), t.text.end());
    }
  write_file(dir / "rgb.png",
             gfx_test::assemble(
                 {{"IHDR", gfx_test::ihdr(read.width, read.height, 8, 2)},
                  {"tEXt", record},
                  {"IDAT", gfx_test::deflate_all(gfx_test::filter_rows(
                               gfx_test::pack_rows(samples, read.width * 3, 8), 3, {4}))},
                  {"IEND", {}}}));

  r = companion({"pack-tiles", "rgb.png", "rgb.bin", "--palette", "banner.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "rgb.png: 10 colours mapped onto 16 colours of the picture banner.png, the size its "
            "tile record gives\n  48 4bpp tiles, 1536 bytes\n  written to rgb.bin\n");
  r = companion({"unpack", "image.smc", banner_at, "banner.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "rgb.bin"), read_file(dir / "banner.bin"));
}

}  // namespace
