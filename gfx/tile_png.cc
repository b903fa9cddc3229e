#include "gfx/tile_png.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <unordered_map>

#include "format/words.h"

namespace vark {

std::string format_tile_record(const tile_record& record) {
  return std::string(tile_record_prefix) + "format=" + tile_format_name(record.format) +
         " bytes=" + std::to_string(record.bytes) + " width=" + std::to_string(record.width_tiles) +
         " pad=" + std::to_string(record.pad_index) +
         " transparent=" + (record.transparent_pad ? "1" : "0");
}

namespace {

// A decimal number of at most `largest`, digits only.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t largest) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > largest) return std::nullopt;
  return value;
}

std::string position(std::size_t x, std::size_t y) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

}  // namespace

result<tile_record> parse_tile_record(std::string_view text) {
  auto refuse = [&](const std::string& why) {
    return failure<tile_record>("the picture's tile record \"" + std::string(text) + "\" " + why);
  };
  if (text.substr(0, tile_record_prefix.size()) != tile_record_prefix)
    return refuse("does not begin with \"" + std::string(tile_record_prefix) + "\"");
  static constexpr std::array<std::string_view, 5> keys = {"format", "bytes", "width", "pad",
                                                           "transparent"};
  std::array<std::optional<std::string_view>, keys.size()> values;
  std::string_view rest = text.substr(tile_record_prefix.size());
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) return refuse("has a field without '='");
    const auto key = std::find(keys.begin(), keys.end(), field.substr(0, equals));
    if (key == keys.end()) continue;  // a key a later version may add
    auto& value = values[static_cast<std::size_t>(key - keys.begin())];
    if (value) return refuse("gives " + std::string(*key) + " twice");
    value = field.substr(equals + 1);
  }
  for (std::size_t k = 0; k < keys.size(); ++k)
    if (!values[k]) return refuse("has no " + std::string(keys[k]));

  tile_record record;
  const auto format = parse_tile_format(*values[0]);
  const auto size = parse_number(*values[1], max_sheet_pixels);
  const auto width = parse_number(*values[2], max_width_tiles);
  const auto pad = parse_number(*values[3], 255);
  const auto transparent = parse_number(*values[4], 1);
  if (!format) return refuse("has an unknown format");
  if (!size || *size == 0) return refuse("has an invalid byte count");
  if (!width || *width == 0) return refuse("has an invalid width");
  if (!pad || *pad > max_index(*format)) return refuse("has an invalid pad index");
  if (!transparent) return refuse("has an invalid transparent flag");
  record.format = *format;
  record.bytes = *size;
  record.width_tiles = static_cast<std::uint32_t>(*width);
  record.pad_index = static_cast<std::uint8_t>(*pad);
  record.transparent_pad = *transparent == 1;
  return success(record);
}

namespace {

std::vector<png::rgba8> picture_palette(const export_options& options) {
  const palette ramp = grey_ramp(options.format);
  std::vector<png::rgba8> out(ramp.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const rgb8 colour = i < options.colours.size() ? options.colours[i] : ramp[i];
    out[i] = {colour.r, colour.g, colour.b, 255};
  }
  if (options.transparent_pad) out[options.pad_index].a = 0;
  return out;
}

}  // namespace

result<exported_tiles> export_tiles_png(const std::uint8_t* data, std::size_t size,
                                        const export_options& options) {
  result<tile_sheet> tiles =
      tiles_to_sheet(data, size, options.format, options.width_tiles, options.pad_index);
  if (!tiles.ok()) return failure<exported_tiles>(std::move(tiles.error));

  png::indexed_picture picture;
  picture.width = tiles.value.sheet.width;
  picture.height = tiles.value.sheet.height;
  picture.indices = std::move(tiles.value.sheet.pixels);
  picture.palette = picture_palette(options);
  const tile_record record{options.format, size, options.width_tiles, options.pad_index,
                           options.transparent_pad};
  picture.texts.push_back({std::string(tile_record_keyword), format_tile_record(record)});
  result<std::vector<std::uint8_t>> file = png::write_indexed(picture);
  if (!file.ok()) return failure<exported_tiles>(std::move(file.error));

  exported_tiles out;
  out.png = std::move(file.value);
  out.width = picture.width;
  out.height = picture.height;
  out.whole_tiles = tiles.value.whole_tiles;
  out.remainder = tiles.value.remainder;
  out.padding_tiles = tiles.value.padding_tiles;
  return success(std::move(out));
}

namespace {

std::uint32_t key_of(png::rgba8 c) {
  return std::uint32_t{c.r} << 24 | std::uint32_t{c.g} << 16 | std::uint32_t{c.b} << 8 | c.a;
}

std::string hex_colour(png::rgba8 c) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (std::uint8_t channel : {c.r, c.g, c.b}) {
    out += digits[channel >> 4];
    out += digits[channel & 15];
  }
  if (c.a != 255) {
    out += digits[c.a >> 4];
    out += digits[c.a & 15];
  }
  return out;
}

// The index standing for `colour`, or why there is none (the text after
// "colour #rrggbb at (x, y) ").
struct lookup {
  int index = -1;
  std::string why;
};

lookup look_up(png::rgba8 colour, const palette& colours, std::optional<std::uint8_t> transparent) {
  if (colour.a == 0) {
    if (transparent) return {*transparent, {}};
    return {-1, "is transparent, and no index is given as the transparent one"};
  }
  if (colour.a != 255) return {-1, "is partly transparent, which no palette colour is"};
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < colours.size(); ++i)
    if (colours[i] == rgb8{colour.r, colour.g, colour.b} && !(transparent && i == *transparent))
      found.push_back(i);
  if (found.empty() && transparent && *transparent < colours.size() &&
      colours[*transparent] == rgb8{colour.r, colour.g, colour.b})
    found.push_back(*transparent);
  if (found.size() == 1) return {static_cast<int>(found[0]), {}};
  if (found.empty()) return {-1, "is not in the palette"};
  return {-1, "is palette indices " + std::to_string(found[0]) + " and " + std::to_string(found[1]) +
                  " alike"};
}

}  // namespace

result<mapped_colours> map_colours(const std::vector<png::rgba8>& pixels, std::uint32_t width,
                                   const palette& colours,
                                   std::optional<std::uint8_t> transparent_index) {
  std::unordered_map<std::uint32_t, lookup> seen;
  mapped_colours out;
  out.indices.resize(pixels.size());
  std::size_t unmapped = 0;
  std::string first_problem;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    auto [entry, fresh] = seen.try_emplace(key_of(pixels[i]));
    if (fresh) {
      entry->second = look_up(pixels[i], colours, transparent_index);
      if (entry->second.index < 0) {
        ++unmapped;
        if (first_problem.empty())
          first_problem = "colour " + hex_colour(pixels[i]) + " at " +
                          position(i % width, i / width) + " " + entry->second.why;
      }
    }
    if (entry->second.index >= 0) out.indices[i] = static_cast<std::uint8_t>(entry->second.index);
  }
  out.colours = seen.size();
  if (unmapped > 0)
    return failure<mapped_colours>("the picture has " + plural(seen.size(), "colour") + ", " +
                          std::to_string(unmapped) + " of them not one palette colour: " +
                          first_problem + "; save it as an indexed picture or give the palette " +
                          "it was drawn with");
  return success(std::move(out));
}

namespace {

std::optional<std::string> record_text(const png::picture& picture) {
  for (const png::text_chunk& text : picture.texts)
    if (text.text.compare(0, tile_record_prefix.size(), tile_record_prefix) == 0) return text.text;
  return std::nullopt;
}

// The picture must keep the size it was written at: tile order depends on it.
std::string check_record_size(const pixel_sheet& sheet, const tile_record& record) {
  const std::uint64_t tiles = (record.bytes + bytes_per_tile(record.format) - 1) /
                              bytes_per_tile(record.format);
  const std::uint64_t width = std::uint64_t{record.width_tiles} * tile_side;
  const std::uint64_t height = (tiles + record.width_tiles - 1) / record.width_tiles * tile_side;
  if (sheet.width == width && sheet.height == height) return {};
  return "the picture is " + std::to_string(sheet.width) + " x " + std::to_string(sheet.height) +
         " pixels, but its tile record says it was written " + std::to_string(width) + " x " +
         std::to_string(height) + "; give it back that size, or read whole tiles";
}

// The block's bytes, laid out again, must give every pixel of the picture:
// nothing may be painted past them.
std::string check_record_pixels(const pixel_sheet& sheet, const tile_record& record,
                                const std::vector<std::uint8_t>& block) {
  const result<tile_sheet> again =
      tiles_to_sheet(block.data(), block.size(), record.format, record.width_tiles, record.pad_index);
  assert(again.ok() && again.value.sheet.pixels.size() == sheet.pixels.size());
  const auto [mine, theirs] = std::mismatch(sheet.pixels.begin(), sheet.pixels.end(),
                                            again.value.sheet.pixels.begin());
  if (mine == sheet.pixels.end()) return {};
  const std::size_t i = static_cast<std::size_t>(mine - sheet.pixels.begin());
  return "pixel " + position(i % sheet.width, i / sheet.width) + " holds index " +
         std::to_string(*mine) + " but lies past the block's " + plural(record.bytes, "byte") +
         ", where it can only be " + std::to_string(*theirs) +
         "; read whole tiles to keep it";
}

}  // namespace

result<imported_tiles> import_tiles_png(const std::uint8_t* data, std::size_t size,
                                        const import_options& options) {
  result<png::picture> picture = png::read(data, size);
  if (!picture.ok()) return failure<imported_tiles>(std::move(picture.error));

  imported_tiles out;
  std::optional<tile_record> record;
  if (const auto text = record_text(picture.value)) {
    out.had_record = true;
    result<tile_record> parsed = parse_tile_record(*text);
    if (parsed.ok()) record = parsed.value;
    else if (!options.whole_tiles) return failure<imported_tiles>(std::move(parsed.error));
  }
  if (!options.format && !record)
    return failure<imported_tiles>("the picture carries no tile record: give its bpp");
  out.format = options.format ? *options.format : record->format;
  if (record && !options.whole_tiles && record->format != out.format)
    return failure<imported_tiles>(std::string("the picture was written as ") +
                                   tile_format_name(record->format) + " tiles, not " +
                                   tile_format_name(out.format) + "; read whole tiles to convert it");
  out.used_record = record && !options.whole_tiles;

  pixel_sheet sheet;
  sheet.width = picture.value.width;
  sheet.height = picture.value.height;
  out.indexed = picture.value.indexed();
  if (out.indexed) {
    sheet.pixels = std::move(picture.value.indices);
  } else {
    std::optional<std::uint8_t> transparent = options.transparent_index;
    if (!transparent && record && record->transparent_pad) transparent = record->pad_index;
    const palette& colours = options.colours.empty() ? grey_ramp(out.format) : options.colours;
    result<mapped_colours> mapped =
        map_colours(picture.value.colours, sheet.width, colours, transparent);
    if (!mapped.ok()) return failure<imported_tiles>(std::move(mapped.error));
    sheet.pixels = std::move(mapped.value.indices);
    out.colours = mapped.value.colours;
  }

  if (out.used_record) {
    if (std::string problem = check_record_size(sheet, *record); !problem.empty())
      return failure<imported_tiles>(std::move(problem));
  }
  result<std::vector<std::uint8_t>> tiles = sheet_to_tiles(sheet, out.format);
  if (!tiles.ok()) return failure<imported_tiles>(std::move(tiles.error));
  out.bytes = std::move(tiles.value);
  if (out.used_record) {
    assert(out.bytes.size() >= record->bytes);
    out.bytes.resize(static_cast<std::size_t>(record->bytes));
    if (std::string problem = check_record_pixels(sheet, *record, out.bytes); !problem.empty())
      return failure<imported_tiles>(std::move(problem));
  }
  return success(std::move(out));
}

}  // namespace vark
