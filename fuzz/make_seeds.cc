// Writes the seed corpora of the fuzz targets into output_folder/TARGET, in
// the input layout each target's comment gives.  Usage: make_seeds output_folder
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "gfx/palette.h"
#include "gfx/png.h"
#include "gfx/tile_png.h"
#include "tests/block_builder.h"
#include "tests/data_gen.h"
#include "tests/gfx_png_builder.h"
#include "tests/rom_builder.h"
#include "encoder/encoder.h"
#include "patch/bps.h"
#include "patch/ips.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// A seed whose file is `padding` bytes of 0xee, then `block`; the offset
// points at the block unless `offset` says otherwise.
bytes seed(const bytes& block, std::size_t padding = 0, long offset = -1) {
  // A negative offset stands for "none given", so the block's own place, right after the padding,
  // is used. The offset counts from the byte after these two. The worked example with padding 5 is
  // stored as 05 00, five bytes of 0xee, then the block.
  const std::size_t at = offset < 0 ? padding : static_cast<std::size_t>(offset);
  // Low byte first, and just 16 bits are kept, so an offset has to stay below 0x10000. The offset
  // 0x4000 is stored as 00 40.
  bytes data{static_cast<std::uint8_t>(at & 0xff), static_cast<std::uint8_t>(at >> 8)};
  data.insert(data.end(), padding, 0xee);
  data.insert(data.end(), block.begin(), block.end());
  return data;
}

// Works on its own copy, so the caller's block stays whole and several cuts can be taken from one
// example. The drop must not be larger than the block: the subtraction is unsigned and would wrap
// to a huge size.
bytes cut(bytes block, std::size_t drop) {
  block.resize(block.size() - drop);
  return block;
}

bytes literals(unsigned count) {
  // 13 is odd, so the low byte of i * 13 runs through 256 different values before it repeats, and
  // neighbouring literals differ.
  return vark_test::literal_block(count, [](unsigned i) { return i * 13; });
}

// Mixes single and grouped literals with references whose second arguments are 3, 17, 18 and 273
// and whose first ones run from 0 to 0xfff. The builder gets the tokens in stream order, and a
// literal comes first so that the reference after it has output to follow.
bytes every_kind() {
  vark_test::block_builder b;
  b.literal('z').reference(0, 273).literals({'a', 'b', 'c', 'd', 'e', 'f'});
  b.reference(0xfff, 3).reference(1, 18).reference(2, 17).reference(0, 3);
  return b.block();
}

// A tile picture of `block` as tiles writes it.
bytes tile_picture(const bytes& block, vark::export_options options) {
  // Reads the value of the result directly, so callers must pass options that the exporter accepts
  // for this block.
  return vark::export_tiles_png(block.data(), block.size(), options).value.png;
}

// The picture as a paint program might save it: enlarged `scale` times,
// and with `resave` its palette rebuilt (colours used, brightest first)
// and its record in a zTXt chunk.
bytes repainted(const bytes& png, std::uint32_t scale, bool resave) {
  // The pixels, palette and text chunks all come from the decoded picture, so the input has to be
  // a PNG that the project's own reader takes.
  const vark::png::picture read = vark::png::read(png.data(), png.size()).value;
  std::vector<std::uint8_t> indices;
  // Each source pixel becomes a square of scale by scale pixels. The division comes before the
  // multiplication, which picks whole source rows: at scale 3 and width 64, x 7 and y 4 read row
  // 1, column 2, index 66. A scale of 1 copies the picture as it is.
  for (std::uint32_t y = 0; y < read.height * scale; ++y)
    for (std::uint32_t x = 0; x < read.width * scale; ++x)
      indices.push_back(read.indices[y / scale * read.width + x / scale]);
  // Without a resave the palette and all text chunks go through as read, so a picture with no text
  // stays valid input here. The resave branch below needs at least one text chunk, since at(0)
  // throws on an empty list.
  if (!resave)
    return vark::png::write_indexed(
               {read.width * scale, read.height * scale, indices, read.palette, read.texts})
        .value;
  std::vector<gfx_test::rgba> colours;
  for (const auto& c : read.palette) colours.push_back({c.r, c.g, c.b, c.a});
  return gfx_test::resaved_indexed(read.width * scale, read.height * scale, indices, colours,
                                   read.texts.at(0).text);
}

// The options byte is put ahead of the file, and png_chunks_seeds relies on this layout when it
// splits a seed back into byte 0 and the PNG.
bytes with_options(std::uint8_t options, const bytes& png) {
  bytes out{options};
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

std::vector<std::pair<std::string, bytes>> png_seeds() {
  // 773 bytes: 24 whole 4bpp tiles of 32 bytes and 5 bytes over, so the last tile is partial. Read
  // as 2bpp it is 48 tiles of 16 bytes, again with 5 over.
  const bytes block = vark_test::tile_bytes(32 * 24 + 5, 6);
  vark::export_options plain;
  plain.width_tiles = 8;
  vark::export_options coloured = plain;
  // Sixteen colours, enough for one 4bpp palette. The formulas stay within a byte: the last entry
  // is 240, 75, 155.
  for (unsigned i = 0; i < 16; ++i)
    coloured.colours.push_back({static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(i * 5),
                                static_cast<std::uint8_t>(200 - i * 3)});
  coloured.pad_index = 3;
  coloured.transparent_pad = true;
  // Copied from the plain options, not the coloured ones, so this variant and the square ones
  // below keep the default colours and padding and differ from plain only in layout, format or
  // width.
  vark::export_options tall = plain;
  tall.layout = vark::tile_layout::tiles8x16;
  tall.format = vark::tile_format::bpp2;
  vark::export_options square = plain;
  square.layout = vark::tile_layout::tiles16x16;
  square.width_tiles = 4;
  vark::export_options square_linear = square;
  square_linear.layout = vark::tile_layout::tiles16x16_linear;
  const bytes picture = tile_picture(block, coloured);
  // Reads the picture and writes it back with an empty text list, which drops the record. The
  // repaint after it must not ask for a resave, because that path takes the first text chunk.
  const bytes no_record = repainted(
      [&] {
        auto read = vark::png::read(picture.data(), picture.size()).value;
        return vark::png::write_indexed({read.width, read.height, read.indices, read.palette, {}}).value;
      }(),
      1, false);
  return {
      {"plain", with_options(0, tile_picture(block, plain))},
      {"coloured", with_options(0, picture)},
      {"resaved", with_options(0, repainted(picture, 1, true))},
      {"resaved_palette_row", with_options(0xc0, repainted(picture, 1, true))},
      {"enlarged_refused", with_options(0, repainted(picture, 2, false))},
      {"enlarged_at_scale", with_options(0x20, repainted(picture, 3, true))},
      {"layout_8x16_whole", with_options(0x09, tile_picture(block, tall))},
      {"layout_16x16", with_options(0, tile_picture(block, square))},
      {"layout_16x16_linear", with_options(0, tile_picture(block, square_linear))},
      {"no_record_4bpp", with_options(0x02, no_record)},
  };
}

// Stops at the first file that cannot be written and returns false, leaving the files before it in
// place. An existing file of the same name is replaced, so names within one list have to differ.
// An empty seed is valid: writing 0 bytes returns 0, which equals its size.
bool write_all(const std::string& folder,
               const std::vector<std::pair<std::string, bytes>>& files) {
  std::error_code error;
  // The error code overload keeps this from throwing. The code itself is not looked at, because a
  // folder that could not be made shows up as a failed fopen below, with the path in the message.
  std::filesystem::create_directories(folder, error);
  for (const auto& [name, data] : files) {
    const std::string path = folder + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // The write is judged before the close, and both must succeed. Buffered data may reach the
    // disk only in fclose, so a full disk can show up there. The order of the tests below closes
    // the file even after a short write, and skips fclose when fopen gave null.
    const bool ok = out && std::fwrite(data.data(), 1, data.size(), out) == data.size();
    if (!out || std::fclose(out) != 0 || !ok) {
      std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

// Edits of a 32 KiB LoROM image: a text block at 0x1000 with a pointer to
// it before it, a run of FF at 0x4000; the choices byte and offsets first.
std::vector<std::pair<std::string, bytes>> edit_seeds() {
  const bytes text = vark_test::text_bytes(900, 9);
  vark_test::rom_builder rom(0x8000);
  // The bytes 00 90 00 are $00:9000 low byte first, the LoROM address of image offset 0x1000. They
  // end right before the block, at the 3 bytes that the edit target names as the pointer when it
  // repoints.
  rom.put(0xFFD, {0x00, 0x90, 0x00}).put(0x1000, vark::compress(text.data(), text.size()).block);
  rom.put(0x4000, bytes(0x1000, 0xFF)).header(vark_test::rom_header{});
  // Puts the 7 bytes in the order the edit target reads them: choices, offset, destination and
  // input size, the last three low byte first. The input is not stored apart, since the target
  // takes it from the image's end.
  auto seed = [&](std::uint8_t choices, std::uint16_t offset, std::uint16_t to, std::uint16_t input,
                  bool copier) {
    bytes out = {choices, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                 static_cast<std::uint8_t>(to), static_cast<std::uint8_t>(to >> 8),
                 static_cast<std::uint8_t>(input), static_cast<std::uint8_t>(input >> 8)};
    const bytes image = rom.file(copier);
    out.insert(out.end(), image.begin(), image.end());
    return out;
  };
  // 0x04 gives map 0. 0x74 adds a pad byte, a destination and the repoint, and the pad value is
  // the choices byte itself, 0x74. In 0x05 bit 0 asks for force and is also the low bit of the map
  // number, so that seed has map 1. 0x2C is a copier header, map 0 and a destination; its offset
  // 0x1200 is 0x1000 moved on by the 512 header bytes.
  return {{"in_place", seed(0x04, 0x1000, 0, 200, false)},
          {"moved_repointed_padded", seed(0x74, 0x1000, 0x4000, 1500, false)},
          {"forced_growth", seed(0x05, 0x1000, 0, 3000, false)},
          {"copier_header", seed(0x2C, 0x1200, 0x10, 100, true)}};
}

// A PNG file as png_chunks_fuzz takes it: the options byte, the flags
// byte, then each chunk's type, 16-bit length and data; with
// `inflate_image_data` the IDAT data as it was before compression.
bytes as_chunks(std::uint8_t options, const bytes& png, bool inflate_image_data) {
  bytes out{options, static_cast<std::uint8_t>(inflate_image_data ? 1 : 0)};
  // Starts past the 8 signature bytes. A chunk takes 12 bytes besides its data: length, type and
  // CRC, 4 each. The CRC is not carried over.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    // PNG lengths are stored high byte first. The top byte is widened before its shift so that it
    // cannot overflow an int. With 00 00 00 0D at offset 8, the length is 13 and the next chunk
    // starts at 8 + 12 + 13 = 33.
    const std::size_t length = std::size_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    const auto type = png.begin() + static_cast<std::ptrdiff_t>(at + 4);
    // The length is used as it stands, so the PNG must be whole: its chunks have to end inside the
    // file.
    bytes data(type + 4, type + 4 + static_cast<std::ptrdiff_t>(length));
    // Every IDAT is inflated by itself, which works when one chunk holds the whole zlib stream. If
    // uncompress fails, or the result is larger than 1 MiB, the chunk keeps its compressed bytes.
    if (inflate_image_data && std::equal(type, type + 4, "IDAT")) {
      bytes raw(1 << 20);
      // In and out parameter of uncompress: the room available before the call, the bytes produced
      // after it. The buffer is then shortened to that size.
      uLongf raw_size = static_cast<uLongf>(raw.size());
      if (uncompress(raw.data(), &raw_size, data.data(), static_cast<uLong>(data.size())) == Z_OK) {
        raw.resize(raw_size);
        data = raw;
      }
    }
    out.insert(out.end(), type, type + 4);
    // This length is of the data as written here, after any inflating, and low byte first, unlike
    // in the PNG. It has 16 bits, so a chunk's data must stay under 65536 bytes for the two to
    // agree.
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    out.insert(out.end(), data.begin(), data.end());
    // Steps by the length in the file, not by data.size(), which has changed if the chunk was
    // inflated.
    at += 12 + length;
  }
  return out;
}

std::vector<std::pair<std::string, bytes>> png_chunks_seeds() {
  std::vector<std::pair<std::string, bytes>> out;
  // Takes each PNG seed apart into its options byte and file, so a seed added to png_seeds gets a
  // chunk form too. The plain one is also stored with its IDAT still compressed, under a longer
  // name so that neither file replaces the other.
  for (const auto& [name, seed] : png_seeds()) {
    const bytes png(seed.begin() + 1, seed.end());
    out.push_back({name, as_chunks(seed[0], png, true)});
    if (name == "plain") out.push_back({name + "_deflated", as_chunks(seed[0], png, false)});
  }
  return out;
}

// Turns the characters of a string into bytes. This is not vark_test::text_bytes, which takes a
// count and a seed number and generates text. A plain literal passed here ends at its first zero
// byte.
bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

// A name byte (0: none, 1: game.pal, 2: GAME.PAL, 3: game.bin; 4: 2bpp
// rows), then a palette file of each kind, and ones refused.
std::vector<std::pair<std::string, bytes>> palette_seeds() {
  auto seed = [](std::uint8_t name, const bytes& file) {
    bytes out{name};
    out.insert(out.end(), file.begin(), file.end());
    return out;
  };
  // 48 bytes are 16 colours of three bytes. The same colours go into the RIFF file below, so the
  // two kinds can be compared.
  const bytes colours = vark_test::random_bytes(48, 41);
  bytes riff = text_bytes("RIFF");
  riff.insert(riff.end(), {0x58, 0, 0, 0});
  // The data length 0x44 is 68: two bytes of version, two of colour count (16, low byte first) and
  // 16 entries of 4 bytes. Changing the number of colours means changing both the count and this
  // length.
  riff.insert(riff.end(), {'P', 'A', 'L', ' ', 'd', 'a', 't', 'a', 0x44, 0, 0, 0, 0, 3, 16, 0});
  for (std::size_t i = 0; i < 16; ++i) riff.insert(riff.end(), {colours[3 * i], colours[3 * i + 1], colours[3 * i + 2], 0});
  const bytes picture = tile_picture(vark_test::tile_bytes(256, 7), {});
  // The random files are chosen by size: 32 and 512 bytes are 16 and 256 colours of two bytes, 768
  // is 256 colours of three, and 33 cannot be two-byte colours. The cut RIFF file keeps 20 bytes,
  // which end right after the data length, before any colour.
  return {
      {"bgr555_cgram_row", seed(0, vark_test::random_bytes(32, 42))},
      {"bgr555_full", seed(4, vark_test::random_bytes(512, 43))},
      {"rgb_triples_named", seed(1, colours)},
      {"rgb_triples_upper_case", seed(2, colours)},
      {"rgb_triples_full", seed(3, vark_test::random_bytes(768, 44))},
      {"jasc", seed(0, text_bytes("JASC-PAL\r\n0100\r\n4\r\n0 0 0\r\n255 255 255\r\n12 34 56\r\n200 100 0\r\n"))},
      {"jasc_bad_count", seed(0, text_bytes("JASC-PAL\n0100\n300\n0 0 0\n"))},
      {"riff", seed(0, riff)},
      {"riff_no_data", seed(0, bytes(riff.begin(), riff.begin() + 20))},
      {"png_palette", seed(3, picture)},
      {"refused_odd", seed(3, vark_test::random_bytes(33, 45))},
  };
}

// An image choice byte (bit 3 and bits 0-1: 4 MiB, 4 MiB and 64 KiB,
// 4 MiB and 40 KiB; bit 2: copier header), then ROM bytes with internal
// headers.
std::vector<std::pair<std::string, bytes>> header_seeds() {
  // The ROM is stored without a copier header, because the header target puts 512 bytes in front
  // itself when bit 2 is set.
  auto seed = [](std::uint8_t choice, const vark_test::rom_builder& rom) {
    bytes out{choice};
    const bytes image = rom.file(false);
    out.insert(out.end(), image.begin(), image.end());
    return out;
  };
  vark_test::rom_header hirom;
  hirom.at = vark_test::hirom_header_at;
  hirom.map_byte = vark_test::hirom_map_byte;
  vark_test::rom_header exhirom = hirom;
  exhirom.map_byte = vark_test::exhirom_map_byte;
  vark_test::rom_header unpaired;
  unpaired.checksum = vark_test::checksum_kind::unpaired;
  vark_test::rom_header wrong = hirom;
  wrong.checksum = vark_test::checksum_kind::wrong;
  // 0x0A makes 4 MiB and 64 KiB with the ROM repeated at 0x400000, so a header at 0xFFC0 also
  // stands at 0x40FFC0. 0x0F does the same with 40 KiB and a copier header, which takes 0x7FC0 to
  // 0x407FC0. 0x09 is exactly 4 MiB: no room is left for the second copy, so the ROM stands only
  // at 0.
  return {
      {"lorom", seed(0, vark_test::rom_builder(0x8000).header({}))},
      {"lorom_copier", seed(4, vark_test::rom_builder(0x8000).header({}))},
      {"hirom", seed(0, vark_test::rom_builder(0x10000).header(hirom))},
      {"hirom_and_lorom_wrong", seed(0, vark_test::rom_builder(0x10000).header({}).header(wrong))},
      {"unpaired", seed(0, vark_test::rom_builder(0x8000).header(unpaired))},
      {"exhirom_past_4_mib", seed(0x0A, vark_test::rom_builder(0x10000).header(exhirom))},
      {"exlorom_past_4_mib_copier", seed(0x0F, vark_test::rom_builder(0x8000).header({}))},
      {"four_mib", seed(0x09, vark_test::rom_builder(0x10000).header(hirom))},
  };
}

// The C API: a call family byte, 16 bytes of numbers, then the data.
std::vector<std::pair<std::string, bytes>> capi_seeds() {
  // Fills the numbers up with zeros to 16, so the lists below may stop early, and the data begins
  // at byte 17. Resizing has to come before the family byte is inserted, or the data would start
  // one byte early.
  auto seed = [](std::uint8_t family, bytes numbers, const bytes& data) {
    numbers.resize(16, 0);
    numbers.insert(numbers.begin(), family);
    numbers.insert(numbers.end(), data.begin(), data.end());
    return numbers;
  };
  const bytes& example = vark_test::worked_example;
  // Five bytes go before the block, matching the 5 that the decode seeds carry in their numbers.
  bytes padded(5, 0xEE);
  padded.insert(padded.end(), example.begin(), example.end());
  const bytes text = vark_test::text_bytes(3000, 51);
  bytes image = vark_test::random_bytes(100, 52);
  const bytes block = vark::compress(text.data(), text.size()).block;
  image.insert(image.end(), block.begin(), block.end());
  image.insert(image.end(), 300, 0xFF);
  vark_test::rom_builder rom(0x8000);
  // The block goes to 0x1000, and the insert seeds begin with that offset low byte first, as 0x00,
  // 0x10.
  rom.put(0x1000, block).header(vark_test::rom_header{});
  const bytes rom_image = rom.file(false);
  const std::string table = "/00\n*01\n20= \n41=A\n42=B\n65=e\n68=h\n74=t\n80=th\n$F0=[c],1\n";
  bytes table_and_script = text_bytes(table);
  // Uses entries of the table above, with 0x07 after 0xF0 as the one byte its ",1" asks for, and
  // 0x99, which the table does not list.
  table_and_script.insert(table_and_script.end(), {0x74, 0x68, 0x65, 0x20, 0x80, 0x41, 0x01, 0xF0, 0x07, 0x99, 0x00});
  // One byte has to hold the length, so the table must stay under 256 bytes; it has 54 now. The
  // refused table further down gives its length by hand: 12 is all of its text, which leaves no
  // script.
  const std::uint8_t table_length = static_cast<std::uint8_t>(table.size());
  // Numbers wider than a byte are written low byte first. A3 DB C2 is the same address as the text
  // $C2:DBA3 beside it. In the insert seeds the pad is FF 00, or 0xFF, for the one that moves, and
  // 10 01, or 0x110, for the bad one, which does not fit a byte.
  return {
      {"decode_exact", seed(0, {1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, padded)},
      {"decode_one_short", seed(0, {1, 5, 0, 0, 0, 0, 0, 1, 0, 0, 0}, padded)},
      {"decode_null_empty", seed(0, {1, 5, 0, 0, 0, 0, 0, 0x0B, 0, 0, 0}, padded)},
      {"decode_offset_past_end", seed(0, {0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0x20, 0, 0}, padded)},
      {"compress_exact", seed(1, {0}, text)},
      {"compress_one_short", seed(1, {1}, text)},
      {"compress_bound", seed(1, {0x80}, vark_test::random_bytes(500, 54))},
      {"scan_range", seed(2, {50, 0, 1, 0, 2, 0, 0x0F, 0}, image)},
      {"scan_stopped", seed(2, {0, 0, 0, 0, 0, 0, 0x00, 0x81}, image)},
      {"scan_bad_rules", seed(2, {0, 0, 0, 0, 0, 32, 0x20, 0}, image)},
      {"addresses_lorom", seed(3, {0xA3, 0xDB, 0xC2, 0, 0x00, 0x80, 0x01, 0, 0, 0, 0x10, 0, 0, 1}, text_bytes("$C2:DBA3"))},
      {"addresses_hirom_copier", seed(3, {0x00, 0x80, 0xC0, 0, 0x00, 0x02, 0, 0, 0, 0x02, 0x10, 0, 1, 1}, rom.file(true))},
      {"insert_in_place", seed(4, {0x00, 0x10, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, rom_image)},
      {"insert_moved_padded", seed(4, {0x00, 0x10, 200, 0, 0x00, 0x40, 0xFF, 0, 0x0B, 2, 0, 0, 0}, rom_image)},
      {"insert_bad_pad", seed(4, {0x00, 0x10, 200, 0, 0, 0, 0x10, 1, 0x02}, rom_image)},
      {"table", seed(5, {table_length, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, table_and_script)},
      {"table_one_short", seed(5, {table_length, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, table_and_script)},
      {"table_refused", seed(5, {12, 0, 0, 0, 0, 0}, text_bytes("41=A\n41=B\nxx"))},
      {"names", seed(6, {0x15, 0, 0, 0, 3, 0, 0, 0}, {})},
  };
}

// A word's length byte and UTF-8 bytes, then the bytes searched.
bytes word_seed(const std::string& word, const bytes& searched) {
  // The length byte counts UTF-8 bytes, not characters: the four kana of ひらがな make it 12. A word
  // has to stay under 256 bytes.
  bytes out(word.begin(), word.end());
  out.insert(out.begin(), static_cast<std::uint8_t>(word.size()));
  out.insert(out.end(), searched.begin(), searched.end());
  return out;
}

// Relative search: words planted at a base in noise, refused words, and a
// script whose small letters start at 0x80, packed into a block after 64
// bytes of noise.
std::vector<std::pair<std::string, bytes>> relative_search_seeds() {
  bytes hello = vark_test::random_bytes(200, 21);
  // Each code is the base plus the letter's place from A: H is 7, so 0x27, and O is 14, so 0x2E.
  const bytes hello_codes = {0x27, 0x24, 0x2B, 0x2B, 0x2E};  // "HELLO" from 0x20
  hello.insert(hello.begin() + 90, hello_codes.begin(), hello_codes.end());
  bytes kana = vark_test::random_bytes(120, 22);
  // Counting from あ as 0, ひ is 0x1A, ら is 0x26 and な is 0x14. The voiced が has no place in that
  // count, so its byte is 0xEE, which does not follow the base, and the search has to match around
  // it.
  const bytes kana_codes = {0x1A + 0x10, 0x26 + 0x10, 0xEE, 0x14 + 0x10};  // "ひらがな" from 0x10
  kana.insert(kana.begin() + 40, kana_codes.begin(), kana_codes.end());
  bytes script = vark_test::text_bytes(700, 23);
  // Only small letters move, so capitals, spaces and punctuation keep their ASCII codes. The d of
  // "dragon" becomes 0x83 and its r 0x91. This has to happen before compressing, so that the word
  // is found only in the decoded block.
  for (std::uint8_t& b : script)
    if (b >= 'a' && b <= 'z') b = static_cast<std::uint8_t>(0x80 + (b - 'a'));
  bytes image = vark_test::random_bytes(64, 24);
  const bytes block = vark::compress(script.data(), script.size()).block;
  image.insert(image.end(), block.begin(), block.end());
  // The last word is written as two literals because C is a hex digit: in one literal the escape
  // would read on and take it in.
  return {{"hello_at_0x20", word_seed("HELLO", hello)},
          {"kana_with_gap", word_seed("ひらがな", kana)},
          {"packed_script", word_seed("dragon", image)},
          {"refused_short", word_seed("AB", hello)},
          {"refused_mixed_case", word_seed("HeLLO", hello)},
          {"not_utf8", word_seed("AB\xff" "C", hello)}};
}

// A table file and script bytes: the file's length in two bytes first.
bytes table_seed(const std::string& table, const bytes& script) {
  // The vector gets its full size first, then the parts are copied to fixed places: length at 0,
  // table at 2, script right after the table. The length has 16 bits, so the table must stay under
  // 65536 bytes.
  bytes out(2 + table.size() + script.size());
  out[0] = static_cast<std::uint8_t>(table.size());
  out[1] = static_cast<std::uint8_t>(table.size() >> 8);
  std::copy(table.begin(), table.end(), out.begin() + 2);
  std::copy(script.begin(), script.end(), out.begin() + 2 + static_cast<std::ptrdiff_t>(table.size()));
  return out;
}

std::vector<std::pair<std::string, bytes>> table_seeds() {
  const std::string latin = "/00\n*01\n20= \n41=A\n42=B\n65=e\n68=h\n74=t\n80=th\n81=he\n82=the\n";
  const std::string kana =
      "\xEF\xBB\xBF/FF\r\n*FE=\xE2\x96\xBC\r\n10=\xE3\x81\x82\r\nE001=\xE3\x81\x8B\xE3\x81\xAA\r\n"
      "$F0=[wait],1\r\n!F1=[kanji],@kanji:2\r\n@kanji\r\n01=\xE6\xBC\xA2\r\n";
  const std::string shared = "# shared values and a DTE pair\n41=A\n61=A\n42=B\n80=AB\n/00\n/01=.\n";
  // The UTF-16 table gives its length, 10, because it holds zero bytes that would otherwise end
  // the string. It is split after a \0 so that the digit 1 is not read as part of the octal
  // escape. The kana script ends in 0xF0 without the argument byte its entry asks for.
  return {
      {"latin_dte", table_seed(latin, {0x74, 0x68, 0x65, 0x20, 0x82, 0x80, 0x41, 0x01, 0x99, 0x00, 0x42})},
      {"latin_script", table_seed(latin, bytes{'t', 'h', 'e', ' ', 'A', '<', '$', '9', '9', '>', '<', 'e', 'n', 'd', '>'})},
      {"kana_controls_switch", table_seed(kana, {0x10, 0xE0, 0x01, 0xF0, 0x3C, 0xF1, 0x01, 0x01, 0x10, 0xFE, 0xFF, 0xF0})},
      {"shared_values", table_seed(shared, {0x41, 0x61, 0x41, 0x42, 0x80, 0x01, 0x41, 0x42, 0x00})},
      {"until_end_switch", table_seed("/00\n41=A\n!F0=[k],@k:0\n@k\n41=\xE6\xBC\xA2\n", {0xF0, 0x41, 0x41, 0x00, 0x41})},
      {"refused_utf16", table_seed(std::string("\xFF\xFE" "4\0" "1\0=\0A\0", 10), {0x41})},
      {"refused_lines", table_seed("41=A\n41=B\n4=C\n42=\n$F0=[x]\n!F1=[k],@none:1\n", {0x41})},
  };
}

// A table file, the case byte and the rest, for the script target.
bytes script_seed(const std::string& table, std::uint8_t choice, const std::string& rest) {
  // The case byte is passed as the first byte of the table seed's script, so it lands right after
  // the table and before the rest.
  bytes out = table_seed(table, {choice});
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<std::pair<std::string, bytes>> script_seeds() {
  const std::string latin = "/00\n*01\n20= \n41=A\n42=B\n65=e\n68=h\n74=t\n80=th\n$F0=[c],1\n";
  // Dumps hold zero bytes, so their strings give a length that must follow any change to the text.
  // In the pointer table the words 6, 9 and 6 take the first 6 bytes: the first and third point at
  // "AB", the second at "th@".
  return {
      {"script", script_seed(latin, 0, "# pointers: 0x0000,2,le16\n@0004 pointers 0, 1\nthe A<end>\n\n@0009\n<$99>\n")},
      {"script_kept_pointer", script_seed(latin, 0, "# pointers: 0,2\n# pointer 1 kept: $0000\n@0004 pointer 0\nAB\n")},
      {"script_refused", script_seed(latin, 0, "@0000 pointers 3\nA\n")},
      {"dump_plain", script_seed(latin, 1, std::string("the \x01\x00" "AB\xF0\x07\x00", 11))},
      {"dump_pointer_table", script_seed(latin, 3, std::string("\x06\x00\x09\x00\x06\x00" "AB\x00" "th@\x00\x01", 14))},
  };
}

// A mode byte, the source's length in two bytes, the source, the rest.
bytes patch_seed(std::uint8_t mode, const bytes& source, const bytes& rest) {
  // Same scheme as table_seed with the mode in front: the source starts at 3 and the rest follows
  // it. The length has 16 bits, so the source must stay under 65536 bytes.
  bytes out(3 + source.size() + rest.size());
  out[0] = mode;
  out[1] = static_cast<std::uint8_t>(source.size());
  out[2] = static_cast<std::uint8_t>(source.size() >> 8);
  std::copy(source.begin(), source.end(), out.begin() + 3);
  std::copy(rest.begin(), rest.end(), out.begin() + 3 + static_cast<std::ptrdiff_t>(source.size()));
  return out;
}

// Patches applied (mode 0, 2: --ignore-crc, 4: --exact): made, cut short,
// damaged, for another source, past a copier header; and sources and
// targets to make patches between (mode 1).
std::vector<std::pair<std::string, bytes>> patch_seeds() {
  const bytes source = vark_test::random_bytes(300, 31);
  bytes target = source;
  // The target differs from the source in three ways: a run of 50 equal bytes, one byte that the
  // XOR is sure to change, and three bytes added at the end, which make it 303 long.
  std::fill(target.begin() + 40, target.begin() + 90, 0xFF);
  target[200] ^= 0x5A;
  target.insert(target.end(), {1, 2, 3});
  const bytes bps = vark::patch::make_bps(source, target);
  const bytes ips = vark::patch::make_ips(source, target).patch;
  // One flipped bit in the middle keeps the patch's length, so the damage shows in its content,
  // not its size.
  bytes damaged = bps;
  damaged[damaged.size() / 2] ^= 1;
  bytes headered(512, 0);
  headered.insert(headered.end(), source.begin(), source.end());
  // 512 zeros and the 300 source bytes are filled up with 0x33 to 1536, which is a 512-byte header
  // and 1024 bytes of ROM. A size with 512 left over after whole KiB is what copier header
  // detection looks for. The patches are made from the part after the header.
  headered.resize(1536, 0x33);
  const bytes rom(headered.begin() + 512, headered.end());
  bytes rom_edited = rom;
  rom_edited[0x10] = 0x99;
  // The target is the first 100 bytes of the source, so this patch has to shorten the file.
  const bytes ips_cut = vark::patch::make_ips(source, bytes(source.begin(), source.begin() + 100)).patch;
  // Dropping 5 bytes from the BPS patch cuts into the three CRC32 values at its end. The seed with
  // mode 2 applies the patch to the target instead of the source it was made from.
  return {{"bps", patch_seed(0, source, bps)},
          {"ips", patch_seed(0, source, ips)},
          {"ips_cut", patch_seed(0, source, ips_cut)},
          {"bps_truncated", patch_seed(0, source, bytes(bps.begin(), bps.end() - 5))},
          {"bps_damaged", patch_seed(0, source, damaged)},
          {"bps_other_source_ignored", patch_seed(2, target, bps)},
          {"bps_past_copier_header", patch_seed(0, headered, vark::patch::make_bps(rom, rom_edited))},
          {"ips_exact", patch_seed(4, headered, vark::patch::make_ips(rom, rom_edited).patch)},
          {"make_both", patch_seed(1, source, target)},
          {"make_from_nothing", patch_seed(1, {}, target)}};
}

// Project manifests: one that reads, with comments and every kind of
// entry, and a few that are refused.
std::vector<std::pair<std::string, bytes>> manifest_seeds() {
  // The pieces are joined in different orders below, so each one starts with its own table heading
  // and ends with a line break. In TOML a key belongs to the heading before it, so a piece without
  // one would add its keys to the piece before.
  const std::string image =
      "[image]\nname = \"game.smc\"\npath = \"../game.smc\"\ncrc32 = \"0123abcd\"\n"
      "sha1 = \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\ncopier_header = 512\nmap = \"LoROM\"\n";
  const std::string block =
      "[[block]]\naddress = \"0x8600\"  # a note\nsnes = \"$01:8400\"\nfile = \"title.png\"\n"
      "kind = \"tiles\"\npacked_size = 300\npacked_sha1 = \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\"\n"
      "pointers = [\n  \"snes24@0x1234\",\n  # \"bank16@0x2000\",\n]\n";
  const std::string text_block =
      "[[block]]\naddress = \"0x9000\"\nfile = \"intro.txt\"\nkind = \"text\"\npacked_size = 40\n"
      "packed_sha1 = \"cccccccccccccccccccccccccccccccccccccccc\"\npointers = []\n";
  const std::string runs = "[free_space]\nruns = [\"0x70200-0x801FF\", \"0x7000-0x70FF\"]\n";
  auto seed = [](const std::string& text) { return bytes(text.begin(), text.end()); };
  // The refused ones are built on the same image section as the good ones, except the last, so
  // that reading gets past it to the entry in question.
  return {
      {"whole", seed("# notes\n" + image + "[text]\ntable = \"game.tbl\"\n" + block + text_block + runs)},
      {"no_blocks", seed(image)},
      {"text_without_table", seed(image + text_block)},
      {"bad_pointer", seed(image + "[[block]]\naddress = \"0x8600\"\nfile = \"a.bin\"\nkind = \"bin\"\n"
                                   "packed_size = 1\npacked_sha1 = \"\"\npointers = [\"near@0x12\"]\n")},
      {"leaves_folder", seed(image + "[[block]]\naddress = \"0x8600\"\nfile = \"../a.bin\"\nkind = \"bin\"\n"
                                     "packed_size = 1\npacked_sha1 = \"\"\n")},
      {"not_toml", seed("[image\nname = \"x\n")},
  };
}

// Exits with 2 for a wrong call, 1 when a file could not be written and 0 when every corpus is in
// place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_seeds output_folder\n", stderr);
    return 2;
  }
  const bytes& example = vark_test::worked_example;
  // Several seeds come in pairs one step apart, such as blocks decoding to 65535 and 65536 bytes,
  // or 58254 and 58255 literals, so that both sides of a limit are covered. Keep the pairs
  // together when changing a number.
  const std::vector<std::pair<std::string, bytes>> seeds = {
      {"worked_example", seed(example)},
      {"worked_example_at_5", seed(example, 5)},
      {"worked_example_cut_in_a_token", seed(cut(example, 3))},
      {"worked_example_cut_before_last_codebyte", seed(cut(example, 2))},
      {"worked_example_header_only", seed(cut(example, 15))},
      {"header_at_last_byte", seed(example, 0, static_cast<long>(example.size() - 1))},
      {"offset_past_end", seed(example, 0, 0x4000)},
      {"zero_tokens", seed({0x00, 0x00, 0x00})},
      {"zero_tokens_no_codebyte", seed({0x00, 0x00})},
      {"sixteen_literals", seed(literals(16))},
      {"every_kind", seed(every_kind(), 3)},
      {"decodes_to_65535", seed(vark_test::block_decoding_to(65535))},
      {"decodes_to_65536", seed(vark_test::block_decoding_to(65536))},
      {"stream_fills_window", seed(literals(58254))},
      {"stream_past_window", seed(literals(58255))},
      {"largest_count", seed(cut(literals(65535), 60000))},
  };
  // These are plain data with no offset in front, so they do not go through seed. The run needs
  // round brackets: braces would make a vector of two bytes, 300 and 'r', instead of 300 times
  // 'r'.
  const std::vector<std::pair<std::string, bytes>> roundtrip_seeds = {
      {"empty", {}},
      {"run", bytes(300, 'r')},
      {"text", vark_test::text_bytes(2000, 1)},
      {"tiles", vark_test::tile_bytes(2048, 2)},
      {"tile_map", vark_test::tile_map_bytes(1024, 3)},
      {"period_4097", vark_test::periodic_bytes(9000, 4097, 4)},
      {"noise", vark_test::random_bytes(600, 5)},
  };
  // A map byte (LoROM, given), a size byte (64 KiB), the address text.
  auto address = [](const std::string& text) {
    bytes seed = {0x04, 0x01};
    seed.insert(seed.end(), text.begin(), text.end());
    return seed;
  };
  // The shell names are what a shell leaves of an unquoted $ address: $02:8000 becomes
  // "bash2:8000" as $0 is the shell's name, $11:8000 starts with the first argument, and $C2:DBA3
  // with C2 unset leaves ":DBA3". The last seed has letters O in place of zeros.
  const std::vector<std::pair<std::string, bytes>> notation_seeds = {
      {"snes_banked", address("$C2:DBA3")},   {"snes_flat", address("$018200")},
      {"offset", address("0x2DBA3")},         {"decimal_past_end", address("70501")},
      {"shell_name", address("bash2:8000")},  {"shell_argument", address("my.smc1:8000")},
      {"shell_unset", address(":DBA3")},      {"shell_flat", address("-bash08000")},
      {"empty", address("")},                 {"letter_o", address("0x1OOOOO")},
  };
  // The && chain stops at the first corpus that fails, and the lists made by function calls after
  // it are not even built. A new corpus needs a line here with its own folder name.
  return write_all(std::string(argv[1]) + "/decode", seeds) &&
                 write_all(std::string(argv[1]) + "/roundtrip", roundtrip_seeds) &&
                 write_all(std::string(argv[1]) + "/png", png_seeds()) &&
                 write_all(std::string(argv[1]) + "/png_chunks", png_chunks_seeds()) &&
                 write_all(std::string(argv[1]) + "/palette", palette_seeds()) &&
                 write_all(std::string(argv[1]) + "/header", header_seeds()) &&
                 write_all(std::string(argv[1]) + "/capi", capi_seeds()) &&
                 write_all(std::string(argv[1]) + "/notation", notation_seeds) &&
                 write_all(std::string(argv[1]) + "/edit", edit_seeds()) &&
                 write_all(std::string(argv[1]) + "/relative_search", relative_search_seeds()) &&
                 write_all(std::string(argv[1]) + "/table", table_seeds()) &&
                 write_all(std::string(argv[1]) + "/script", script_seeds()) &&
                 write_all(std::string(argv[1]) + "/patch", patch_seeds()) &&
                 write_all(std::string(argv[1]) + "/manifest", manifest_seeds())
             ? 0
             : 1;
}
