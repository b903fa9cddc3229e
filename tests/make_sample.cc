// Writes the bundled sample image: a 32 KiB LoROM image with a valid
// internal header, holding four blocks, the worked example at 0x200, a
// larger block at 0x400 that uses references of every kind, a banner of
// 4bpp tiles at 0x1000 whose 16 BGR555 colours lie at 0x1800, and a script
// at 0x3000; a table of pointers to the blocks at 0x100, and $FF from
// 0x7000 to the header.  With a second file name it writes the script's
// character table there too (examples/sample.tbl).
// Usage: make_sample IMAGE [TABLE]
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
#include "text/codec.h"
#include "text/table.h"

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

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "make_sample: %s\n", why.c_str());
  std::exit(1);
}

bytes packed(const bytes& input, const char* what) {
  vark::compress_result result = vark::compress(input.data(), input.size());
  if (result.status != vark::compress_status::ok) fail(std::string("cannot pack the ") + what);
  return result.block;
}

// The script's character table, as examples/sample.tbl holds it: letters
// from $80, digits, punctuation, pairs of letters and a word in one byte,
// a colour code with one parameter, a line break and an end token.
std::string script_table() {
  std::string out =
      "# The character table of the script block in examples/sample.smc, at\n"
      "# 0x3000 ($00:B000, LoROM). One entry a line, HEX=text: the byte on the\n"
      "# left stands for the text after the first '='. tests/make_sample.cc\n"
      "# writes this file.\n";
  const auto run = [&](const char* heading, unsigned code, char first, char last) {
    out += std::string("\n# ") + heading + "\n";
    for (char c = first; c <= last; ++c, ++code) {
      char entry[8];
      std::snprintf(entry, sizeof entry, "%02X=%c\n", code, c);
      out += entry;
    }
  };
  run("Capital letters", 0x80, 'A', 'Z');
  run("Small letters", 0x9A, 'a', 'z');
  run("Digits", 0xB4, '0', '9');
  return out +
         "\n# Punctuation; BE is a space\n"
         "BE= \nBF=.\nC0=,\nC1=!\nC2=?\nC3='\nC4=-\nC5=\u2026\n"
         "\n# Pairs of letters in one byte; D1 is 'e' and a space\n"
         "D0=th\nD1=e \nD2=in\nD3=ou\nD4=er\nD5=an\nD6=Th\n"
         "# A word in one byte, with a space on each side\n"
         "D7= to \n"
         "\n# Letters after [color $02] are drawn in gold, after [color $00] in white\n"
         "$F0=[color],1\n"
         "\n# Line break and end of a string (written <end>)\n"
         "*FE\n"
         "/FF\n";
}

// The script's strings in the order they lie in the block.
const char* const script_strings[] = {
    "Welcome to the Mossy Kettle!\nWhat can I get you?",
    "A [color $02]Rusty Key[color $00] is 30 coins.",
    "You don't have enough coins.",
    "Thank you! Come again.",
    "The door is locked tight.",
    "You found a Silver Flute!",
    "The [color $02]Rusty Key[color $00] turns\u2026\nThe door creaks open!",
    "It is too dark to go on.",
};

// The string each pointer names, in pointer order: pointer 7 names string
// 3 again (the shop says the same when the player leaves without buying),
// and pointers 5 and 6 name strings 6 and 5, which lie the other way round.
const unsigned script_pointers[] = {0, 1, 2, 3, 4, 6, 5, 3, 7};

// The script's decoded bytes: a table of 16-bit little-endian offsets, one
// a pointer, then the strings, each encoded through the table and ended by
// its end token.
bytes script_block(const std::string& table_text) {
  const vark::text::parsed_table table = vark::text::parse_table(table_text);
  if (!table) fail("the script's table is refused: " + table.errors.front());
  if (!table.warnings.empty()) fail("the script's table: " + table.warnings.front());
  const std::size_t table_size = 2 * std::size(script_pointers);
  bytes strings;
  std::vector<std::size_t> offsets;
  for (const char* s : script_strings) {
    const vark::text::encoded e = vark::text::encode(table.file, std::string(s) + "<end>");
    if (!e) fail(std::string("cannot encode \"") + s + "\": " + e.refusal);
    offsets.push_back(table_size + strings.size());
    strings.insert(strings.end(), e.bytes.begin(), e.bytes.end());
  }
  bytes block;
  for (unsigned n : script_pointers) {
    block.push_back(static_cast<std::uint8_t>(offsets[n] & 0xff));
    block.push_back(static_cast<std::uint8_t>(offsets[n] >> 8));
  }
  block.insert(block.end(), strings.begin(), strings.end());
  return block;
}

bool write_file(const char* name, const void* data, std::size_t size) {
  std::FILE* out = std::fopen(name, "wb");
  const bool ok = out && std::fwrite(data, 1, size, out) == size;
  return out && std::fclose(out) == 0 && ok;
}

void place(bytes& image, std::size_t offset, const bytes& block) {
  if (image.size() < offset + block.size()) image.resize(offset + block.size());
  std::copy(block.begin(), block.end(), image.begin() + offset);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: make_sample IMAGE [TABLE]\n", stderr);
    return 2;
  }
  bytes image(0x8000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37 + 11);
  place(image, 0x200, vark_test::worked_example);
  place(image, 0x400, large_block());
  const bytes banner = packed(banner_tiles(), "tile banner");
  if (banner.size() > 0x800) fail("the tile banner's block runs into its palette");
  place(image, 0x1000, banner);
  place(image, 0x1800, banner_palette());
  // The script at 0x3000 ($00:B000), 235 bytes packed (to 0x30EA), 243
  // decoded: a table of 9 16-bit little-endian offsets into the decoded
  // bytes (18 bytes: the first string starts at 0x12), then its 8 strings
  // in the bytes of examples/sample.tbl, each ended by $FF.
  const std::string table = script_table();
  const bytes script = packed(script_block(table), "script");
  if (script.size() > 0x4000) fail("the script's block runs into the free space at 0x7000");
  place(image, 0x3000, script);
  place(image, 0, {0x80, 0xFE});  // reset lands at $00:8000: a branch to itself
  // A table of 24-bit pointers to the four blocks, as game code reads
  // them, and free space padded with $FF before the internal header.
  place(image, 0x100, {0x00, 0x82, 0x00, 0x00, 0x84, 0x00, 0x00, 0x90, 0x00, 0x00, 0xB0, 0x00});
  std::fill(image.begin() + 0x7000, image.begin() + 0x7FC0, 0xFF);
  std::fill(image.begin() + 0x7FE0, image.end(), 0);  // interrupt vectors

  vark_test::rom_header header;
  header.title = "VARKESTROLIUM SAMPLE";
  header.map_byte = vark_test::lorom_map_byte;
  header.reset_vector = 0x8000;
  image = vark_test::rom_builder(image).header(header).rom();

  if (!write_file(argv[1], image.data(), image.size())) fail(std::string("cannot write ") + argv[1]);
  if (argc == 3 && !write_file(argv[2], table.data(), table.size()))
    fail(std::string("cannot write ") + argv[2]);
  return 0;
}
