// A picture of a whole image: a row for each bank, a pixel for each few
// bytes, the blocks a scan lists coloured by what they hold, the runs of
// free bytes, the copier header and the internal header, with the SNES
// address of each row at its left and a legend under the rows.  Drawing
// only: the pixels come back in memory, for a PNG file or a canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gfx/png.h"
#include "gfx/result.h"
#include "scan/content.h"
#include "snes/mapping.h"

namespace vark {

// Pixels a bank's row is wide: 64 bytes a pixel in a 32 KiB bank, 128 in a
// 64 KiB one.
constexpr std::uint32_t map_row_pixels = 512;
// The least run of one value, $00 or $FF, shown as free.
constexpr std::uint64_t map_min_free_run = 256;

// A block a scan listed.
struct map_block {
  std::uint64_t offset = 0;  // file offset of its header
  std::uint64_t size = 0;    // packed bytes
  content_guess content = content_guess::none;
};

// What a pixel shows, in the order of the legend.  A pixel takes the last
// of these that any of its bytes belongs to.
enum class map_item : std::uint8_t {
  data,             // anything else in the image
  free,             // a run of $00 or $FF of map_min_free_run bytes or more
  block,            // a block with no guess of its content
  text,
  tiles,
  tile_map,
  zeros,
  fill,
  copier_header,
  internal_header,  // $00:FFC0-$00:FFFF as the memory map shows it
};
constexpr std::size_t map_item_count = 10;

// "other data", "free 00/FF", "block", "text", "tiles", "tilemap", "zeros",
// "fill", "copier header", "internal header".
const char* map_item_name(map_item item);

// What a legend entry counts: "block", "run", "header"; "" for other data.
const char* map_item_unit(map_item item);

struct map_legend_entry {
  map_item item = map_item::data;
  std::uint8_t colour = 0;  // palette index
  std::uint64_t count = 0;  // blocks, runs or headers; 0 for other data
  std::uint64_t bytes = 0;  // bytes they take (other data: what the rest leaves)
};

struct image_map {
  png::indexed_picture picture;  // palette, width, height, indices
  std::vector<map_legend_entry> legend;
  std::uint32_t bank_size = 0;        // bytes a row: 0x8000 or 0x10000
  std::uint32_t bytes_per_pixel = 0;  // bank_size / map_row_pixels
  std::uint32_t rows = 0;             // banks, the last one perhaps partial
  std::string scale;                  // "LoROM, a row a bank of 32 KiB, 1 px = 64 bytes"
                                      // (drawn in capitals above the rows)

  // Geometry, for finding what a pixel shows.
  std::uint32_t left = 0;        // x of a row's first pixel
  std::uint32_t first_row = 0;   // y of the first bank's row
  std::uint32_t row_pitch = 0;   // y from one row to the next
  std::uint32_t row_height = 0;  // pixels a row is tall
  std::uint32_t copier_size = 0; // 0, or the bytes of the copier row drawn above the first bank
  std::uint64_t file_size = 0;

  // The file offset of the first byte that pixel (x, y) shows; nothing for
  // a pixel outside the rows or past the image's end.
  std::optional<std::uint64_t> offset_at(std::uint32_t x, std::uint32_t y) const;
  // The pixel at the top of the column that shows file offset `offset`;
  // nothing past the image's end.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_of(std::uint64_t offset) const;
};

// The refusal for an image whose memory map is not known: `why` says why
// ("map needs the image's memory map: ...").
std::string map_needs_mapping(const std::string& why);

// Draws the image image[0, size) under `layout`, with `blocks` (in any
// order).  The runs of free bytes are found here.  Refuses an image with
// no byte past the copier header, or whose picture would be larger than a
// PNG file of png::max_pixels holds.
result<image_map> draw_image_map(const std::uint8_t* image, std::size_t size,
                                 const snes::image_layout& layout, const std::vector<map_block>& blocks);

}  // namespace vark
