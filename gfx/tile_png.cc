/*
 * Turns a block of tile bytes into an indexed PNG and a PNG, repainted or not, back into tile
 * bytes. Export writes a one-line record of format, length, width, padding, layout and palette
 * into a text chunk; import looks for that record to learn how to cut the picture up and what it
 * may not change. Import checks the header's size, decodes, settles format and layout, undoes any
 * enlargement, turns pixels into palette indices and only then cuts tiles. That order matters
 * because undoing the enlargement rewrites the picture's size in place. The checking helpers
 * return a message, where an empty string means no problem.
 */
#include "gfx/tile_png.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <optional>
#include <unordered_map>

#include "format/words.h"
#include "quote/quote.h"

namespace vark {

namespace {

// Drops the first character of each colour's text and runs the digits together without a
// separator, which is the form parse_palette_hex reads back.
std::string palette_hex(const palette& colours) {
  std::string out;
  for (rgb8 colour : colours) out += hex_colour(colour).substr(1);
  return out;
}

// 6 hex digits a colour, 1 to max_palette_colours of them.
std::optional<palette> parse_palette_hex(std::string_view text) {
  // An empty text is refused, so a record saying "palette=" is invalid, while one without the key
  // has no palette. The multiple of 6 also keeps text[i + 1] in range below.
  if (text.empty() || text.size() % 6 != 0 || text.size() / 6 > max_palette_colours)
    return std::nullopt;
  palette out(text.size() / 6);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    const auto value = static_cast<std::uint8_t>(high << 4 | low);
    // i moves over digit pairs: i / 6 picks the colour and i % 6 the channel. "ff8000" gives r =
    // 255 at i = 0, g = 128 at i = 2 and b = 0 at i = 4.
    rgb8& colour = out[i / 6];
    (i % 6 == 0 ? colour.r : i % 6 == 2 ? colour.g : colour.b) = value;
  }
  return out;
}

}  // namespace

// Writes the fields parse_tile_record reads. That parser splits at spaces, so no value may contain
// one. Layout is left out when it is tiles8x8 and palette when it is empty; the parser assumes the
// same defaults, so the two must change together.
std::string format_tile_record(const tile_record& record) {
  return std::string(tile_record_prefix) + "format=" + tile_format_name(record.format) +
         " bytes=" + std::to_string(record.bytes) + " width=" + std::to_string(record.width_tiles) +
         " pad=" + std::to_string(record.pad_index) +
         " transparent=" + (record.transparent_pad ? "1" : "0") +
         (record.layout == tile_layout::tiles8x8
              ? std::string()
              : std::string(" layout=") + tile_layout_name(record.layout)) +
         (record.colours.empty() ? std::string() : " palette=" + palette_hex(record.colours));
}

namespace {

// A decimal number of at most `largest`, digits only.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t largest) {
  // 19 digits reach at most 10^19 - 1, which is below 2^64, so the loop cannot overflow before the
  // comparison with `largest`. Leading zeros are accepted but count as digits.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > largest) return std::nullopt;
  return value;
}

// Callers pass an offset's remainder and quotient by the width, so both numbers count from 0:
// offset 35 in a picture 16 wide is (3, 2).
std::string position(std::size_t x, std::size_t y) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

}  // namespace

// Works in two passes: first every field is split and filed under its key, in whatever order they
// come, then the values are checked together. So a repeated or missing key is reported before a
// bad value. Two spaces in a row make an empty field, which is refused for lacking '='; a single
// space at the end is harmless.
result<tile_record> parse_tile_record(std::string_view text) {
  auto refuse = [&](const std::string& why) {
    return failure<tile_record>("the picture's tile record " + vark::quoted(text, '"') + " " + why);
  };
  if (text.substr(0, tile_record_prefix.size()) != tile_record_prefix)
    return refuse("does not begin with \"" + std::string(tile_record_prefix) + "\"");
  // The position of a key here is its index in `values` below, and the first `required` of them
  // must be present. A new optional key belongs at the end, or the fixed indices below stop
  // matching.
  static constexpr std::array<std::string_view, 7> keys = {
      "format", "bytes", "width", "pad", "transparent", "layout", "palette"};
  constexpr std::size_t required = 5;
  // These are views into `text`, so each is converted to a value of its own before returning.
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
    // Tests whether the key was seen, not whether it has text: "pad=" counts as given, and its
    // empty value is refused later by parse_number.
    if (value) return refuse("gives " + std::string(*key) + " twice");
    value = field.substr(equals + 1);
  }
  for (std::size_t k = 0; k < required; ++k)
    if (!values[k]) return refuse("has no " + std::string(keys[k]));

  tile_record record;
  const auto format = parse_tile_format(*values[0]);
  const auto size = parse_number(*values[1], max_sheet_pixels);
  const auto width = parse_number(*values[2], max_width_tiles);
  const auto pad = parse_number(*values[3], 255);
  const auto transparent = parse_number(*values[4], 1);
  // The format must be tested before the pad index, whose real limit depends on it; the 255 above
  // only makes the number fit a byte.
  if (!format) return refuse("has an unknown format");
  if (!size || *size == 0) return refuse("has an invalid byte count");
  if (!width || *width == 0) return refuse("has an invalid width");
  if (!pad || *pad > max_index(*format)) return refuse("has an invalid pad index");
  if (!transparent) return refuse("has an invalid transparent flag");
  // Without the key the layout is tiles8x8, as the writer intends by omitting it. A layout that is
  // present but unknown is refused rather than replaced by that default.
  const auto layout = values[5] ? parse_tile_layout(*values[5]) : tile_layout::tiles8x8;
  if (!layout) return refuse("has an unknown layout");
  const auto colours = values[6] ? parse_palette_hex(*values[6]) : palette{};
  if (!colours) return refuse("has an invalid palette");
  // Checked last because it needs both a valid width and a valid layout. For a layout 2 columns
  // wide, a width of 5 would leave half an object at the end of each row.
  if (*width % layout_columns(*layout) != 0) return refuse("has a width its layout cannot have");
  record.layout = *layout;
  record.colours = *colours;
  record.format = *format;
  record.bytes = *size;
  record.width_tiles = static_cast<std::uint32_t>(*width);
  record.pad_index = static_cast<std::uint8_t>(*pad);
  record.transparent_pad = *transparent == 1;
  return success(record);
}

namespace {

// Completes the palette for the format and makes every colour opaque except, on request, the
// padding one. That entry keeps its red, green and blue, so they can still go into the record.
// pad_index is used as a subscript here and must lie below the completed palette's size.
std::vector<png::rgba8> picture_palette(const palette& colours, const export_options& options) {
  const palette complete = complete_palette(colours, options.format);
  std::vector<png::rgba8> out(complete.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {complete[i].r, complete[i].g, complete[i].b, 255};
  if (options.transparent_pad) out[options.pad_index].a = 0;
  return out;
}

}  // namespace

result<exported_tiles> export_tiles_png(const std::uint8_t* data, std::size_t size,
                                        const export_options& options) {
  palette colours = options.colours;
  // The chosen row replaces the whole palette before anything else, so the picture, the record and
  // the short-palette warning all speak of the same colours.
  if (options.palette_row) {
    result<palette> row = palette_row(colours, options.format, *options.palette_row);
    if (!row.ok()) return failure<exported_tiles>(std::move(row.error));
    colours = std::move(row.value);
  }
  result<tile_sheet> tiles = tiles_to_sheet(data, size, options.format, options.width_tiles,
                                            options.pad_index, options.layout);
  if (!tiles.ok()) return failure<exported_tiles>(std::move(tiles.error));

  png::indexed_picture picture;
  picture.width = tiles.value.sheet.width;
  picture.height = tiles.value.sheet.height;
  // The pixels are moved out here; what is read from `tiles` afterwards is only its counts.
  picture.indices = std::move(tiles.value.sheet.pixels);
  picture.palette = picture_palette(colours, options);
  // `size` is the block's exact length, not rounded up to whole tiles. Import needs it to cut off
  // the bytes that came from padding.
  tile_record record{options.format, size, options.width_tiles, options.pad_index,
                     options.transparent_pad, options.layout, {}};
  // Records the completed palette as it stands in the picture, not the one the caller gave, so
  // that import compares like with like. Alphas are dropped, since the transparent flag and pad
  // index already tell them.
  for (const png::rgba8& c : picture.palette) record.colours.push_back({c.r, c.g, c.b});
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
  // Judges the colours before completion; picture.palette has already been filled up and would
  // hide a short one.
  if (std::string warning = short_palette_warning(colours, options.format); !warning.empty())
    out.warnings.push_back(std::move(warning));
  return success(std::move(out));
}

namespace {

// Packs the four channels one to one, so different colours cannot share a key: 12 34 56 with alpha
// ff gives 0x123456ff. Widening before the shift keeps a red of 128 or more out of an int's sign
// bit.
std::uint32_t key_of(png::rgba8 c) {
  return std::uint32_t{c.r} << 24 | std::uint32_t{c.g} << 16 | std::uint32_t{c.b} << 8 | c.a;
}

// Adds the alpha digits only when the colour is not opaque: (255, 0, 16) is "#ff0010", and with
// alpha 128 it is "#ff001080".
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
  // Negative means no index was found, and then `why` holds the reason.
  int index = -1;
  std::string why;
};

// Finds the one index an exact colour can mean, and refuses to guess between two. A pixel of alpha
// 0 becomes the transparent index whatever its red, green and blue, since editors may change those
// in invisible pixels.
lookup look_up(png::rgba8 colour, const palette& colours, std::optional<std::uint8_t> transparent,
               const std::string& palette_name) {
  if (colour.a == 0) {
    if (transparent) return {*transparent, {}};
    return {-1, "is transparent, and no index is given as the transparent one"};
  }
  if (colour.a != 255) return {-1, "is partly transparent, which no palette colour is"};
  // An opaque pixel prefers an entry other than the transparent one. With black at 0 and 5 and 0
  // transparent, opaque black is 5, without ambiguity. If black is at 0 alone, the second search
  // below falls back to 0. With no transparent index, black at 0 and 5 is refused as alike.
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < colours.size(); ++i)
    if (colours[i] == rgb8{colour.r, colour.g, colour.b} && !(transparent && i == *transparent))
      found.push_back(i);
  if (found.empty() && transparent && *transparent < colours.size() &&
      colours[*transparent] == rgb8{colour.r, colour.g, colour.b})
    found.push_back(*transparent);
  if (found.size() == 1) return {static_cast<int>(found[0]), {}};
  if (found.empty()) return {-1, "is not in " + palette_name};
  return {-1, "is palette indices " + std::to_string(found[0]) + " and " + std::to_string(found[1]) +
                  " alike"};
}

}  // namespace

// Looks each distinct colour up once and remembers the answer, failures included, so the cost of
// searching the palette grows with the number of colours rather than pixels. It goes on after a
// failure so that the message can say how many colours are affected.
result<mapped_colours> map_colours(const std::vector<png::rgba8>& pixels, std::uint32_t width,
                                   const palette& colours,
                                   std::optional<std::uint8_t> transparent_index,
                                   const std::string& palette_name) {
  std::unordered_map<std::uint32_t, lookup> seen;
  mapped_colours out;
  out.indices.resize(pixels.size());
  std::size_t unmapped = 0;
  std::string first_problem;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Inserts an empty entry if the key is new. Pixels are visited row by row, so a fresh failing
    // colour is reported at its topmost, then leftmost, place.
    auto [entry, fresh] = seen.try_emplace(key_of(pixels[i]));
    if (fresh) {
      entry->second = look_up(pixels[i], colours, transparent_index, palette_name);
      if (entry->second.index < 0) {
        // Reached only when a colour is fresh, so this counts colours and not pixels.
        ++unmapped;
        if (first_problem.empty())
          first_problem = "colour " + hex_colour(pixels[i]) + " at " +
                          position(i % width, i / width) + " " + entry->second.why;
      }
    }
    // Pixels without an index keep the 0 from resize, but `unmapped` is then above 0 and the whole
    // result is refused below.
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

// Goes by how the text begins and ignores the keyword, so a record stored under another keyword is
// still found. If several texts match, the first in file order is taken.
std::optional<std::string> record_text(const png::picture& picture) {
  for (const png::text_chunk& text : picture.texts)
    if (text.text.compare(0, tile_record_prefix.size(), tile_record_prefix) == 0) return text.text;
  return std::nullopt;
}

std::string size_text(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The size, in pixels, a record's picture was written at.
struct recorded_size {
  std::uint64_t width = 0, height = 0;
};

// Rounds the byte count up to whole tiles: at 32 bytes a tile, 100 bytes are (100 + 31) / 32 = 4
// tiles. The layout then gives the rows those tiles need at the recorded width.
recorded_size size_of(const tile_record& record) {
  const std::uint64_t tiles = (record.bytes + bytes_per_tile(record.format) - 1) /
                              bytes_per_tile(record.format);
  return {std::uint64_t{record.width_tiles} * tile_side,
          layout_sheet_rows(record.layout, record.width_tiles, tiles) * tile_side};
}

// The picture must keep the size it was written at: tile order depends on
// it.  Rows of objects added at the bottom are read with whole tiles.
std::string check_record_size(std::uint32_t width, std::uint32_t height, const tile_record& record,
                              bool whole_tiles) {
  const recorded_size wanted = size_of(record);
  const std::uint64_t object_height = tile_side * layout_rows(record.layout);
  // For whole tiles the width alone decides the tile order, so the height is not compared here.
  if (whole_tiles) {
    if (width == wanted.width) return {};
    return "the picture is " + std::to_string(width) + " pixels wide, but its tile record says " +
           std::to_string(wanted.width) + ": its tiles would be read in another order; give it " +
           "back that width (whole tiles are read only from rows added at the bottom)";
  }
  if (width == wanted.width && height == wanted.height) return {};
  std::string text = "the picture is " + size_text(width, height) +
                     " pixels, but its tile record says it was written " +
                     size_text(wanted.width, wanted.height) + "; give it back that size";
  // Offers whole tiles only when the width is right and the extra height is full rows of objects.
  // With objects 8 pixels high, a picture recorded at 64 and now 80 high has (80 - 64) / 8 = 2
  // rows added. Testing for greater height first keeps the unsigned subtraction from wrapping.
  if (width == wanted.width && height > wanted.height && (height - wanted.height) % object_height == 0) {
    const std::uint64_t rows = (height - wanted.height) / object_height;
    text += ", or read whole tiles to take the " + std::to_string(rows) + " row" +
            (rows == 1 ? "" : "s") + " of tiles added at the bottom";
  }
  return text;
}

// The block's bytes, laid out again, must give every pixel of the picture:
// nothing may be painted past them.
std::string check_record_pixels(const pixel_sheet& sheet, const tile_record& record,
                                const std::vector<std::uint8_t>& block) {
  // Laying out the shortened block fills the area past its end with padding again, as export did.
  // A pixel that was painted there has lost its bytes and so comes out different.
  const result<tile_sheet> again = tiles_to_sheet(block.data(), block.size(), record.format,
                                                  record.width_tiles, record.pad_index, record.layout);
  // The recorded size was enforced before the tiles were cut, so both sheets have the same number
  // of pixels; std::mismatch below relies on it, as it is given no end for the second range.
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

// The first pixel, as an offset, that differs from the top-left one of its
// `scale` x `scale` square; nothing when every square is one value.
template <typename T>
std::optional<std::size_t> mixed_square(const std::vector<T>& pixels, std::uint32_t width,
                                        std::uint32_t scale) {
  // Compares each pixel with the top-left corner of its square. In a picture 8 wide at scale 2,
  // offset 11 is (3, 1), its corner is (2, 0), and so it is compared with offset 2.
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::size_t x = i % width, y = i / width;
    if (pixels[i] != pixels[(y - y % scale) * width + x - x % scale]) return i;
  }
  return std::nullopt;
}

// Every `scale`-th pixel of every `scale`-th row.
template <typename T>
std::vector<T> shrink(const std::vector<T>& pixels, std::uint32_t width, std::uint32_t height,
                      std::uint32_t scale) {
  // Taking one pixel a square loses nothing only if the squares are uniform and fill the picture,
  // so unscale checks both before calling this.
  std::vector<T> out;
  out.reserve(pixels.size() / (std::size_t{scale} * scale));
  for (std::size_t y = 0; y < height; y += scale)
    for (std::size_t x = 0; x < width; x += scale) out.push_back(pixels[y * width + x]);
  return out;
}

std::optional<std::size_t> mixed_square_of(const png::picture& picture, std::uint32_t scale) {
  // Indexed pictures are compared by index, not by colour: two palette entries of the same colour
  // in one square count as different, because they would become different tile bytes.
  return picture.indexed() ? mixed_square(picture.indices, picture.width, scale)
                           : mixed_square(picture.colours, picture.width, scale);
}

// Reads the picture at 1 / scale of its size: every square must be one colour.
std::string unscale(png::picture& picture, std::uint32_t scale) {
  if (scale == 1) return {};
  if (picture.width % scale != 0 || picture.height % scale != 0)
    return "the picture is " + size_text(picture.width, picture.height) +
           " pixels, which is not a whole number of " + std::to_string(scale) + " x " +
           std::to_string(scale) + " squares";
  if (const auto mixed = mixed_square_of(picture, scale)) {
    const std::size_t x = *mixed % picture.width, y = *mixed / picture.width;
    return "pixel " + position(x, y) + " differs from " + position(x - x % scale, y - y % scale) +
           ", so its " + std::to_string(scale) + " x " + std::to_string(scale) +
           " square is not one colour: the picture is not enlarged exactly " +
           std::to_string(scale) + " times";
  }
  // The pixels must shrink while width and height still hold the old size, which shrink uses to
  // find its rows.
  if (picture.indexed()) picture.indices = shrink(picture.indices, picture.width, picture.height, scale);
  else picture.colours = shrink(picture.colours, picture.width, picture.height, scale);
  picture.width /= scale;
  picture.height /= scale;
  return {};
}

// A picture that is the recorded one enlarged a whole number of times:
// why it is refused.  Empty when it is not one.
std::string enlarged_problem(const png::picture& picture, const tile_record& record,
                             bool whole_tiles) {
  // Looks for one whole factor that fits both width and height. A recorded 128 x 64 and a picture
  // of 384 x 192 give scale 3 and height 192 / 3 = 64, a match. An empty answer does not accept
  // the picture: check_shape goes on to compare the sizes themselves.
  const recorded_size wanted = size_of(record);
  if (picture.width <= wanted.width || picture.width % wanted.width != 0) return {};
  const std::uint64_t scale = picture.width / wanted.width;
  if (picture.height % scale != 0) return {};
  const std::uint64_t height = picture.height / scale;
  // Whole tiles allow rows added at the bottom, so the reduced height need only be full rows of
  // objects; otherwise it must be the recorded one.
  if (whole_tiles ? height % (tile_side * layout_rows(record.layout)) != 0 : height != wanted.height)
    return {};
  const auto n = static_cast<std::uint32_t>(scale);
  const std::string text = "the picture is " + size_text(picture.width, picture.height) +
                           " pixels, its tile record's " + size_text(wanted.width, height) +
                           " enlarged " + std::to_string(n) + " times";
  // Separates smoothed enlargements, which unscale would refuse too, from exact ones, which can be
  // read by passing the scale the message names.
  if (const auto mixed = mixed_square_of(picture, n)) {
    const std::size_t x = *mixed % picture.width, y = *mixed / picture.width;
    return text + ", but with smoothing (pixel " + position(x, y) + " differs from " +
           position(x - x % n, y - y % n) + "); scale it back to " + size_text(wanted.width, height) +
           " pixels without smoothing (nearest neighbour)";
  }
  return text + " (every " + std::to_string(n) + " x " + std::to_string(n) +
         " square one colour); scale it back to " + size_text(wanted.width, height) +
         " pixels, or read it at scale " + std::to_string(n) + " (--scale " + std::to_string(n) + ")";
}

// The palette a picture is matched with, and its name; empty when none.
struct expected_palette {
  palette colours;
  std::string name;
};

// The caller's palette wins over the record's. A row without a given palette is refused even if
// the record keeps colours, as those are not a palette to choose rows from. An empty result means
// there is nothing to compare with: indexed pictures then keep their indices, and others are
// matched with the grey ramp.
result<expected_palette> expected_colours(const import_options& options,
                                          const std::optional<tile_record>& record,
                                          tile_format format) {
  if (!options.colours.empty()) {
    palette colours = options.colours;
    std::string name = options.palette_name.empty() ? "the palette given" : options.palette_name;
    if (options.palette_row) {
      result<palette> row = palette_row(colours, format, *options.palette_row);
      if (!row.ok()) return failure<expected_palette>(std::move(row.error));
      colours = std::move(row.value);
      if (options.palette_name.empty()) name = "row " + std::to_string(*options.palette_row) + " of the palette given";
    }
    return success(expected_palette{std::move(colours), std::move(name)});
  }
  if (options.palette_row)
    return failure<expected_palette>("a palette row is chosen, but no palette is given");
  if (record && !record->colours.empty())
    return success(expected_palette{record->colours, "the palette its tile record keeps"});
  return success(expected_palette{});
}

// The index each colour of an indexed picture's palette stands for, when
// that palette is not `expected` in order: see import_tiles_png.
struct palette_match {
  std::vector<std::uint8_t> index_of;  // one an entry of the picture's palette
  std::vector<std::string> warnings;
};

// Compares only the entries both palettes have, and ignores alpha. A picture whose editor dropped
// or appended colours at the end therefore still counts as being in order.
bool same_order(const std::vector<png::rgba8>& mine, const palette& expected) {
  for (std::size_t i = 0; i < mine.size() && i < expected.size(); ++i)
    if (rgb8{mine[i].r, mine[i].g, mine[i].b} != expected[i]) return false;
  return true;
}

// Builds a table from the picture's palette entries to expected indices, by colour. Unlike
// look_up, it settles duplicate colours with a warning instead of refusing them.
result<palette_match> match_palette(const png::picture& picture, const expected_palette& expected,
                                    std::optional<std::uint8_t> transparent) {
  constexpr std::size_t unused = std::numeric_limits<std::size_t>::max();
  // Serves two purposes: it marks which entries pixels use, and gives the place to name in
  // messages.
  std::vector<std::size_t> first_use(picture.palette.size(), unused);
  for (std::size_t i = 0; i < picture.indices.size(); ++i)
    if (first_use[picture.indices[i]] == unused) first_use[picture.indices[i]] = i;
  palette_match out;
  out.index_of.assign(picture.palette.size(), 0);
  std::size_t used = 0, missing = 0;
  std::string first_missing;
  for (std::size_t entry = 0; entry < picture.palette.size(); ++entry) {
    // A colour no pixel uses may be absent from the expected palette without harm; its table entry
    // stays 0 and is not looked up.
    if (first_use[entry] == unused) continue;
    ++used;
    const png::rgba8 c = picture.palette[entry];
    const rgb8 colour{c.r, c.g, c.b};
    const std::string where = position(first_use[entry] % picture.width, first_use[entry] / picture.width);
    // A fully transparent entry becomes the transparent index whatever its colour. Without such an
    // index, or with partial alpha, the entry is matched by red, green and blue alone.
    if (c.a == 0 && transparent) {
      out.index_of[entry] = *transparent;
      continue;
    }
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < expected.colours.size(); ++i)
      if (expected.colours[i] == colour) found.push_back(i);
    if (found.empty()) {
      if (missing++ == 0)
        first_missing = "colour " + hex_colour(colour) + " at " + where + " is not in " + expected.name;
      continue;
    }
    // Among equal colours, the entry's own number is kept if it is one of them; otherwise the
    // lowest is taken, with a warning. If the colour is at 2 and 9, entry 9 stays 9, while entry 4
    // becomes 2.
    const bool same = std::find(found.begin(), found.end(), entry) != found.end();
    out.index_of[entry] = static_cast<std::uint8_t>(same ? entry : found[0]);
    if (found.size() > 1 && !same)
      out.warnings.push_back("colour " + hex_colour(colour) + " is indices " +
                             std::to_string(found[0]) + " and " + std::to_string(found[1]) +
                             " of " + expected.name + " alike; the picture's palette is " +
                             "reordered, so its pixels of that colour (the first at " + where +
                             ") were read as index " + std::to_string(found[0]));
  }
  if (missing > 0)
    return failure<palette_match>(
        "the picture's palette is not " + expected.name + " in order, and " +
        std::to_string(missing) + " of the " + std::to_string(used) + " colour" +
        (used == 1 ? "" : "s") + " its pixels use " + (missing == 1 ? "is" : "are") +
        " not in it: " + first_missing + "; give the palette it was drawn with, or repaint " +
        (missing == 1 ? "that colour" : "those colours") + " with colours of the palette");
  return success(std::move(out));
}

// The picture must be the recorded size, or rows added at the bottom for
// whole tiles; an enlarged one is read at `scale` or refused.
std::string check_shape(png::picture& picture, const std::optional<tile_record>& record,
                        const import_options& options) {
  // A scale above 1 shrinks the picture first, so the record's size is compared with the reduced
  // one. At scale 1 the test for enlargement comes before the plain size check, because its
  // message says how to mend the picture.
  if (options.scale > 1) {
    if (std::string problem = unscale(picture, options.scale); !problem.empty()) return problem;
  } else if (record) {
    if (std::string problem = enlarged_problem(picture, *record, options.whole_tiles); !problem.empty())
      return problem;
  }
  if (!record) return {};
  return check_record_size(picture.width, picture.height, *record, options.whole_tiles);
}

// An indexed picture's indices: as they are when its palette is `expected`
// in order (or there is none to compare with), else matched by colour.
result<std::vector<std::uint8_t>> indexed_pixels(png::picture& picture,
                                                 const expected_palette& expected,
                                                 tile_format format,
                                                 std::optional<std::uint8_t> transparent,
                                                 imported_tiles& out) {
  // Indices are trusted as they stand when there is no palette to compare or the order agrees,
  // which keeps apart entries that share a colour. Only a reordered palette is matched by colour,
  // and only then are the warnings, `reordered` and the palette's name set in `out`.
  if (expected.colours.empty()) return success(std::move(picture.indices));
  const expected_palette complete{complete_palette(expected.colours, format), expected.name};
  if (same_order(picture.palette, complete.colours)) return success(std::move(picture.indices));
  result<palette_match> match = match_palette(picture, complete, transparent);
  if (!match.ok()) return failure<std::vector<std::uint8_t>>(std::move(match.error));
  for (std::uint8_t& index : picture.indices) index = match.value.index_of[index];
  out.warnings = std::move(match.value.warnings);
  out.reordered = true;
  out.palette_name = expected.name;
  return success(std::move(picture.indices));
}

// Another picture's colours as indices of `expected`, else of the grey ramp.
result<std::vector<std::uint8_t>> colour_pixels(const png::picture& picture,
                                                const expected_palette& expected,
                                                tile_format format,
                                                std::optional<std::uint8_t> transparent,
                                                imported_tiles& out) {
  // The name is set before matching because map_colours puts it in its messages. Either way the
  // pixels must match exactly; no nearest colour is chosen.
  const bool given = !expected.colours.empty();
  const palette colours = given ? complete_palette(expected.colours, format) : grey_ramp(format);
  out.palette_name = given ? expected.name : "the grey ramp";
  result<mapped_colours> mapped =
      map_colours(picture.colours, picture.width, colours, transparent, out.palette_name);
  if (!mapped.ok()) return failure<std::vector<std::uint8_t>>(std::move(mapped.error));
  out.colours = mapped.value.colours;
  return success(std::move(mapped.value.indices));
}

// Why a picture of the size its header gives cannot be tiles of a block
// read at `scale`; "" when it can be.
std::string oversized_problem(const std::uint8_t* data, std::size_t size, std::uint32_t scale) {
  const std::optional<png::picture_size> promised = png::header_size(data, size);
  // Not an error here: png::read runs next and reports what is wrong with the file.
  if (!promised) return {};
  const std::uint64_t pixels = std::uint64_t{promised->width} * promised->height;
  // Enlarging N times multiplies the pixels by N * N, so scale 4 allows 16 times as many.
  const std::uint64_t most = max_tile_picture_pixels * scale * scale;
  if (pixels <= most) return {};
  return "the picture is " + size_text(promised->width, promised->height) + ", more than the " +
         std::to_string(most) + " pixels the tiles of a block fill" +
         (scale > 1 ? " at scale " + std::to_string(scale)
                    : std::string("; if it is enlarged, read it at its scale (--scale N)"));
}

}  // namespace

// Without whole_tiles, a record found in the picture is binding: format, layout and size must
// agree with it, and the bytes are cut to its length. With whole_tiles, the record only supplies
// defaults and the width, and every tile of the picture is kept.
result<imported_tiles> import_tiles_png(const std::uint8_t* data, std::size_t size,
                                        const import_options& options) {
  // Must come first, as later steps divide by the scale.
  if (options.scale == 0) return failure<imported_tiles>("a scale of 0 is no size");
  if (std::string problem = oversized_problem(data, size, options.scale); !problem.empty())
    return failure<imported_tiles>(std::move(problem));
  result<png::picture> read = png::read(data, size);
  if (!read.ok()) return failure<imported_tiles>(std::move(read.error));
  png::picture& picture = read.value;

  imported_tiles out;
  std::optional<tile_record> record;
  if (const auto text = record_text(picture)) {
    out.had_record = true;
    result<tile_record> parsed = parse_tile_record(*text);
    // For whole tiles a broken record is passed over and the import goes on as if there were none,
    // although had_record stays true.
    if (parsed.ok()) record = parsed.value;
    else if (!options.whole_tiles) return failure<imported_tiles>(std::move(parsed.error));
  }
  const std::optional<tile_format> format =
      options.format ? options.format : record ? std::optional(record->format) : options.fallback_format;
  if (!format) return failure<imported_tiles>("the picture carries no tile record: give its bpp");
  out.format = *format;
  if (record && !options.whole_tiles && record->format != out.format)
    return failure<imported_tiles>(std::string("the picture was written as ") +
                                   tile_format_name(record->format) + " tiles, not " +
                                   tile_format_name(out.format) + "; read whole tiles to convert it");
  out.layout = options.layout ? *options.layout : record ? record->layout : tile_layout::tiles8x8;
  if (record && !options.whole_tiles && record->layout != out.layout)
    return failure<imported_tiles>(std::string("the picture was drawn in the ") +
                                   tile_layout_name(record->layout) + " layout, not " +
                                   tile_layout_name(out.layout) + "; read whole tiles to rearrange it");
  out.used_record = record && !options.whole_tiles;
  out.scale = options.scale;
  // May shrink `picture` in place, so it has to precede every use of its pixels and size below.
  if (std::string problem = check_shape(picture, record, options); !problem.empty())
    return failure<imported_tiles>(std::move(problem));

  result<expected_palette> expected = expected_colours(options, record, out.format);
  if (!expected.ok()) return failure<imported_tiles>(std::move(expected.error));
  std::optional<std::uint8_t> transparent = options.transparent_index;
  // An index given by the caller overrides the record's, which applies for whole tiles too.
  if (!transparent && record && record->transparent_pad) transparent = record->pad_index;
  out.indexed = picture.indexed();
  result<std::vector<std::uint8_t>> pixels =
      out.indexed ? indexed_pixels(picture, expected.value, out.format, transparent, out)
                  : colour_pixels(picture, expected.value, out.format, transparent, out);
  if (!pixels.ok()) return failure<imported_tiles>(std::move(pixels.error));
  const pixel_sheet sheet{picture.width, picture.height, std::move(pixels.value)};

  result<std::vector<std::uint8_t>> tiles = sheet_to_tiles(sheet, out.format, out.layout);
  if (!tiles.ok()) return failure<imported_tiles>(std::move(tiles.error));
  out.bytes = std::move(tiles.value);
  if (out.used_record) {
    assert(out.bytes.size() >= record->bytes);
    // The sheet yields whole tiles, often more than the block had. A record of 100 bytes at 32
    // bytes a tile, 16 tiles wide, gives one row of 512 bytes, cut back to 100 here. Cutting could
    // drop painted pixels, which is why the check that follows is needed.
    out.bytes.resize(static_cast<std::size_t>(record->bytes));
    if (std::string problem = check_record_pixels(sheet, *record, out.bytes); !problem.empty())
      return failure<imported_tiles>(std::move(problem));
  }
  return success(std::move(out));
}

}  // namespace vark
