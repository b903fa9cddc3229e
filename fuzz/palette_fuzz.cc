// Fuzz target: palette files of every kind pack-tiles and tiles read.
//
// Input: a byte choosing the file's name (bits 0-1: none, "game.pal",
// "GAME.PAL", "game.bin"; bit 2: tiles' format 2bpp, else 4bpp), then the
// file.  Every file is read or refused in words naming it.  One read gives
// 1 to 256 colours of the kind its first bytes, name and size decide, and
// they are the file's: BGR555 colours write back to its bytes (bit 15
// cleared), RGB triples are its bytes, and a JASC-PAL or RIFF palette
// written from them reads back the same.  Its rows split it exactly.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/require.h"
#include "gfx/palette.h"
#include "gfx/png.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes jasc_text(const vark::palette& colours) {
  std::string text = "JASC-PAL\r\n0100\r\n" + std::to_string(colours.size()) + "\r\n";
  for (vark::rgb8 c : colours)
    text += std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\r\n";
  return bytes(text.begin(), text.end());
}

void put_le(bytes& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bytes riff_file(const vark::palette& colours) {
  const std::uint32_t data_size = 4 + 4 * static_cast<std::uint32_t>(colours.size());
  bytes out = {'R', 'I', 'F', 'F'};
  put_le(out, 4 + 8 + data_size, 4);
  out.insert(out.end(), {'P', 'A', 'L', ' ', 'd', 'a', 't', 'a'});
  put_le(out, data_size, 4);
  put_le(out, 0x0300, 2);
  put_le(out, static_cast<std::uint32_t>(colours.size()), 2);
  for (vark::rgb8 c : colours) out.insert(out.end(), {c.r, c.g, c.b, 0});
  return out;
}

bool starts_with(const std::uint8_t* data, std::size_t size, std::size_t at, const char* text) {
  const std::size_t length = std::char_traits<char>::length(text);
  return size >= at + length && std::equal(text, text + length, data + at);
}

void check_colours_are_the_file(const vark::palette_file& read, const std::uint8_t* data,
                                std::size_t size) {
  const vark::palette& colours = read.colours;
  switch (read.kind) {
    case vark::palette_file_kind::bgr555: {
      REQUIRE(size == 2 * colours.size());
      bytes expected(data, data + size);
      for (std::size_t i = 1; i < size; i += 2) expected[i] &= 0x7F;
      REQUIRE(vark::write_bgr555(colours) == expected);
      break;
    }
    case vark::palette_file_kind::rgb_triples:
      REQUIRE(size == 3 * colours.size());
      for (std::size_t i = 0; i < colours.size(); ++i)
        REQUIRE(colours[i] == (vark::rgb8{data[3 * i], data[3 * i + 1], data[3 * i + 2]}));
      break;
    case vark::palette_file_kind::jasc: {
      REQUIRE(starts_with(data, size, 0, "JASC-PAL"));
      const bytes again = jasc_text(colours);
      const auto back = vark::read_palette_file(again.data(), again.size(), "");
      REQUIRE(back.ok() && back.value.kind == read.kind && back.value.colours == colours);
      break;
    }
    case vark::palette_file_kind::riff: {
      REQUIRE(starts_with(data, size, 0, "RIFF") && starts_with(data, size, 8, "PAL "));
      const bytes again = riff_file(colours);
      const auto back = vark::read_palette_file(again.data(), again.size(), "");
      REQUIRE(back.ok() && back.value.kind == read.kind && back.value.colours == colours);
      break;
    }
  }
}

// Rows 0 to rows - 1 hold every colour in order; the next row is refused.
void check_rows(const vark::palette& colours, vark::tile_format format) {
  vark::palette joined;
  std::size_t row = 0;
  for (;; ++row) {
    const auto taken = vark::palette_row(colours, format, row);
    if (!taken.ok()) break;
    REQUIRE(!taken.value.empty() && taken.value.size() <= vark::row_colours(format));
    joined.insert(joined.end(), taken.value.begin(), taken.value.end());
  }
  REQUIRE(joined == colours);
  REQUIRE(vark::complete_palette(colours, format).size() == vark::row_colours(format));
  REQUIRE(vark::short_palette_warning(colours, format).empty() ==
          (colours.size() >= vark::row_colours(format)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const names[] = {"", "game.pal", "GAME.PAL", "game.bin"};
  const std::string name = names[data[0] & 3];
  const vark::tile_format format = data[0] & 4 ? vark::tile_format::bpp2 : vark::tile_format::bpp4;
  const std::uint8_t* file = data + 1;
  const std::size_t file_size = size - 1;

  const auto read = vark::read_palette_file(file, file_size, name);
  if (read.ok()) {
    REQUIRE(!read.value.colours.empty() && read.value.colours.size() <= vark::max_palette_colours);
    check_colours_are_the_file(read.value, file, file_size);
    check_rows(read.value.colours, format);
  } else {
    REQUIRE(!read.error.empty() && read.error.find('\n') == std::string::npos);
  }

  // As pack-tiles and tiles take a --palette file: a PNG's palette, else the above.
  const std::string shown = name.empty() ? "the file" : name;
  const auto taken = vark::read_palette_bytes(file, file_size, shown);
  if (!taken.ok()) {
    REQUIRE(taken.error.find(shown) != std::string::npos);
    REQUIRE(vark::png::has_signature(file, file_size) || !read.ok());
    return 0;
  }
  REQUIRE(!taken.value.colours.empty() && taken.value.colours.size() <= vark::max_palette_colours);
  REQUIRE(taken.value.description.find(shown) != std::string::npos);
  if (!vark::png::has_signature(file, file_size)) REQUIRE(read.ok() && taken.value.colours == read.value.colours);
  return 0;
}
