#include "gfx/palette.h"

#include <string>

namespace vark {

palette grey_ramp(tile_format format) {
  const unsigned largest = max_index(format);
  palette out(largest + 1);
  for (unsigned i = 0; i <= largest; ++i) {
    const auto grey = static_cast<std::uint8_t>(i * 255 / largest);
    out[i] = {grey, grey, grey};
  }
  return out;
}

namespace {

std::uint8_t widen5(unsigned channel) {
  return static_cast<std::uint8_t>(channel << 3 | channel >> 2);
}

unsigned narrow8(std::uint8_t channel) {
  return (channel * 31u + 127) / 255;
}

}  // namespace

rgb8 bgr555_to_rgb8(std::uint16_t colour) {
  return {widen5(colour & 31u), widen5(colour >> 5 & 31u), widen5(colour >> 10 & 31u)};
}

std::uint16_t rgb8_to_bgr555(rgb8 colour) {
  return static_cast<std::uint16_t>(narrow8(colour.r) | narrow8(colour.g) << 5 |
                                    narrow8(colour.b) << 10);
}

result<palette> read_bgr555(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return failure<palette>("the palette is empty");
  if (size % 2 != 0)
    return failure<palette>("a BGR555 palette takes 2 bytes a colour; " + std::to_string(size) +
                            " bytes is an odd size");
  if (size / 2 > max_palette_colours)
    return failure<palette>("the palette holds " + std::to_string(size / 2) +
                            " BGR555 colours; at most " + std::to_string(max_palette_colours) +
                            " are used");
  palette out(size / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = bgr555_to_rgb8(static_cast<std::uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
  return success(std::move(out));
}

std::vector<std::uint8_t> write_bgr555(const palette& colours) {
  std::vector<std::uint8_t> out;
  out.reserve(colours.size() * 2);
  for (rgb8 colour : colours) {
    const std::uint16_t snes = rgb8_to_bgr555(colour);
    out.push_back(static_cast<std::uint8_t>(snes & 0xff));
    out.push_back(static_cast<std::uint8_t>(snes >> 8));
  }
  return out;
}

result<palette> read_rgb_triples(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return failure<palette>("the palette is empty");
  if (size % 3 != 0)
    return failure<palette>("an RGB palette takes 3 bytes a colour; " + std::to_string(size) +
                            " bytes is not a multiple of 3");
  if (size / 3 > max_palette_colours)
    return failure<palette>("the palette holds " + std::to_string(size / 3) +
                            " RGB colours; at most " + std::to_string(max_palette_colours) +
                            " are used");
  palette out(size / 3);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2]};
  return success(std::move(out));
}

namespace {

bool ends_with_pal(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  static constexpr char wanted[] = ".pal";
  for (std::size_t i = 0; i < 4; ++i)
    if ((tail[i] | 0x20) != wanted[i]) return false;
  return true;
}

result<palette_file> as_file(result<palette> colours, palette_file_kind kind) {
  if (!colours.ok()) return failure<palette_file>(std::move(colours.error));
  return success(palette_file{std::move(colours.value), kind});
}

}  // namespace

result<palette_file> read_palette_file(const std::uint8_t* data, std::size_t size,
                                       std::string_view name) {
  if (ends_with_pal(name))
    return as_file(read_rgb_triples(data, size), palette_file_kind::rgb_triples);
  if (size % 2 == 0 && size <= 2 * max_palette_colours)
    return as_file(read_bgr555(data, size), palette_file_kind::bgr555);
  if (size % 3 == 0 && size > 2 * max_palette_colours && size <= 3 * max_palette_colours)
    return as_file(read_rgb_triples(data, size), palette_file_kind::rgb_triples);
  return failure<palette_file>(
      "a palette file of " + std::to_string(size) +
      " bytes is neither BGR555 colours (an even size up to 512 bytes) nor RGB triples "
      "(a multiple of 3 up to 768 bytes, or a name ending in .pal)");
}

}  // namespace vark
