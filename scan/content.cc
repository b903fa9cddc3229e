#include "scan/content.h"

namespace vark {

const char* content_guess_name(content_guess guess) {
  switch (guess) {
    case content_guess::none: return "";
    case content_guess::zeros: return "zeros";
    case content_guess::fill: return "fill";
    case content_guess::text: return "text";
    case content_guess::tiles: return "tiles";
    case content_guess::tile_map: return "tilemap";
  }
  return "";
}

// Thresholds measured on generated text, 4bpp tiles, tile maps, 65816 code
// and random bytes of 32 bytes to 30 KB: text is all printable, code and
// random bytes at most half; tiles and maps repeat 51 to 94 % of bytes two
// on, code at most 22 %, random and text 3 %; tiles hold 30 % or more of 00
// and FF, maps 5 % or less.
content_guess guess_content(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t least_size = 16;
  if (size < least_size) return content_guess::none;
  std::size_t printable = 0, repeats_two_on = 0, zero_or_ff = 0;
  bool one_value = true;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    printable += (b >= 0x20 && b < 0x7f) || b == '\n';
    zero_or_ff += b == 0x00 || b == 0xff;
    one_value = one_value && b == data[0];
    if (i + 2 < size) repeats_two_on += b == data[i + 2];
  }
  if (one_value) return data[0] == 0 ? content_guess::zeros : content_guess::fill;
  if (printable * 100 >= size * 95) return content_guess::text;
  if (repeats_two_on * 100 < size * 45) return content_guess::none;
  return zero_or_ff * 100 >= size * 25 ? content_guess::tiles : content_guess::tile_map;
}

}  // namespace vark
