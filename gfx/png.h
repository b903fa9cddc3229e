// A small PNG reader and writer on top of zlib: indexed pictures out, and
// in any colour type so that a repainted picture can be read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gfx/result.h"

namespace vark::png {

struct rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(rgba8 x, rgba8 y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
  }
  friend bool operator!=(rgba8 x, rgba8 y) { return !(x == y); }
};

// A tEXt chunk: a keyword of 1 to 79 Latin-1 characters and its text.
struct text_chunk {
  std::string keyword;
  std::string text;
};

enum class colour_type : std::uint8_t {
  grey = 0,
  rgb = 2,
  indexed = 3,
  grey_alpha = 4,
  rgba = 6,
};

// Most pixels read or written: bounds memory whatever a header claims.
constexpr std::uint64_t max_pixels = std::uint64_t{1} << 24;

struct indexed_picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> indices;  // width * height, row by row
  std::vector<rgba8> palette;         // 1 to 256 colours; alphas below 255 go in tRNS
  std::vector<text_chunk> texts;
};

enum class row_filter { none, sub, up, average, paeth, adaptive };

struct write_options {
  // `adaptive` picks, row by row, the filter with the smallest sum of
  // absolute differences; `none` is the usual choice for palette pictures.
  row_filter filter = row_filter::none;
  int level = 9;  // zlib's compression level, 0 to 9
};

// The PNG file of `picture`: IHDR with the smallest bit depth of 1, 2, 4 or
// 8 that holds every palette index, PLTE, tRNS when a colour is not opaque,
// the tEXt chunks, one IDAT, IEND.  Refuses an empty or oversized picture,
// a size that disagrees with `indices`, a palette of 0 or over 256 colours,
// an index outside the palette (naming the pixel) and a malformed keyword.
result<std::vector<std::uint8_t>> write_indexed(const indexed_picture& picture,
                                                const write_options& options = {});

struct picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  colour_type type = colour_type::indexed;  // as stored
  std::uint8_t bit_depth = 8;               // as stored
  std::vector<std::uint8_t> indices;  // indexed: width * height, each below palette.size()
  std::vector<rgba8> palette;         // indexed: PLTE, with the alphas of tRNS
  std::vector<rgba8> colours;         // otherwise: width * height pixels, 8 bits a channel
  std::vector<text_chunk> texts;      // the tEXt, zTXt and iTXt chunks, in file order

  bool indexed() const { return type == colour_type::indexed; }
};

// Reads a PNG file: every colour type and bit depth, the five row filters,
// tRNS, and the texts of tEXt, zTXt and iTXt chunks (a malformed text, or
// one inflating past 64 KiB, is skipped).  16-bit channels are rounded to 8 bits, greys of fewer bits are
// scaled to 0-255, and a pixel matching a grey or RGB picture's tRNS colour
// gets alpha 0.  Checks the signature, every chunk's length and CRC, chunk
// order, the image data's size, and that indices lie in the palette.
// Refuses interlaced pictures, unknown critical chunks, pictures over
// max_pixels, and anything truncated or corrupt, saying what.
result<picture> read(const std::uint8_t* data, std::size_t size);

// The width and height an IHDR chunk at the start of data[0, size) gives,
// without reading further (nor checking the chunk's CRC): what a caller
// with a smaller limit than max_pixels refuses before read() takes memory.
// Nothing when the file does not start with a signature and an IHDR.
struct picture_size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<picture_size> header_size(const std::uint8_t* data, std::size_t size);

// True when data[0, size) starts with the 8 bytes of the PNG signature.
bool has_signature(const std::uint8_t* data, std::size_t size);

}  // namespace vark::png
