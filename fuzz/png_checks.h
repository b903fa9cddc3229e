// The checks of pack-tiles' path from a picture file to tile bytes, shared
// by the fuzz targets that make such files.
//
// The options byte chooses, bit by bit, what pack-tiles' options would: bit
// 0 --whole-tiles, bit 1 --bpp 4 (else the format only for a picture
// without a record), bits 2-3 --layout (none, 8x8, 8x16, 16x16), bits 4-5
// --scale (1, 2, 3, 1), bit 6 --palette (256 colours, so that bit 7,
// --palette-row 1, finds a row); bit 7 without bit 6 makes the layouts
// linear (8x16-linear, 16x16-linear).
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/require.h"
#include "gfx/palette.h"
#include "gfx/png.h"
#include "gfx/tile_png.h"
#include "gfx/tiles.h"

namespace fuzz_png {

inline vark::import_options options_of(std::uint8_t bits) {
  vark::import_options options;
  options.whole_tiles = bits & 1;
  if (bits & 2) options.format = vark::tile_format::bpp4;
  else options.fallback_format = vark::tile_format::bpp2;
  static constexpr vark::tile_layout layouts[2][3] = {
      {vark::tile_layout::tiles8x8, vark::tile_layout::tiles8x16, vark::tile_layout::tiles16x16},
      {vark::tile_layout::tiles8x8, vark::tile_layout::tiles8x16_linear,
       vark::tile_layout::tiles16x16_linear}};
  const bool linear = (bits & 192) == 128;
  if (const unsigned layout = bits >> 2 & 3) options.layout = layouts[linear][layout - 1];
  static constexpr std::uint32_t scales[] = {1, 2, 3, 1};
  options.scale = scales[bits >> 4 & 3];
  if (bits & 64) {
    for (unsigned i = 0; i < 256; ++i)
      options.colours.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3),
                                 static_cast<std::uint8_t>(255 - i)});
    options.palette_name = "the palette given";
  }
  if (bits & 128 && bits & 64) options.palette_row = 1;
  return options;
}

inline bool same_record(const vark::tile_record& a, const vark::tile_record& b) {
  return a.format == b.format && a.bytes == b.bytes && a.width_tiles == b.width_tiles &&
         a.pad_index == b.pad_index && a.transparent_pad == b.transparent_pad &&
         a.layout == b.layout && a.colours == b.colours;
}

// The picture's own facts hold together.
inline void check_picture(const vark::png::picture& picture) {
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  REQUIRE(pixels > 0 && pixels <= vark::png::max_pixels);
  if (picture.indexed()) {
    REQUIRE(picture.indices.size() == pixels && picture.colours.empty());
    REQUIRE(!picture.palette.empty() && picture.palette.size() <= 256);
    for (std::uint8_t index : picture.indices) REQUIRE(index < picture.palette.size());
  } else {
    REQUIRE(picture.colours.size() == pixels && picture.indices.empty());
  }
  for (const vark::png::text_chunk& text : picture.texts) {
    const auto record = vark::parse_tile_record(text.text);
    if (!record.ok()) continue;
    const auto again = vark::parse_tile_record(vark::format_tile_record(record.value));
    REQUIRE(again.ok() && same_record(again.value, record.value));
  }
}

// The PNG reader, the tile record's parser and the import run on
// file[0, size) with the options `bits` chooses: a picture read holds
// together, a record reads back from its text, and tile bytes that are
// read, drawn again as tiles would draw them, read back the same.
inline void check_tile_picture(std::uint8_t bits, const std::uint8_t* file, std::size_t file_size) {
  const auto picture = vark::png::read(file, file_size);
  if (picture.ok()) check_picture(picture.value);

  const vark::import_options options = options_of(bits);
  const auto tiles = vark::import_tiles_png(file, file_size, options);
  if (!tiles.ok()) {
    REQUIRE(!tiles.error.empty());
    return;
  }
  REQUIRE(picture.ok());
  const vark::imported_tiles& got = tiles.value;
  REQUIRE(got.scale == options.scale);
  REQUIRE(!got.used_record || got.had_record);
  REQUIRE(got.bytes.size() % vark::bytes_per_tile(got.format) == 0 || got.used_record);
  if (got.bytes.empty()) return;

  // What was read, drawn again as tiles would draw it, reads back the same.
  vark::export_options again;
  again.format = got.format;
  again.layout = got.layout;
  const auto png = vark::export_tiles_png(got.bytes.data(), got.bytes.size(), again);
  REQUIRE(png.ok() || got.bytes.size() > (std::size_t{1} << 20));
  if (!png.ok()) return;
  const auto back = vark::import_tiles_png(png.value.png.data(), png.value.png.size(), {});
  REQUIRE(back.ok() && back.value.bytes == got.bytes && !back.value.reordered);
}

}  // namespace fuzz_png
