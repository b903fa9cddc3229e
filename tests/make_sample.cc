// Writes the bundled sample image: a 32 KiB LoROM image with a valid
// internal header, holding three blocks, the worked example at 0x200, a
// larger block at 0x400 that uses references of every kind, and a banner
// of 4bpp tiles at 0x1000 whose 16 BGR555 colours lie at 0x1800; a table
// of pointers to the blocks at 0x100, and $FF from 0x7000 to the header.
// Usage: make_sample output_file
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "gfx/tiles.h"
#include "tests/block_builder.h"
#include "tests/rom_builder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// About 5 KiB of text and tile-like data, so the last reference can reach
// the full 4,096 bytes back.
bytes large_block() {
  vark_test::block_builder b;
  b.literals(text("Sample block: literals, then references of every kind. "));
  b.reference(0x19, 3);          // "ref" from "references", shortest short
  b.literals(text("!"));
  b.reference(0x3a, 17);         // longest short: "Sample block: lit"
  b.literal('-');
  b.reference(0, 18);            // shortest long, overlapping: 18 more '-'
  b.literals(text("\n"));
  b.literals({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});
  for (int i = 0; i < 16; ++i) b.reference(15, 273);  // a 16-byte period, longest long
  b.literals(text("End of tiles. "));
  b.reference(0xfff, 40);        // largest displacement: 4,096 bytes back
  b.reference(1, 9);             // overlapping period of two
  b.literals(text("Done."));
  return b.block();
}

// Letters 5 pixels wide and 7 high, a string a row, '#' for a set pixel.
struct glyph {
  char letter;
  const char* rows[7];
};

const glyph font[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
};

// The banner's colour indices: a sky of 8 shades (1 to 8) from top to
// bottom, letters of index 15 with a shadow of index 9.
constexpr std::uint8_t shadow_index = 9, letter_index = 15;

void draw_text(vark::pixel_sheet& sheet, const std::string& text, unsigned top) {
  const unsigned advance = 7;
  const unsigned left = (sheet.width - static_cast<unsigned>(text.size()) * advance) / 2;
  for (std::uint8_t colour : {shadow_index, letter_index}) {
    const unsigned shift = colour == shadow_index ? 1 : 0;
    for (std::size_t n = 0; n < text.size(); ++n) {
      const glyph* g = std::find_if(std::begin(font), std::end(font),
                                    [&](const glyph& f) { return f.letter == text[n]; });
      if (g == std::end(font)) continue;  // a space
      for (unsigned y = 0; y < 7; ++y)
        for (unsigned x = 0; x < 5; ++x)
          if (g->rows[y][x] == '#')
            sheet.pixels[(top + y + shift) * sheet.width + left + n * advance + x + shift] = colour;
    }
  }
}

// 16 x 3 tiles (128 x 24 pixels) of 4bpp graphics, in the order a picture
// of 16 tiles a row shows them.
bytes banner_tiles() {
  vark::pixel_sheet sheet;
  sheet.width = 128;
  sheet.height = 24;
  sheet.pixels.resize(sheet.width * sheet.height);
  for (unsigned y = 0; y < sheet.height; ++y)
    std::fill_n(sheet.pixels.begin() + y * sheet.width, sheet.width,
                static_cast<std::uint8_t>(1 + y * 8 / sheet.height));
  draw_text(sheet, "VARKESTROLIUM", 3);
  draw_text(sheet, "SAMPLE TILES", 13);
  return vark::sheet_to_tiles(sheet, vark::tile_format::bpp4).value;
}

// The banner's colours as BGR555, 2 bytes each, little-endian.
bytes banner_palette() {
  const unsigned rgb[16][3] = {
      {0, 0, 0},    {2, 4, 12},   {3, 6, 15},   {4, 8, 18},   {6, 11, 21},  {8, 14, 24},
      {11, 17, 26}, {14, 20, 28}, {18, 23, 30}, {1, 1, 6},    {31, 0, 0},   {0, 24, 0},
      {31, 16, 0},  {24, 0, 24},  {20, 20, 20}, {31, 30, 18},
  };
  bytes out;
  for (const auto& c : rgb) {
    const unsigned colour = c[0] | c[1] << 5 | c[2] << 10;
    out.push_back(static_cast<std::uint8_t>(colour & 0xff));
    out.push_back(static_cast<std::uint8_t>(colour >> 8));
  }
  return out;
}

bytes packed(const bytes& input) {
  vark::compress_result result = vark::compress(input.data(), input.size());
  if (result.status != vark::compress_status::ok) {
    std::fputs("make_sample: cannot pack the tile banner\n", stderr);
    std::exit(1);
  }
  return result.block;
}

void place(bytes& image, std::size_t offset, const bytes& block) {
  if (image.size() < offset + block.size()) image.resize(offset + block.size());
  std::copy(block.begin(), block.end(), image.begin() + offset);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample output_file\n", stderr);
    return 2;
  }
  bytes image(0x8000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37 + 11);
  place(image, 0x200, vark_test::worked_example);
  place(image, 0x400, large_block());
  const bytes banner = packed(banner_tiles());
  if (banner.size() > 0x800) {
    std::fputs("make_sample: the tile banner's block runs into its palette\n", stderr);
    return 1;
  }
  place(image, 0x1000, banner);
  place(image, 0x1800, banner_palette());
  place(image, 0, {0x80, 0xFE});  // reset lands at $00:8000: a branch to itself
  // A table of 24-bit pointers to the three blocks, as game code reads
  // them, and free space padded with $FF before the internal header.
  place(image, 0x100, {0x00, 0x82, 0x00, 0x00, 0x84, 0x00, 0x00, 0x90, 0x00});
  std::fill(image.begin() + 0x7000, image.begin() + 0x7FC0, 0xFF);
  std::fill(image.begin() + 0x7FE0, image.end(), 0);  // interrupt vectors

  vark_test::rom_header header;
  header.title = "VARKESTROLIUM SAMPLE";
  header.map_byte = vark_test::lorom_map_byte;
  header.reset_vector = 0x8000;
  image = vark_test::rom_builder(image).header(header).rom();

  std::FILE* out = std::fopen(argv[1], "wb");
  const bool ok = out && std::fwrite(image.data(), 1, image.size(), out) == image.size();
  if (!out || std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
