// Fuzz target: pack-tiles' path from a picture file to tile bytes, on
// files whose chunks pass their CRC checks, so that mutations reach the
// chunks' content: the header, the palette, transparency, the image data
// and the tile record's text.
//
// Input: a byte of options (as fuzz/png_checks.h reads it), a byte of
// flags (bit 0: the IDAT chunks' data is compressed here with zlib), then
// chunks, each a 4-byte type, a 2-byte little-endian length (cut at the
// input's end) and the data.  The file is the PNG signature and the chunks,
// each with its CRC; the checks are png_fuzz's.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/png_checks.h"

namespace {

using bytes = std::vector<std::uint8_t>;

void put_u32(bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

bytes deflated(const std::uint8_t* data, std::size_t size) {
  uLongf length = compressBound(static_cast<uLong>(size));
  bytes out(length);
  if (compress2(out.data(), &length, data, static_cast<uLong>(size), 1) != Z_OK) return {};
  out.resize(length);
  return out;
}

bytes file_of(const std::uint8_t* data, std::size_t size, bool deflate_image_data) {
  bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::size_t at = 0;
  while (size - at >= 6) {
    const std::uint8_t* type = data + at;
    const std::size_t length = std::min<std::size_t>(data[at + 4] | data[at + 5] << 8, size - at - 6);
    const std::uint8_t* body = data + at + 6;
    at += 6 + length;
    bytes chunk(type, type + 4);
    if (deflate_image_data && std::equal(type, type + 4, "IDAT")) {
      const bytes packed = deflated(body, length);
      chunk.insert(chunk.end(), packed.begin(), packed.end());
    } else {
      chunk.insert(chunk.end(), body, body + length);
    }
    put_u32(file, static_cast<std::uint32_t>(chunk.size() - 4));
    file.insert(file.end(), chunk.begin(), chunk.end());
    put_u32(file, static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bytes file = file_of(data + 2, size - 2, data[1] & 1);
  fuzz_png::check_tile_picture(data[0], file.data(), file.size());
  return 0;
}
