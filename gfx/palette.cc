/*
 * Makes, converts and reads the colour lists that tile pictures are drawn with. A caller holding a
 * file's bytes goes through read_palette_bytes, which checks the size, takes the colours of an
 * indexed PNG, or hands the rest to read_palette_file. That one picks a reader from the first
 * bytes, then the name, then the size, and tags the colours with the kind it chose. The remaining
 * functions fit a palette to a tile format by slicing out a row, filling gaps from a grey ramp or
 * warning about them. Nothing is shared between calls, and refusals come back as text in the
 * result.
 */
#include "gfx/palette.h"

#include <algorithm>
#include <optional>
#include <string>

#include "format/words.h"
#include "gfx/png.h"
#include "quote/quote.h"

namespace vark {

// Scales index i by i * 255 / largest, so the last index is exactly 255. With four colours the
// greys are 0, 85, 170 and 255; with sixteen they go up in steps of 17.
palette grey_ramp(tile_format format) {
  const unsigned largest = max_index(format);
  palette out(largest + 1);
  for (unsigned i = 0; i <= largest; ++i) {
    const auto grey = static_cast<std::uint8_t>(i * 255 / largest);
    out[i] = {grey, grey, grey};
  }
  return out;
}

std::size_t row_colours(tile_format format) {
  return std::size_t{max_index(format)} + 1;
}

result<palette> palette_row(const palette& colours, tile_format format, std::size_t row) {
  const std::size_t size = row_colours(format);
  // Rounds up so that a partial last row counts: 20 colours in rows of 16 give (20 + 15) / 16 = 2
  // rows.
  const std::size_t rows = (colours.size() + size - 1) / size;
  if (row >= rows)
    return failure<palette>("the palette's " + std::to_string(colours.size()) +
                            (colours.size() == 1 ? " colour makes " : " colours make ") +
                            std::to_string(rows) +
                            " row" + (rows == 1 ? "" : "s") + " of " + std::to_string(size) + " " +
                            tile_format_name(format) + " colours (0 to " +
                            std::to_string(rows - 1) + "): there is no row " + std::to_string(row));
  // The row test above guarantees row * size < colours.size(), so the subtraction in the min
  // cannot wrap. With 20 colours in rows of 16, row 1 starts at 16 and takes min(16, 4) = 4
  // colours.
  const auto first = colours.begin() + static_cast<std::ptrdiff_t>(row * size);
  return success(palette(first, first + static_cast<std::ptrdiff_t>(
                                            std::min(size, colours.size() - row * size))));
}

// Starts from the full ramp and copies the given colours over its front, so the result has
// row_colours(format) entries whatever the input's length. Surplus colours are dropped, and an
// empty palette gives the plain ramp.
palette complete_palette(const palette& colours, tile_format format) {
  palette out = grey_ramp(format);
  std::copy(colours.begin(), colours.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(colours.size(), out.size())),
            out.begin());
  return out;
}

std::string short_palette_warning(const palette& colours, tile_format format) {
  const std::size_t needed = row_colours(format);
  // An empty palette gives no warning, although complete_palette then shows the whole ramp. With
  // 10 colours and a row of 16, the text names indices 10 to 15.
  if (colours.empty() || colours.size() >= needed) return {};
  return "the palette has " + std::to_string(colours.size()) + " colour" +
         (colours.size() == 1 ? "" : "s") + "; indices " + std::to_string(colours.size()) + " to " +
         std::to_string(needed - 1) + " show the grey ramp's";
}

std::string hex_colour(rgb8 colour) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (std::uint8_t channel : {colour.r, colour.g, colour.b}) {
    out += digits[channel >> 4];
    out += digits[channel & 15];
  }
  return out;
}

namespace {

// Repeats the top three bits in the low end, so 0 stays 0, 16 becomes 128 | 4 = 132 and 31 becomes
// 248 | 7 = 255. The argument must be at most 31; bgr555_to_rgb8 masks each channel before the
// call.
std::uint8_t widen5(unsigned channel) {
  return static_cast<std::uint8_t>(channel << 3 | channel >> 2);
}

// Scales 0 to 255 down to 0 to 31; adding 127, about half the divisor, rounds to the nearest. 132
// gives (4092 + 127) / 255 = 16, the value widen5 made it from, and 255 gives 31. Without the
// rounding term some widened channels would come back one too low.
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
  // Zero is even, so without this test an empty input would pass the next check and succeed with
  // no colours.
  if (size == 0) return failure<palette>("the palette is empty");
  if (size % 2 != 0)
    return failure<palette>("a BGR555 palette takes 2 bytes a colour; " +
                            plural(size, "byte") + " is an odd size");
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
    // The low byte goes first, matching the order in which read_bgr555 joins the pair: 0x7fff is
    // stored as ff 7f.
    out.push_back(static_cast<std::uint8_t>(snes & 0xff));
    out.push_back(static_cast<std::uint8_t>(snes >> 8));
  }
  return out;
}

result<palette> read_rgb_triples(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return failure<palette>("the palette is empty");
  if (size % 3 != 0)
    return failure<palette>("an RGB palette takes 3 bytes a colour; " +
                            plural(size, "byte") + " is not a multiple of 3");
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
  // Setting bit 0x20 turns an ASCII capital into its small letter, 'P' (0x50) into 'p' (0x70). The
  // dot is 0x2e, which has that bit already and so is unchanged.
  for (std::size_t i = 0; i < 4; ++i)
    if ((tail[i] | 0x20) != wanted[i]) return false;
  return true;
}

// Attaches the kind to a reader's colours, or carries its error text over unchanged, so that
// read_palette_file can return any reader's result in one line.
result<palette_file> as_file(result<palette> colours, palette_file_kind kind) {
  if (!colours.ok()) return failure<palette_file>(std::move(colours.error));
  return success(palette_file{std::move(colours.value), kind});
}

// The size is compared first, so a file shorter than at + text.size() is a plain mismatch and no
// byte past its end is read.
bool starts_with(const std::uint8_t* data, std::size_t size, std::size_t at, std::string_view text) {
  return size >= at + text.size() && std::equal(text.begin(), text.end(), data + at);
}

// The whitespace-separated words of a text, at most `limit` of them.
std::vector<std::string_view> words_of(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (out.size() < limit) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) break;
    // find_first_of gives npos for a word that runs to the end of the text; min turns that into
    // the text's size, and the next search from there finds nothing and ends the loop.
    const std::size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Accepts one to three decimal digits and no sign. The length cap keeps the value at or below 999,
// so the sum cannot overflow, but it also refuses padded numbers such as 0255.
std::optional<unsigned> small_number(std::string_view word, unsigned largest) {
  if (word.empty() || word.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > largest) return std::nullopt;
  return value;
}

// JASC-PAL: the words "JASC-PAL" "0100", a count, then three per colour.
result<palette> read_jasc(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The limit stops the splitting once a full palette's words are in hand: 3 header words, 768
  // channel words and one more. A long file therefore costs no more than 772 words.
  const auto words = words_of(text, 3 + 3 * max_palette_colours + 1);
  if (words.size() < 3 || words[1] != "0100")
    return failure<palette>("the JASC-PAL palette does not give version 0100 and a count");
  const auto count = small_number(words[2], static_cast<unsigned>(max_palette_colours));
  if (!count || *count == 0)
    return failure<palette>("the JASC-PAL palette's colour count " + vark::quoted(words[2], '"') +
                            " is not 1 to 256");
  palette out;
  for (std::size_t i = 0; i < *count; ++i) {
    // A channel stays empty both when its word is not a number up to 255 and when the file has run
    // out of words, so a list shorter than its count is refused by the same test. Colour i uses
    // words 3 + 3 * i to 5 + 3 * i.
    std::optional<unsigned> channels[3];
    for (std::size_t c = 0; c < 3; ++c)
      if (3 + 3 * i + c < words.size()) channels[c] = small_number(words[3 + 3 * i + c], 255);
    if (!channels[0] || !channels[1] || !channels[2])
      return failure<palette>("the JASC-PAL palette's colour " + std::to_string(i) +
                              " is not three numbers from 0 to 255");
    out.push_back({static_cast<std::uint8_t>(*channels[0]), static_cast<std::uint8_t>(*channels[1]),
                   static_cast<std::uint8_t>(*channels[2])});
  }
  return success(std::move(out));
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a high byte of 0x80
// or more shifted by 24 would reach the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// RIFF "PAL ": chunks after the 12-byte header; "data" holds a version, a
// count and 4 bytes a colour (red, green, blue, flags).
result<palette> read_riff(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 12;
  // The caller has matched "PAL " at offset 8, so size is at least 12 and the first subtraction
  // cannot wrap. The loop keeps at <= size for the later ones. Eight bytes are needed for a
  // chunk's name and length.
  while (size - at >= 8) {
    const std::uint32_t length = le32(data + at + 4);
    if (length > size - at - 8) break;
    if (starts_with(data, size, at, "data")) {
      if (length < 4) break;
      const std::size_t count = data[at + 10] | std::size_t{data[at + 11]} << 8;
      // The chunk must hold 4 bytes of version and count plus 4 a colour: 16 colours need a length
      // of at least 68. This keeps the entry reads below inside the chunk, which was already
      // checked to lie inside the file.
      if (count == 0 || count > max_palette_colours || 4 + 4 * count > length)
        return failure<palette>("the RIFF palette's count of " + std::to_string(count) +
                                " colours is not 1 to 256 within its data chunk");
      palette out(count);
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = data + at + 12 + 4 * i;
        out[i] = {entry[0], entry[1], entry[2]};
      }
      return success(std::move(out));
    }
    // RIFF pads an odd chunk to an even length, so a length of 5 moves on by 14. The pad byte may
    // be absent at the end of the file, leaving at one past size; the next line stops before size
    // - at wraps.
    at += 8 + std::size_t{length} + (length & 1);
    if (at > size) break;
  }
  return failure<palette>("the RIFF palette has no whole data chunk");
}

}  // namespace

result<palette_file> read_palette_file(const std::uint8_t* data, std::size_t size,
                                       std::string_view name) {
  // The order of these tests decides ambiguous files. Signatures beat the name, and the name beats
  // the size: 300 bytes could be 150 BGR555 colours or 100 triples, and only a .pal name selects
  // the triples. An empty file without that name reaches read_bgr555, which refuses it as empty.
  if (starts_with(data, size, 0, "JASC-PAL"))
    return as_file(read_jasc(data, size), palette_file_kind::jasc);
  if (starts_with(data, size, 0, "RIFF") && starts_with(data, size, 8, "PAL "))
    return as_file(read_riff(data, size), palette_file_kind::riff);
  if (ends_with_pal(name))
    return as_file(read_rgb_triples(data, size), palette_file_kind::rgb_triples);
  if (size % 2 == 0 && size <= 2 * max_palette_colours)
    return as_file(read_bgr555(data, size), palette_file_kind::bgr555);
  if (size % 3 == 0 && size > 2 * max_palette_colours && size <= 3 * max_palette_colours)
    return as_file(read_rgb_triples(data, size), palette_file_kind::rgb_triples);
  return failure<palette_file>(
      "a palette file of " + plural(size, "byte") +
      " is neither BGR555 colours (an even size up to 512 bytes) nor RGB triples "
      "(a multiple of 3 up to 768 bytes, or a name ending in .pal)");
}

const char* palette_file_kind_name(palette_file_kind kind) {
  switch (kind) {
    case palette_file_kind::bgr555: return "BGR555";
    case palette_file_kind::rgb_triples: return "RGB triples";
    case palette_file_kind::jasc: return "JASC-PAL";
    case palette_file_kind::riff: return "RIFF";
  }
  return "palette";
}

std::string palette_file_size_problem(std::uint64_t size, std::string_view name) {
  if (size <= max_palette_file_size) return {};
  return "the palette file " + std::string(name) + " is " + plural(size, "byte") +
         ", larger than any palette file (" + std::to_string(max_palette_file_size) +
         " bytes at most)";
}

result<palette_from_file> read_palette_bytes(const std::uint8_t* data, std::size_t size,
                                             const std::string& name) {
  // The size limit comes before any parsing, and applies to a PNG as well as to a palette file.
  if (std::string problem = palette_file_size_problem(size, name); !problem.empty())
    return failure<palette_from_file>(std::move(problem));
  palette_from_file out;
  // The signature is tested before the name is looked at, so a PNG called x.pal is still read as a
  // picture.
  if (png::has_signature(data, size)) {
    const result<png::picture> picture = png::read(data, size);
    if (!picture.ok())
      return failure<palette_from_file>("cannot take the palette of " + name + ": " + picture.error);
    if (!picture.value.indexed())
      return failure<palette_from_file>("cannot take the palette of " + name +
                                        ": it is not an indexed picture, so it has none");
    // The alpha of each entry is dropped, because palettes here hold only red, green and blue.
    for (const png::rgba8& c : picture.value.palette) out.colours.push_back({c.r, c.g, c.b});
    out.description = plural(out.colours.size(), "colour") + " of the picture " + name;
    return success(std::move(out));
  }
  result<palette_file> read = read_palette_file(data, size, name);
  if (!read.ok()) return failure<palette_from_file>("cannot read the palette " + name + ": " + read.error);
  out.colours = std::move(read.value.colours);
  out.description = plural(out.colours.size(), "colour") + " of " + name + " (" +
                    palette_file_kind_name(read.value.kind) + ")";
  return success(std::move(out));
}

}  // namespace vark
