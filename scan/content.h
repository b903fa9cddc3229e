// A one-word guess of what decoded bytes hold, where the bytes make it obvious.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vark {

enum class content_guess {
  none,      // nothing obvious
  zeros,     // every byte 00
  fill,      // every byte the same, not 00
  text,      // printable ASCII and line feeds
  tiles,     // planar tile graphics: rows that repeat two bytes on, many 00 and FF
  tile_map,  // 16-bit entries: bytes that repeat two on, few 00 and FF
};

// The word a listing shows: "zeros", "fill", "text", "tiles", "tilemap";
// "" for none.
const char* content_guess_name(content_guess guess);

// Guesses from data[0, size); none when size is under 16 bytes.
content_guess guess_content(const std::uint8_t* data, std::size_t size);

}  // namespace vark
