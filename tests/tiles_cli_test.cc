// End-to-end tests of the tile commands: tiles draws a block as a PNG
// picture, pack-tiles turns the picture back into bytes, and insert puts
// them back into the image; help, refusals that leave every file as it
// was, and the sample image's banner round trip.
#include <nlohmann/json.hpp>

#include <algorithm>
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

// Only the characters are taken, without a closing zero, so "ab" gives exactly 2 bytes.
bytes bytes_of(const std::string& text) { return bytes(text.begin(), text.end()); }

// The sample image's banner: where its block and colours lie.
constexpr const char* banner_at = "0x1000";
// Both addresses are text because they are passed as command arguments. Tests that cut the colours
// out of `sample` use the number 0x1800 directly, so the two must be changed together.
constexpr const char* banner_colours_at = "0x1800";

// Each test works on its own copy of the sample image, so inserting into it cannot affect the
// example file. `sample` keeps the bytes as they were copied, for checking later that a command
// left the image alone or restored it.
class Tiles : public vark_test::tool_test {
 protected:
  void SetUp() override {
    tool_test::SetUp();
    fs::copy_file(fs::path(VARK_SOURCE_DIR) / "examples" / "sample.smc", dir / "image.smc");
    sample = read_file(dir / "image.smc");
  }

  // Runs the companion tool and returns its status and both output streams. File names in `args`
  // are relative to `dir`, where the tests write inputs and look for results.
  vark_test::run_result companion(const std::vector<std::string>& args) {
    return run_tool("VARKESTROLIUM_C", args);
  }

  std::string sample;
};

// An 8 x 8 indexed picture of `index` everywhere, with `colours` colours
// and no tile record.
bytes plain_indexed_png(std::uint8_t index, std::size_t colours, std::uint32_t width = 8) {
  // Colour i is red level i, so no two entries are equal for up to 256 colours. `index` has to be
  // below `colours`; the callers keep to that, with index 16 among 17 colours as the closest case.
  // A width of 12 gives a picture that is not whole tiles.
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
  // Red goes from 0 to 252 in steps of 4. Pixel 0 is black, which the grey ramp has, and the other
  // 63 colours are not in it; the first of those is #040000 at (1, 0), as the refusal in
  // PackTilesRefusalsTouchNothing says.
  for (unsigned i = 0; i < 64; ++i) samples.insert(samples.end(), {i * 4, 0, 0});
  // A row is 8 pixels of 3 samples, hence 24 samples of 8 bits, and filtering works on 3 bytes a
  // pixel. Colour type 2 in the header is plain RGB, so there is no palette to read indices from.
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
  // The command list entries begin with a line feed and two spaces, which ties the match to the
  // start of a line and not to a mention elsewhere in the help.
  const help cases[] = {
      {{"--help"}, "\n  tiles         draw the block at ADDRESS as tiles"},
      {{"--help"}, "\n  pack-tiles    turn the PNG picture INPUT back into tile bytes"},
      {{"tiles", "--help"}, "usage: varkestrolium_c tiles [options] IMAGE ADDRESS OUTPUT\n"},
      {{"tiles", "-h"}, "--palette FILE|ADDRESS"},
      {{"tiles", "-h"}, "--palette-row N"},
      {{"tiles", "-h"}, "--layout LAYOUT"},
      {{"pack-tiles", "-h"}, "--scale N"},
      {{"pack-tiles", "-h"}, "--layout LAYOUT"},
      {{"pack-tiles", "--help"}, "usage: varkestrolium_c pack-tiles [options] INPUT OUTPUT\n"},
  };
  for (const help& c : cases) {
    const vark_test::run_result r = companion(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
    // Help that was asked for goes to standard output with status 0, and leaves the error stream
    // empty.
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Tiles, TilesRefusalsTouchNothing) {
  write_file(dir / "kept.png", bytes_of("an earlier picture"));
  // The .pal ending makes this an RGB palette, so 2 bytes are refused as not a multiple of 3.
  // Under another name an even size would be read as BGR555 colours.
  write_file(dir / "odd.pal", bytes_of("ab"));
  write_file(dir / "empty.bin", {0, 0, 0});  // a block of no tokens
  struct refusal {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string not_an_address =
      "is not a hexadecimal file offset (0x2DBA3) or a SNES address ($C2:DBA3)";
  // Where `-f` is given with the image as output, it still must not overwrite the input. The
  // palette case shows that the image ends 16 bytes after 0x7FF0, at 0x8000, so a block at 0x7FFF
  // would have its second header byte outside the file. Width 513 is one above the limit.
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
    // The whole error text is compared, so a second message or a warning beside the refusal fails
    // as well.
    EXPECT_EQ(r.err, "varkestrolium_c: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Checked once after the loop: no case may have left out.png behind, not even an empty or
  // partial one. The contents of kept.png are not a picture, so any rewrite of it would show.
  EXPECT_FALSE(fs::exists(dir / "out.png"));
  EXPECT_EQ(read_file(dir / "kept.png"), "an earlier picture");
  EXPECT_EQ(read_file(dir / "image.smc"), sample);
}

TEST_F(Tiles, PackTilesRefusalsTouchNothing) {
  write_file(dir / "kept.bin", bytes_of("earlier bytes"));
  // Index 3 is the largest that 2bpp holds, so this picture is fit to pack, and only the existing
  // output file stands in the way in the first case.
  write_file(dir / "fine.png", plain_indexed_png(3, 4));
  // Index 16 is one above what 4bpp tiles can hold. The picture has no tile record either, so
  // without --bpp the refusal is about the missing format and comes before any index is judged.
  write_file(dir / "index16.png", plain_indexed_png(16, 17));
  write_file(dir / "narrow.png", plain_indexed_png(0, 2, 12));
  write_file(dir / "rgb.png", many_colours_png());
  write_file(dir / "text.png", bytes_of("not a picture"));
  struct refusal {
    std::vector<std::string> args;
    std::string message;
  };
  // text.png serves twice: as a picture it lacks the PNG signature, and as a palette its 13 bytes
  // are neither an even number nor a multiple of 3, so no palette format fits.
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
       "(1, 0) is not in the grey ramp; save it as an indexed picture or give the palette it was "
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
  // `tiles` is a copy, so the caller's bytes stay as they are. It must hold at least 16 tiles of
  // 32 bytes, 512 in all, because the loop writes that many without a check.
  std::uint8_t pixels[vark::tile_pixels];
  std::fill(std::begin(pixels), std::end(pixels), std::uint8_t{1});
  // One row of the banner is 16 tiles, 128 pixels wide. This must cover the same area as the 128 *
  // 8 pixels that the round trip test paints over in the picture.
  for (std::size_t t = 0; t < 16; ++t) vark::encode_tile(vark::tile_format::bpp4, pixels, &tiles[32 * t]);
  return tiles;
}

TEST_F(Tiles, BannerRoundTripsThroughAPicture) {
  vark_test::run_result r = companion({"unpack", "image.smc", banner_at, "banner.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string banner = read_file(dir / "banner.bin");
  // 48 tiles of 32 bytes; the sizes, tile counts and heights expected further on rest on this
  // number.
  ASSERT_EQ(banner.size(), 1536u);

  r = companion({"tiles", "image.smc", banner_at, "banner.png", "--palette", banner_colours_at,
                 "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // No --bpp or --width is given, so the report also pins the defaults: 4bpp and 16 tiles a row.
  // 48 tiles fill 3 rows exactly, which gives 128 x 24 pixels with no remainder and no padding.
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
  // The picture make demo writes, committed for the docs, is this one.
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
  // The whole image is compared, not just the block, so packing the same bytes again has to
  // reproduce the stored block and leave its surroundings untouched.
  EXPECT_EQ(read_file(dir / "image.smc"), sample);

  // A picture edited as a paint program would (the top row of tiles
  // painted over) gives the edited tiles, which go into the image.
  const std::string png_file = read_file(dir / "banner.png");
  vark::png::picture read =
      vark::png::read(reinterpret_cast<const std::uint8_t*>(png_file.data()), png_file.size()).value;
  // The texts are carried over together with the pixels, because the tile record travels in them;
  // without it pack-tiles would ask for the bpp.
  vark::png::indexed_picture edited{read.width, read.height, read.indices, read.palette, read.texts};
  // Indices are stored row by row, so the first 128 * 8 are the top 8 pixel rows, which is one
  // full row of tiles.
  std::fill(edited.indices.begin(), edited.indices.begin() + 128 * 8, std::uint8_t{1});
  write_file(dir / "edited.png", vark::png::write_indexed(edited).value);
  r = companion({"pack-tiles", "edited.png", "edited.bin", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["size"], 1536);
  // The expected bytes are made by encoding tiles directly, without going through a picture, so an
  // error in the PNG path cannot cancel itself out.
  const bytes expected = flatten_first_row(bytes_of(banner));
  EXPECT_EQ(read_file(dir / "edited.bin"), std::string(expected.begin(), expected.end()));
  r = companion({"insert", "edited.bin", "image.smc", banner_at});
  ASSERT_EQ(r.status, 0) << r.err;
  // The edited block is unpacked again and compared by content, since its packed form is not known
  // beforehand.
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
  // 100 bytes are 6 x 16 with 4 left over, so the seventh tile is filled up with 12 zero bytes.
  // Seven tiles at three a row need 3 rows, which have 9 places, so 2 of them are padding and the
  // picture is 24 x 24.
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
  // The same formula as in the block, cut to one byte: i = 37 gives 262, which is stored as 6. The
  // result must be exactly 100 bytes long, without the zeros that were added for drawing.
  for (unsigned i = 0; i < 100; ++i) expected[i] = static_cast<std::uint8_t>(i * 7 + 3);
  EXPECT_EQ(read_file(dir / "odd-tiles.bin"), std::string(expected.begin(), expected.end()));

  // Every tile, padding included, with --whole-tiles: 9 tiles.
  r = companion({"pack-tiles", "odd.png", "whole.bin", "--whole-tiles"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With --whole-tiles the recorded size no longer cuts the result: the 4 bytes, their 12 zeros
  // and both padding tiles come out too, 144 bytes in all.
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
  // Each index is replaced by its colour, so the new picture holds no indices and pack-tiles has
  // to find them again through the palette it is given.
  for (std::uint8_t index : read.indices) {
    const vark::png::rgba8 c = read.palette[index];
    samples.insert(samples.end(), {c.r, c.g, c.b});
  }
  // A tEXt chunk is the keyword, one zero byte and the text. Carrying the Comment over is what
  // lets the RGB picture be packed below with neither --bpp nor a size.
  std::vector<std::uint8_t> record;
  for (const vark::png::text_chunk& t : read.texts)
    if (t.keyword == "Comment") {
      record.insert(record.end(), t.keyword.begin(), t.keyword.end());
      record.push_back(0);
      record.insert(record.end(), t.text.begin(), t.text.end());
    }
  // Three samples a pixel make the row width * 3 samples long. Filter type 4 is used for the rows
  // here, where many_colours_png uses 0, so another way of storing rows is read too.
  write_file(dir / "rgb.png",
             gfx_test::assemble(
                 {{"IHDR", gfx_test::ihdr(read.width, read.height, 8, 2)},
                  {"tEXt", record},
                  {"IDAT", gfx_test::deflate_all(gfx_test::filter_rows(
                               gfx_test::pack_rows(samples, read.width * 3, 8), 3, {4}))},
                  {"IEND", {}}}));

  // A picture can serve as the palette: the 16 colours come from banner.png, while the pixels use
  // only 10 of them.
  r = companion({"pack-tiles", "rgb.png", "rgb.bin", "--palette", "banner.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "rgb.png: 10 colours mapped onto 16 colours of the picture banner.png, the size its "
            "tile record gives\n  48 4bpp tiles, 1536 bytes\n  written to rgb.bin\n");
  r = companion({"unpack", "image.smc", banner_at, "banner.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "rgb.bin"), read_file(dir / "banner.bin"));
}

// ------------------------------------------------------------ paint programs

vark::png::picture read_png(const std::string& file) {
  // A read that fails is recorded with its error, and the value is returned all the same, because
  // a function with a result cannot use ASSERT.
  const auto read = vark::png::read(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  EXPECT_TRUE(read.ok()) << read.error;
  return read.value;
}

// The picture as a paint program that rebuilds the palette on saving writes
// it: the colours used, brightest first, the record in a zTXt chunk.  With
// `keep_palette` false, the record's palette= is dropped, as in pictures
// earlier versions wrote.
bytes resaved(const std::string& file, bool keep_palette = true) {
  const vark::png::picture read = read_png(file);
  std::vector<gfx_test::rgba> colours;
  for (const auto& c : read.palette) colours.push_back({c.r, c.g, c.b, c.a});
  // The record is taken to be the first text of the picture; with no text at all, `at` throws and
  // the test fails there and does not read past the end.
  std::string record = read.texts.at(0).text;
  // This cuts from " palette=" to the end of the record, so it relies on that field being the last
  // one; a field after it would be lost too. If the field is missing, erase gets npos and throws.
  if (!keep_palette) record.erase(record.find(" palette="));
  return gfx_test::resaved_indexed(read.width, read.height, read.indices, colours, record);
}

// The picture enlarged `scale` times, or grown by `rows` rows of tiles of
// index 1 at the bottom.
bytes reshaped(const std::string& file, std::uint32_t scale, std::uint32_t rows = 0) {
  const vark::png::picture read = read_png(file);
  // The texts are copied unchanged, so the tile record still gives the old size while the picture
  // has a new one. That conflict is what the callers test.
  vark::png::indexed_picture out{read.width * scale, read.height * scale + rows * 8, {}, read.palette,
                                 read.texts};
  // The whole picture is filled with index 1 first, and the copy below stops at the enlarged
  // height, so the added rows at the bottom keep that index.
  out.indices.assign(std::size_t{out.width} * out.height, 1);
  // Each pixel takes the source pixel at its position divided by `scale`, rounded down, so every
  // source pixel becomes a square of one colour: at scale 3, columns 6 to 8 all read column 2.
  for (std::uint32_t y = 0; y < read.height * scale; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x)
      out.indices[std::size_t{y} * out.width + x] = read.indices[y / scale * read.width + x / scale];
  return vark::png::write_indexed(out).value;
}

TEST_F(Tiles, AReorderedPaletteRoundTripsExactly) {
  vark_test::run_result r = companion({"unpack", "image.smc", banner_at, "banner.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = companion({"tiles", "image.smc", banner_at, "banner.png", "--palette", banner_colours_at});
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir / "resaved.png", resaved(read_file(dir / "banner.png")));
  // Makes sure that saving really did change the order of the palette. If it had not, the test
  // below would pass without any matching by colour.
  ASSERT_NE(read_png(read_file(dir / "resaved.png")).palette, read_png(read_file(dir / "banner.png")).palette);

  // No palette is given: the one kept in the tile record is enough to turn the reordered indices
  // back into the original ones.
  r = companion({"pack-tiles", "resaved.png", "back.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "resaved.png: indexed picture, its reordered palette matched by colour to the palette "
            "its tile record keeps, the size its tile record gives\n"
            "  48 4bpp tiles, 1536 bytes\n  written to back.bin\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "back.bin"), read_file(dir / "banner.bin"));

  // A picture whose record keeps no palette is matched with --palette.
  write_file(dir / "colours.bin", bytes(sample.begin() + 0x1800, sample.begin() + 0x1820));
  write_file(dir / "old.png", resaved(read_file(dir / "banner.png"), false));
  r = companion({"pack-tiles", "old.png", "old.bin", "--palette", "colours.bin", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["reordered"], true);
  EXPECT_EQ(report["indexed"], true);
  EXPECT_EQ(report["layout"], "8x8");
  EXPECT_EQ(report["scale"], 1);
  // A palette was given but no row of it, so the field is null and not 0, which would name the
  // first row.
  EXPECT_TRUE(report["palette_row"].is_null());
  EXPECT_EQ(read_file(dir / "old.bin"), read_file(dir / "banner.bin"));

  // A colour that is in neither palette is refused by name.
  vark::png::picture painted = read_png(read_file(dir / "resaved.png"));
  // Changing one palette entry repaints all pixels that use it. The resaved palette holds only
  // colours in use, so index 2 is sure to have pixels and the refusal has something to report.
  painted.palette[2] = {0x12, 0x34, 0x56, 255};
  // The refusal names the first such pixel, counted row by row, so the test finds its position the
  // same way and splits it by the width of 128: position 300 would be (44, 2).
  const std::size_t first = static_cast<std::size_t>(
      std::find(painted.indices.begin(), painted.indices.end(), 2) - painted.indices.begin());
  const std::string where = "(" + std::to_string(first % 128) + ", " + std::to_string(first / 128) + ")";
  write_file(dir / "painted.png", vark::png::write_indexed({painted.width, painted.height, painted.indices,
                                                            painted.palette, painted.texts}).value);
  // The same picture is refused with either source of colours, and the two messages differ only in
  // how they name the palette.
  for (const auto& [args, palette] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"pack-tiles", "painted.png", "out.bin"}, "the palette its tile record keeps"},
           {{"pack-tiles", "painted.png", "out.bin", "--palette", "colours.bin"},
            "16 colours of colours.bin (BGR555)"}}) {
    r = companion(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varkestrolium_c: painted.png: the picture's palette is not " + palette +
                         " in order, and 1 of the 10 colours its pixels use is not in it: colour "
                         "#123456 at " + where + " is not in " + palette +
                         "; give the palette it was drawn with, or repaint that colour with colours "
                         "of the palette; nothing written\n");
  }
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

TEST_F(Tiles, AnEnlargedPictureIsRefusedOrReadWithScale) {
  vark_test::run_result r = companion({"unpack", "image.smc", banner_at, "banner.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = companion({"tiles", "image.smc", banner_at, "banner.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (std::uint32_t scale : {2u, 3u}) {
    const std::string n = std::to_string(scale);
    // big.png is written anew for each factor, always from the unscaled banner.png, so the factors
    // do not multiply.
    write_file(dir / "big.png", reshaped(read_file(dir / "banner.png"), scale));
    const std::string refusal =
        "varkestrolium_c: big.png: the picture is " + std::to_string(128 * scale) + " x " +
        std::to_string(24 * scale) + " pixels, its tile record's 128 x 24 enlarged " + n +
        " times (every " + n + " x " + n + " square one colour); scale it back to 128 x 24 "
        "pixels, or read it at scale " + n + " (--scale " + n + "); nothing written\n";
    // --whole-tiles does not get round the check: an enlarged picture would otherwise be cut into
    // 4 or 9 times as many tiles, all of them wrong.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pack-tiles", "big.png", "big.bin"},
          std::vector<std::string>{"pack-tiles", "big.png", "big.bin", "--whole-tiles"}}) {
      r = companion(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, refusal);
      EXPECT_FALSE(fs::exists(dir / "big.bin"));
    }
    // With the factor given, each square is read as one pixel again and the result equals the
    // unscaled tiles byte for byte.
    r = companion({"pack-tiles", "big.png", "big.bin", "--scale", n, "-f", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["scale"], scale);
    EXPECT_EQ(read_file(dir / "big.bin"), read_file(dir / "banner.bin"));
    // The next factor checks that a refusal leaves no big.bin, so this round's result has to go
    // first.
    fs::remove(dir / "big.bin");
  }
  r = companion({"pack-tiles", "banner.png", "out.bin", "--scale", "0"});
  EXPECT_EQ(r.err, "varkestrolium_c: --scale takes a whole factor from 1 to 64, not '0' (decimal, or hexadecimal after 0x)\n");

  // Rows of tiles added at the bottom are what --whole-tiles reads.
  write_file(dir / "taller.png", reshaped(read_file(dir / "banner.png"), 1, 1));
  // One row more makes the picture 128 x 32. No whole factor turns 24 into 32, so the refusal
  // speaks of added rows and not of an enlargement.
  r = companion({"pack-tiles", "taller.png", "taller.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varkestrolium_c: taller.png: the picture is 128 x 32 pixels, but its tile record "
                   "says it was written 128 x 24; give it back that size, or read whole tiles to "
                   "take the 1 row of tiles added at the bottom; nothing written\n");
  r = companion({"pack-tiles", "taller.png", "taller.bin", "--whole-tiles"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string taller = read_file(dir / "taller.bin");
  // 4 rows of 16 tiles are 64 tiles of 32 bytes, 2048 in all. The added row lies at the bottom and
  // so comes last, which leaves the first 1536 bytes as they were.
  ASSERT_EQ(taller.size(), 64u * 32);
  EXPECT_EQ(taller.substr(0, 1536), read_file(dir / "banner.bin"));
}

TEST_F(Tiles, LayoutsRoundTripThroughTheRecord) {
  vark_test::run_result r = companion({"unpack", "image.smc", banner_at, "banner.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const struct {
    const char* layout;
    const char* width;
    const char* shape;
  } cases[] = {{"8x16", "5", "5 a row in 8x16 objects: 40 x 112 pixels, 22 padding tiles"},
               {"16x16", "4", "4 a row in 16x16 objects: 32 x 128 pixels, 16 padding tiles"},
               {"16x16", "16", "16 a row in 16x16 objects: 128 x 32 pixels, 16 padding tiles"},
               {"8x16-linear", "16", "16 a row in 8x16-linear objects: 128 x 32 pixels, 16 padding tiles"},
               {"16x16-linear", "6", "6 a row in 16x16-linear objects: 48 x 64 pixels, no padding"}};
  for (const auto& c : cases) {
    // The file names are reused for each layout, hence the -f here and in both pack-tiles calls
    // below.
    r = companion({"tiles", "image.smc", banner_at, "objects.png", "--layout", c.layout, "--width",
                   c.width, "-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.shape), std::string::npos) << r.out;
    // Neither layout nor width is passed on: pack-tiles must take them from the record to put the
    // tiles back in their original order.
    r = companion({"pack-tiles", "objects.png", "objects.bin", "-f", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["layout"], c.layout);
    EXPECT_EQ(read_file(dir / "objects.bin"), read_file(dir / "banner.bin")) << c.layout << " " << c.width;
    // Through a paint program that reorders the palette, too.
    write_file(dir / "resaved.png", resaved(read_file(dir / "objects.png")));
    r = companion({"pack-tiles", "resaved.png", "objects.bin", "-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "objects.bin"), read_file(dir / "banner.bin"));
  }
  // Leaves a picture in the 16x16 layout for the refusals below; the last case of the loop was
  // 16x16-linear, which would change the first message.
  r = companion({"tiles", "image.smc", banner_at, "objects.png", "--layout", "16x16", "--json", "-f"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["layout"], "16x16");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"pack-tiles", "objects.png", "out.bin", "--layout", "8x16"},
       "objects.png: the picture was drawn in the 16x16 layout, not 8x16; read whole tiles to "
       "rearrange it; nothing written"},
      {{"pack-tiles", "objects.png", "out.bin", "--layout", "16x8"},
       "--layout takes 8x8, 8x16, 16x16, 8x16-linear or 16x16-linear, not '16x8'"},
      {{"tiles", "image.smc", banner_at, "out.png", "--layout", "16x16", "--width", "3"},
       "a row of 16x16 objects holds an even number of tiles, not 3; nothing written"},
  };
  for (const auto& c : refusals) {
    r = companion(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varkestrolium_c: " + c.message + "\n");
  }
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  EXPECT_FALSE(fs::exists(dir / "out.png"));
}

TEST_F(Tiles, APaletteRowOfACgramDump) {
  // 256 colours, the banner's 16 as row 3, the rest of another colour.
  bytes cgram;
  // 001F, stored low byte first, is pure red in BGR555. Reading a wrong row would therefore give a
  // picture of red only, which cannot equal the one drawn with the banner's colours.
  for (unsigned i = 0; i < 256; ++i) cgram.insert(cgram.end(), {0x1f, 0x00});
  // A row for 4bpp is 16 colours of 2 bytes, so row 3 starts at byte 96.
  std::copy(sample.begin() + 0x1800, sample.begin() + 0x1820, cgram.begin() + 3 * 32);
  write_file(dir / "cgram.bin", cgram);
  vark_test::run_result r =
      companion({"tiles", "image.smc", banner_at, "direct.png", "--palette", banner_colours_at});
  ASSERT_EQ(r.status, 0) << r.err;
  r = companion({"tiles", "image.smc", banner_at, "row.png", "--palette", "cgram.bin",
                 "--palette-row", "3", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["palette_row"], 3);
  EXPECT_EQ(report["palette"], "row 3 of 256 colours of cgram.bin (BGR555)");
  // The files must be equal in all bytes, so neither the dump's name nor the row number may find
  // its way into the picture.
  EXPECT_EQ(read_file(dir / "row.png"), read_file(dir / "direct.png"));
  // At an address: row 1 starts 32 bytes after it.
  r = companion({"tiles", "image.smc", banner_at, "at.png", "--palette", "0x17E0", "--palette-row", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("palette: row 1 of 32 BGR555 colours at 0x17E0"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir / "at.png"), read_file(dir / "direct.png"));

  // pack-tiles takes the same row to match a reordered picture.
  r = companion({"unpack", "image.smc", banner_at, "banner.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The palette is dropped from the record, so only the row given on the command line can match
  // the reordered colours.
  write_file(dir / "old.png", resaved(read_file(dir / "row.png"), false));
  r = companion({"pack-tiles", "old.png", "old.bin", "--palette", "cgram.bin", "--palette-row", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "old.bin"), read_file(dir / "banner.bin"));

  const struct {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"tiles", "image.smc", banner_at, "out.png", "--palette", "cgram.bin", "--palette-row", "16"},
       "the palette's 256 colours make 16 rows of 16 4bpp colours (0 to 15): there is no row 16; "
       "nothing written"},
      {{"tiles", "image.smc", banner_at, "out.png", "--bpp", "2", "--palette", "cgram.bin",
        "--palette-row", "64"},
       "the palette's 256 colours make 64 rows of 4 2bpp colours (0 to 63): there is no row 64; "
       "nothing written"},
      {{"tiles", "image.smc", banner_at, "out.png", "--palette-row", "1"},
       "--palette-row 1 picks a row of the --palette given, and none is"},
      {{"tiles", "image.smc", banner_at, "out.png", "--palette", "cgram.bin", "--palette-row", "x"},
       "--palette-row takes a row number from 0 to 255, not 'x' (decimal, or hexadecimal after 0x)"},
      {{"pack-tiles", "old.png", "out.bin", "--palette", "cgram.bin", "--palette-row", "16"},
       "old.png: the palette's 256 colours make 16 rows of 16 4bpp colours (0 to 15): there is no "
       "row 16; nothing written"},
  };
  for (const auto& c : refusals) {
    r = companion(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varkestrolium_c: " + c.message + "\n");
  }
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  EXPECT_FALSE(fs::exists(dir / "out.png"));
}

}  // namespace
