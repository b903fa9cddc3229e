/*
 * Writes indexed pictures as PNG files and reads PNG files back into indices or 8-bit colours.
 * Writing checks the picture first, then packs and filters its rows, compresses them in one call
 * and emits the chunks in the order the reader demands. Reading walks the chunks once, checking
 * each CRC before using the contents, while an image_data object inflates the IDAT bytes as they
 * arrive. Only after IEND are the rows unfiltered from top to bottom and unpacked. The header
 * fixes the size of everything that follows, so it must be the first chunk. Problems travel as
 * strings, with an empty one meaning success.
 */
#include "gfx/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "format/words.h"
#include "quote/quote.h"

namespace vark::png {

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// PNG keeps lengths and dimensions within 31 bits. The same limit is applied to width and height,
// and it lets a chunk's length plus its 4 type bytes fit zlib's 32-bit count in chunk_crc.
constexpr std::uint32_t max_chunk_length = 0x7fffffff;
// Most bytes a compressed text inflates to; a longer one is skipped.
constexpr std::size_t max_text_size = std::size_t{1} << 16;

std::string position(std::uint64_t x, std::uint64_t y) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// Most significant byte first, as PNG stores its numbers: 0x01020304 is appended as 01 02 03 04.
void put_u32(bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The CRC covers the type and the data but not the length field before them. Callers therefore
// pass a pointer to the type and a size 4 more than the data's.
std::uint32_t chunk_crc(const std::uint8_t* type_and_data, std::size_t size) {
  // zlib takes at most 4 GiB - 1 a call; a chunk is at most 2 GiB.
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), type_and_data, static_cast<uInt>(size)));
}

void put_chunk(bytes& out, const char* type, const bytes& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  // Kept as an offset and not a pointer, because the insertions that follow may reallocate the
  // vector.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, chunk_crc(out.data() + start, out.size() - start));
}

// The byte a row filter predicts from the byte to the left (a), above (b)
// and above-left (c).
std::uint8_t predict(unsigned filter, unsigned a, unsigned b, unsigned c) {
  switch (filter) {
    case 1: return static_cast<std::uint8_t>(a);
    case 2: return static_cast<std::uint8_t>(b);
    // The sum is taken in unsigned int, so it does not wrap at 8 bits: 200 and 100 predict 150.
    case 3: return static_cast<std::uint8_t>((a + b) / 2);
    case 4: {
      // Filter 4, Paeth, picks the neighbour closest to a + b - c, which can be negative and so is
      // computed as int. With a = 10, b = 20, c = 5, p is 25 and the distances are 15, 5 and 20,
      // so b is predicted. Ties go to a, then b; a different tie order would decode other bytes
      // than the encoder meant.
      const int p = static_cast<int>(a + b) - static_cast<int>(c);
      const int pa = std::abs(p - static_cast<int>(a));
      const int pb = std::abs(p - static_cast<int>(b));
      const int pc = std::abs(p - static_cast<int>(c));
      if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
      return static_cast<std::uint8_t>(pb <= pc ? b : c);
    }
    default: return 0;
  }
}

// Filters `row` (whose previous row is `above`, all zero for the first) into
// out[0, row_size).  `step` is the bytes of a whole pixel, at least 1.
void filter_row(unsigned filter, const std::uint8_t* row, const std::uint8_t* above,
                std::size_t row_size, std::size_t step, std::uint8_t* out) {
  // Predictions come from the unfiltered row, so out must not overlap row. Differences wrap modulo
  // 256, which unfilter_row's addition undoes: with filter 1 and a step of 1, the bytes 10, 12, 11
  // become 10, 2, 255.
  for (std::size_t i = 0; i < row_size; ++i) {
    const unsigned a = i >= step ? row[i - step] : 0;
    const unsigned c = i >= step ? above[i - step] : 0;
    out[i] = static_cast<std::uint8_t>(row[i] - predict(filter, a, above[i], c));
  }
}

// The inverse of filter_row, in place.
void unfilter_row(unsigned filter, std::uint8_t* row, const std::uint8_t* above,
                  std::size_t row_size, std::size_t step) {
  // Must run from left to right: row[i - step] has to be restored already when it serves as the
  // left neighbour. For the same reason, above must be a row that has been unfiltered.
  for (std::size_t i = 0; i < row_size; ++i) {
    const unsigned a = i >= step ? row[i - step] : 0;
    const unsigned c = i >= step ? above[i - step] : 0;
    row[i] = static_cast<std::uint8_t>(row[i] + predict(filter, a, above[i], c));
  }
}

// The filter with the smallest sum of bytes taken as signed.
unsigned pick_filter(const std::uint8_t* row, const std::uint8_t* above, std::size_t row_size,
                     std::size_t step, std::uint8_t* scratch) {
  // Tries the five filters in turn and keeps the lowest number on a tie. scratch must hold
  // row_size bytes and is left with the output of filter 4, not of the winner, so the caller
  // filters the row again.
  unsigned best = 0;
  std::uint64_t best_cost = std::numeric_limits<std::uint64_t>::max();
  for (unsigned filter = 0; filter <= 4; ++filter) {
    filter_row(filter, row, above, row_size, step, scratch);
    std::uint64_t cost = 0;
    // Taking bytes as signed makes small differences either way cheap: 0xff counts as 1, not 255.
    for (std::size_t i = 0; i < row_size; ++i) cost += static_cast<unsigned>(std::abs(static_cast<std::int8_t>(scratch[i])));
    if (cost < best_cost) {
      best = filter;
      best_cost = cost;
    }
  }
  return best;
}

// Applied in both directions: the writer refuses a picture with such a keyword, while the reader
// skips the text. Besides the length, it rules out control characters, spaces at either end and
// two spaces in a row.
bool valid_keyword(const std::string& keyword) {
  if (keyword.empty() || keyword.size() > 79) return false;
  if (keyword.front() == ' ' || keyword.back() == ' ') return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    // char may be signed, in which case Latin-1 letters from 161 up would compare as negative.
    const auto c = static_cast<unsigned char>(keyword[i]);
    if (!((c >= 32 && c <= 126) || c >= 161)) return false;
    if (c == ' ' && i > 0 && keyword[i - 1] == ' ') return false;
  }
  return true;
}

std::string check_picture(const indexed_picture& picture, const write_options& options) {
  if (picture.width == 0 || picture.height == 0) return "a picture needs at least one pixel";
  // Both sides are tested against 31 bits before they are multiplied, so the 64-bit product cannot
  // overflow.
  if (picture.width > max_chunk_length || picture.height > max_chunk_length ||
      std::uint64_t{picture.width} * picture.height > max_pixels)
    return "a picture of " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
           " pixels is over the limit of " + std::to_string(max_pixels) + " pixels";
  if (picture.indices.size() != std::uint64_t{picture.width} * picture.height)
    return "the picture's size does not match its pixel count";
  if (picture.palette.empty() || picture.palette.size() > 256)
    return "a palette holds 1 to 256 colours, not " + std::to_string(picture.palette.size());
  if (options.level < 0 || options.level > 9)
    return "compression level " + std::to_string(options.level) + " is not 0 to 9";
  // This also guarantees that each index fits the depth chosen from the palette's size; a larger
  // one would spill into the neighbouring pixel's bits in filtered_rows. The earlier checks make
  // width nonzero for the division in the message.
  for (std::size_t i = 0; i < picture.indices.size(); ++i)
    if (picture.indices[i] >= picture.palette.size())
      return "pixel " + position(i % picture.width, i / picture.width) + " holds index " +
             std::to_string(picture.indices[i]) + ", outside the palette of " +
             plural(picture.palette.size(), "colour");
  for (const text_chunk& text : picture.texts) {
    if (!valid_keyword(text.keyword))
      return vark::quoted(text.keyword, '"') + " is not a PNG text keyword (1 to 79 Latin-1 characters)";
    if (text.text.find('\0') != std::string::npos) return "a PNG text holds no NUL character";
  }
  return {};
}

// The smallest PNG depth whose range covers the palette: 5 colours need 3 bits, but the next
// allowed depth is 4. Expects at most 256 colours, which check_picture ensures.
unsigned depth_for(std::size_t colours) {
  if (colours <= 2) return 1;
  if (colours <= 4) return 2;
  if (colours <= 16) return 4;
  return 8;
}

// The rows of indices packed `depth` bits a pixel, leftmost in the high bits,
// each behind its filter byte.
bytes filtered_rows(const indexed_picture& picture, unsigned depth, row_filter choice) {
  // Rounds a row up to whole bytes: 5 pixels of 2 bits take 10 bits, hence 2 bytes. One more byte
  // a row holds the filter number.
  const std::size_t row_size = (std::size_t{picture.width} * depth + 7) / 8;
  bytes out(picture.height * (row_size + 1));
  bytes row(row_size), above(row_size, 0), scratch(row_size);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    // Pixels are ORed in, and after the swap below this buffer still holds an older row, so it has
    // to be cleared, unused low bits of the last byte included.
    std::fill(row.begin(), row.end(), 0);
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::size_t bit = std::size_t{x} * depth;
      const unsigned value = picture.indices[std::size_t{y} * picture.width + x];
      // Depth 2 and x = 1 give bit = 2 and a shift of 8 - 2 - 2 = 4, so a value of 3 sets 0x30,
      // the second pair from the top.
      row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - depth - bit % 8));
    }
    // The step is 1 at each depth used here, since an index takes at most one byte.
    const unsigned filter = choice == row_filter::adaptive
                                ? pick_filter(row.data(), above.data(), row_size, 1, scratch.data())
                                : static_cast<unsigned>(choice);
    std::uint8_t* to = out.data() + y * (row_size + 1);
    to[0] = static_cast<std::uint8_t>(filter);
    filter_row(filter, row.data(), above.data(), row_size, 1, to + 1);
    // The packed, unfiltered row becomes the one above for the next pass; filters predict from
    // original bytes, not from filtered ones. The first pass sees the zeros that above was created
    // with.
    row.swap(above);
  }
  return out;
}

}  // namespace

result<bytes> write_indexed(const indexed_picture& picture, const write_options& options) {
  if (std::string problem = check_picture(picture, options); !problem.empty())
    return failure<bytes>(std::move(problem));
  const unsigned depth = depth_for(picture.palette.size());
  const bytes raw = filtered_rows(picture, depth, options.filter);

  // compressBound gives the worst-case size, so the buffer is large enough for a single call.
  // compress2 replaces packed_size with the bytes actually written, and the vector is then cut to
  // that.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
                options.level) != Z_OK)
    return failure<bytes>("zlib could not compress the picture");
  packed.resize(packed_size);

  bytes out(signature, signature + 8);
  bytes header;
  put_u32(header, picture.width);
  put_u32(header, picture.height);
  // The bytes after the dimensions are the bit depth, colour type 3 (palette), and zeros for the
  // compression, filter and interlace methods, the last meaning no interlacing.
  header.insert(header.end(), {static_cast<std::uint8_t>(depth), 3, 0, 0, 0});
  put_chunk(out, "IHDR", header);

  bytes colours, alphas;
  for (const rgba8& colour : picture.palette) {
    colours.insert(colours.end(), {colour.r, colour.g, colour.b});
    alphas.push_back(colour.a);
  }
  // The order matters: tRNS refers to palette entries, and both must come before the image data.
  // read refuses a file that breaks this.
  put_chunk(out, "PLTE", colours);
  while (!alphas.empty() && alphas.back() == 255) alphas.pop_back();
  // Entries without an alpha count as opaque, so trailing 255s were trimmed: 255, 0, 255, 255 is
  // written as 255, 0. A fully opaque palette gets no tRNS chunk.
  if (!alphas.empty()) put_chunk(out, "tRNS", alphas);
  for (const text_chunk& text : picture.texts) {
    // A zero byte separates keyword from text, which is why check_picture allows no NUL in either.
    bytes data(text.keyword.begin(), text.keyword.end());
    data.push_back(0);
    data.insert(data.end(), text.text.begin(), text.text.end());
    put_chunk(out, "tEXt", data);
  }
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return success(std::move(out));
}

namespace {

// The IHDR fields that decide how image data is laid out. read_header fills it, and the sizes
// below mean something only once that has succeeded.
struct header {
  std::uint32_t width = 0, height = 0;
  unsigned depth = 0;
  colour_type type = colour_type::indexed;
  unsigned channels = 1;

  std::size_t row_size() const { return (std::size_t{width} * channels * depth + 7) / 8; }
  // The distance from a byte to the matching byte of the pixel on its left: 3 for 8-bit RGB, 8 for
  // 16-bit RGBA. Pixels smaller than a byte use 1, because filters work on whole bytes.
  std::size_t step() const { return std::max<std::size_t>(1, channels * depth / 8); }
  // The exact inflated size, counting each row's filter byte. image_data accepts no more and no
  // less.
  std::uint64_t data_size() const { return std::uint64_t{height} * (row_size() + 1); }
};

std::string read_header(const std::uint8_t* data, std::uint32_t length, header& h) {
  if (length != 13) return "its IHDR chunk is " + plural(length, "byte") + ", not 13";
  h.width = get_u32(data);
  h.height = get_u32(data + 4);
  h.depth = data[8];
  const unsigned type = data[9];
  if (h.width == 0 || h.height == 0 || h.width > max_chunk_length || h.height > max_chunk_length)
    return "its size " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is invalid";
  // Bounds the buffers that later steps allocate. It is tested before the colour type, so an
  // oversized picture is refused for its size even if its type is also invalid.
  if (std::uint64_t{h.width} * h.height > max_pixels)
    return "it is " + std::to_string(h.width) + " x " + std::to_string(h.height) +
           " pixels, over the limit of " + std::to_string(max_pixels) + " pixels";
  // The lowest bit stands for depth 1 and the highest for 16. Type 3 has 0b01111, so a palette
  // picture may use 1, 2, 4 or 8 bits but not 16; type 2 has 0b11000, which is 8 or 16.
  static constexpr struct {
    unsigned type, channels, depths;  // depths: a bit per allowed depth 1, 2, 4, 8, 16
  } kinds[] = {{0, 1, 0b11111}, {2, 3, 0b11000}, {3, 1, 0b01111}, {4, 2, 0b11000}, {6, 4, 0b11000}};
  const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                 [&](const auto& k) { return k.type == type; });
  if (kind == std::end(kinds)) return "its colour type " + std::to_string(type) + " is invalid";
  // Maps the depth to its bit in the table's mask; a number that is no PNG depth, such as 3, gives
  // -1 and is caught before the shift.
  const int slot = h.depth == 1 ? 0 : h.depth == 2 ? 1 : h.depth == 4 ? 2 : h.depth == 8 ? 3
                 : h.depth == 16 ? 4 : -1;
  if (slot < 0 || !(kind->depths >> slot & 1))
    return "bit depth " + std::to_string(h.depth) + " is invalid for colour type " +
           std::to_string(type);
  // The number is turned into the enum only after the table has accepted it, so unpack and
  // read_transparency meet only the five listed types.
  h.type = static_cast<colour_type>(type);
  h.channels = kind->channels;
  if (data[10] != 0) return "its compression method " + std::to_string(data[10]) + " is unknown";
  if (data[11] != 0) return "its filter method " + std::to_string(data[11]) + " is unknown";
  if (data[12] == 1)
    return "it is interlaced (Adam7), which is not read here: save it without interlacing";
  if (data[12] != 0) return "its interlace method " + std::to_string(data[12]) + " is unknown";
  return {};
}

// Inflates the IDAT chunks into a buffer of exactly the size the header
// gives.  The buffer grows with the data, so that a small file claiming a
// large picture costs little memory before it fails.
class image_data {
 public:
  // inflateInit reads the allocator fields and next_in, so they are set first. avail_out starts at
  // 0, which makes the first feed call grow before it inflates.
  explicit image_data(std::size_t size) : expected_(size) {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    stream_.next_in = Z_NULL;
    stream_.avail_in = 0;
    started_ = inflateInit(&stream_) == Z_OK;
  }
  ~image_data() {
    if (started_) inflateEnd(&stream_);
  }
  // zlib's state behind stream_ is released once, in the destructor; a copy would release it a
  // second time.
  image_data(const image_data&) = delete;
  image_data& operator=(const image_data&) = delete;

  // Feeds one IDAT chunk's bytes; data after the end of the zlib stream is ignored.
  std::string feed(const std::uint8_t* data, std::uint32_t size) {
    if (!started_) return "zlib could not start";
    if (ended_) return {};
    stream_.next_in = const_cast<Bytef*>(data);  // zlib's interface is not const
    stream_.avail_in = size;
    while (stream_.avail_in > 0) {
      // Once out_ has its full size, grow adds nothing and avail_out stays 0. inflate is still
      // called then, because the stream's end marker and checksum may remain to be read without
      // producing output.
      if (stream_.avail_out == 0) grow();
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      // With the buffer full and input left, a lack of progress means that the stream wants to
      // write more than the header allows.
      if (status == Z_BUF_ERROR && produced() == expected_)
        return "its image data holds more than its " + plural(expected_, "byte");
      if (status != Z_OK)
        return std::string("its image data is corrupt (zlib: ") +
               (stream_.msg ? stream_.msg : "error " + std::to_string(status)) + ")";
    }
    return {};
  }

  // Call after the last IDAT chunk. A stream can end properly and still be too short for the
  // picture, so both the end and the byte count are checked; excess data was refused in feed.
  std::string finish() const {
    if (!ended_) return "its image data is cut short";
    if (produced() != expected_)
      return "its image data holds " + plural(produced(), "byte") + ", not the " +
             std::to_string(expected_) + " its size needs";
    return {};
  }

  // The inflated bytes; complete once finish() has no complaint.
  bytes& out() { return out_; }

 private:
  // out_.size() includes space not yet written, which avail_out measures.
  std::size_t produced() const { return out_.size() - stream_.avail_out; }

  // Starts at 64 KiB and doubles, never passing expected_: for 200000 bytes the sizes are 65536,
  // 131072 and 200000. resize may move the buffer, so the count is saved beforehand and next_out
  // is set again from it.
  void grow() {
    const std::size_t done = produced();
    out_.resize(std::min(expected_, std::max<std::size_t>(std::size_t{1} << 16, 2 * out_.size())));
    stream_.next_out = out_.data() + done;
    stream_.avail_out = static_cast<uInt>(out_.size() - done);
  }

  std::size_t expected_;
  bytes out_;
  z_stream stream_{};
  bool started_ = false;
  // Set at the end of the zlib stream. From then on feed ignores its input, and finish requires
  // the flag.
  bool ended_ = false;
};

bool is_letter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One sample of a row of `depth` bits a sample.
unsigned sample(const std::uint8_t* row, std::size_t index, unsigned depth) {
  if (depth == 16) return unsigned{row[2 * index]} << 8 | row[2 * index + 1];
  if (depth == 8) return row[index];
  // Samples are packed from the high bits down. Depth 4 and index 3 give bit 12, which is byte 1
  // with a shift of 0: the low half of the second byte.
  const std::size_t bit = index * depth;
  return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

std::uint8_t to_8_bits(unsigned value, unsigned depth) {
  // Adds about half the divisor to round to the nearest: 32768 gives 128. The largest product,
  // 65535 * 255, fits in 32 bits.
  if (depth == 16) return static_cast<std::uint8_t>((value * 255u + 32767u) / 65535u);
  // 1, 3, 15 and 255 all divide 255, so the division is exact: a 2-bit 2 gives 510 / 3 = 170.
  return static_cast<std::uint8_t>(value * 255u / ((1u << depth) - 1));
}

// Used for grey and RGB pictures without an alpha channel. The key keeps its stored depth and is
// compared before samples are reduced, since different 16-bit colours can become the same 8-bit
// one.
struct transparency {
  bool present = false;
  std::array<unsigned, 3> key{};  // a grey or RGB picture's transparent colour, as stored
};

// Turns unfiltered rows into indices or 8-bit colours.
std::string unpack(const header& h, const bytes& rows, const transparency& trns, picture& out) {
  const std::size_t row_size = h.row_size();
  const std::size_t pixels = std::size_t{h.width} * h.height;
  if (h.type == colour_type::indexed) out.indices.resize(pixels);
  else out.colours.resize(pixels);
  for (std::uint32_t y = 0; y < h.height; ++y) {
    // Skips the filter byte in front of each row. The rows must have been unfiltered already.
    const std::uint8_t* row = rows.data() + y * (row_size + 1) + 1;
    for (std::uint32_t x = 0; x < h.width; ++x) {
      const std::size_t i = std::size_t{y} * h.width + x;
      if (h.type == colour_type::indexed) {
        const unsigned index = sample(row, x, h.depth);
        // The depth can reach further than the palette: 4 bits count to 15 even if PLTE holds 10
        // colours.
        if (index >= out.palette.size())
          return "pixel " + position(x, y) + " holds index " + std::to_string(index) +
                 ", outside its palette of " + plural(out.palette.size(), "colour");
        out.indices[i] = static_cast<std::uint8_t>(index);
        continue;
      }
      std::array<unsigned, 4> s{};
      for (unsigned c = 0; c < h.channels; ++c) s[c] = sample(row, std::size_t{x} * h.channels + c, h.depth);
      rgba8& colour = out.colours[i];
      switch (h.type) {
        case colour_type::grey:
        case colour_type::grey_alpha: {
          const std::uint8_t grey = to_8_bits(s[0], h.depth);
          colour = {grey, grey, grey, 255};
          if (h.type == colour_type::grey_alpha) colour.a = to_8_bits(s[1], h.depth);
          else if (trns.present && s[0] == trns.key[0]) colour.a = 0;
          break;
        }
        // Only RGB and RGBA arrive here, as indexed pixels have left through the continue above.
        // For RGB, all three samples must equal the key for the pixel to become transparent.
        default:
          colour = {to_8_bits(s[0], h.depth), to_8_bits(s[1], h.depth), to_8_bits(s[2], h.depth), 255};
          if (h.type == colour_type::rgba) colour.a = to_8_bits(s[3], h.depth);
          else if (trns.present && s[0] == trns.key[0] && s[1] == trns.key[1] && s[2] == trns.key[2])
            colour.a = 0;
      }
    }
  }
  return {};
}

std::string read_transparency(const std::uint8_t* data, std::uint32_t length, const header& h,
                              picture& out, transparency& trns) {
  switch (h.type) {
    case colour_type::indexed:
      if (out.palette.empty()) return "its tRNS chunk comes before PLTE";
      if (length > out.palette.size())
        return "its tRNS chunk has " + plural(length, "alpha") + " for " +
               plural(out.palette.size(), "colour");
      // The chunk may be shorter than the palette; the remaining entries keep the alpha of 255
      // that they got from PLTE.
      for (std::uint32_t i = 0; i < length; ++i) out.palette[i].a = data[i];
      return {};
    case colour_type::grey:
    case colour_type::rgb: {
      const unsigned samples = h.type == colour_type::grey ? 1 : 3;
      // Each sample takes 2 bytes whatever the picture's depth, so grey needs 2 and RGB 6.
      if (length != 2 * samples) return "its tRNS chunk is " + plural(length, "byte");
      trns.present = true;
      for (unsigned c = 0; c < samples; ++c) trns.key[c] = unsigned{data[2 * c]} << 8 | data[2 * c + 1];
      return {};
    }
    default:
      return "it has a tRNS chunk, which its colour type does not allow";
  }
}

// The first zero byte ends the keyword and the rest is the text, which may be empty. Texts are
// appended in file order, and a repeated keyword is kept as a further entry.
void read_text(const std::uint8_t* data, std::uint32_t length, picture& out) {
  const auto* end = data + length;
  const auto* zero = std::find(data, end, std::uint8_t{0});
  const std::string keyword(data, zero);
  if (zero == end || !valid_keyword(keyword)) return;  // a malformed text is skipped, as it is optional
  out.texts.push_back({keyword, std::string(zero + 1, end)});
}

// A zlib stream of at most max_text_size bytes inflated, or nothing.
std::optional<std::string> inflate_text(const std::uint8_t* data, std::size_t size) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::string out(max_text_size + 1, '\0');
  stream.next_in = const_cast<Bytef*>(data);  // zlib's interface is not const
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH asks for the whole stream in one call. Any status but Z_STREAM_END, whether from
  // damage, missing input or a full buffer, gives nothing, so a partial text is never returned.
  // inflateEnd runs before that test and so frees zlib's state either way.
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = out.size() - stream.avail_out;
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

// zTXt: keyword, 0, method 0, a zlib stream.  iTXt: keyword, 0, a
// compression flag and method, a language tag, 0, a translated keyword, 0,
// the UTF-8 text (a zlib stream when the flag is 1).  Malformed ones are
// skipped, as they are optional.
void read_compressed_text(const std::uint8_t* data, std::uint32_t length, bool international,
                          picture& out) {
  const auto* end = data + length;
  const auto* zero = std::find(data, end, std::uint8_t{0});
  const std::string keyword(data, zero);
  if (zero == end || !valid_keyword(keyword)) return;
  const std::uint8_t* at = zero + 1;
  // A zTXt chunk is compressed by definition; only iTXt carries a flag that can turn this off.
  bool compressed = true;
  if (international) {
    // The length is tested first, so the two bytes exist when they are read. The method byte
    // matters only if the flag says the text is compressed.
    if (end - at < 2 || at[0] > 1 || (at[0] == 1 && at[1] != 0)) return;
    compressed = at[0] == 1;
    at += 2;
    for (int field = 0; field < 2; ++field) {  // language tag, translated keyword
      // Each pass stops at a field's closing zero and steps over it. The fields themselves are
      // discarded, and a chunk without both zeros is skipped.
      at = std::find(at, end, std::uint8_t{0});
      if (at == end) return;
      ++at;
    }
  } else {
    if (at == end || *at != 0) return;
    ++at;
  }
  if (!compressed) {
    out.texts.push_back({keyword, std::string(at, end)});
    return;
  }
  if (auto text = inflate_text(at, static_cast<std::size_t>(end - at)))
    out.texts.push_back({keyword, std::move(*text)});
}

}  // namespace

result<picture> read(const std::uint8_t* data, std::size_t size) {
  auto refuse = [](std::string why) { return failure<picture>("the PNG file is unusable: " + why); };
  if (!has_signature(data, size))
    return failure<picture>("not a PNG file (its first 8 bytes are not the PNG signature)");
  picture out;
  header h;
  transparency trns;
  std::unique_ptr<image_data> idat;
  bool seen_header = false, seen_palette = false, data_done = false;
  std::size_t at = 8;
  for (;;) {
    // A chunk has 12 bytes besides its data: length, type and CRC. at never exceeds size, since
    // the signature covers the first 8 bytes and the length check below bounds each advance;
    // otherwise this subtraction would wrap.
    if (size - at < 12) return refuse("it ends before its IEND chunk");
    const std::uint32_t length = get_u32(data + at);
    const std::uint8_t* type = data + at + 4;
    const std::uint8_t* body = type + 4;
    const std::string name(type, type + 4);
    if (!std::all_of(type, type + 4, is_letter)) return refuse("a chunk type is not 4 letters");
    // Must precede the CRC check, which reads the data and the 4 bytes after it.
    if (length > max_chunk_length || length > size - at - 12)
      return refuse("its " + name + " chunk runs past the end of the file");
    if (get_u32(body + length) != chunk_crc(type, std::size_t{length} + 4))
      return refuse("its " + name + " chunk fails its CRC check");
    at += std::size_t{length} + 12;

    if (!seen_header && name != "IHDR") return refuse("it does not begin with an IHDR chunk");
    // Any other chunk after the first IDAT closes the image data, so a later IDAT is refused as
    // not consecutive.
    if (idat && name != "IDAT") data_done = true;
    if (name == "IHDR") {
      if (seen_header) return refuse("it has two IHDR chunks");
      if (std::string problem = read_header(body, length, h); !problem.empty()) return refuse(problem);
      seen_header = true;
      out.width = h.width;
      out.height = h.height;
      out.type = h.type;
      out.bit_depth = static_cast<std::uint8_t>(h.depth);
    } else if (name == "PLTE") {
      if (seen_palette || idat) return refuse("its PLTE chunk is repeated or after the image data");
      if (h.type == colour_type::grey || h.type == colour_type::grey_alpha)
        return refuse("it has a PLTE chunk, which a grey picture does not allow");
      if (length == 0 || length % 3 != 0 || length / 3 > 256)
        return refuse("its PLTE chunk of " + plural(length, "byte") + " is not 1 to 256 colours");
      seen_palette = true;
      if (h.type == colour_type::indexed) {
        // A depth of 2 reaches 1 << 2 = 4 colours. Fewer are allowed, and unpack then checks each
        // pixel's index.
        if (length / 3 > (1u << h.depth))
          return refuse("its palette has more colours than " + std::to_string(h.depth) + " bits reach");
        for (std::uint32_t i = 0; i < length; i += 3) out.palette.push_back({body[i], body[i + 1], body[i + 2], 255});
      }  // a suggested palette of an RGB picture is not needed
    } else if (name == "tRNS") {
      if (idat) return refuse("its tRNS chunk comes after the image data");
      if (std::string problem = read_transparency(body, length, h, out, trns); !problem.empty())
        return refuse(problem);
    } else if (name == "IDAT") {
      if (data_done) return refuse("its IDAT chunks are not consecutive");
      // The inflater is created at the first IDAT, when the header's size is known. An indexed
      // picture must have its palette by now, because a PLTE after this point is refused.
      if (!idat) {
        if (h.type == colour_type::indexed && out.palette.empty())
          return refuse("it is a palette picture without a PLTE chunk");
        idat = std::make_unique<image_data>(static_cast<std::size_t>(h.data_size()));
      }
      if (std::string problem = idat->feed(body, length); !problem.empty()) return refuse(problem);
    } else if (name == "IEND") {
      // Whatever follows IEND is not looked at.
      break;
    } else if (name == "tEXt") {
      read_text(body, length, out);
    } else if (name == "zTXt" || name == "iTXt") {
      // The reader parts with the chunk here whether or not the text could be used; a bad text
      // does not refuse the picture.
      read_compressed_text(body, length, name == "iTXt", out);
    } else if (!(type[0] & 0x20)) {
      // Bit 0x20 of the first letter is its case. A capital marks a chunk needed to show the
      // picture, so an unknown one is refused; a small letter marks an optional one, which is
      // skipped.
      return refuse("it has a critical chunk " + name + " that is not known here");
    }
  }
  if (!idat) return refuse("it has no IDAT chunk");
  if (std::string problem = idat->finish(); !problem.empty()) return refuse(problem);

  bytes& rows = idat->out();
  const std::size_t row_size = h.row_size();
  const bytes zero_row(row_size, 0);
  for (std::uint32_t y = 0; y < h.height; ++y) {
    std::uint8_t* row = rows.data() + y * (row_size + 1);
    // Going back row_size bytes from this row's filter byte lands just after the filter byte of
    // the row before. With 5-byte rows, row 1 starts at 6 and above at 1. Top-down order ensures
    // that row is already unfiltered.
    const std::uint8_t* above = y == 0 ? zero_row.data() : row - row_size;
    // predict treats unknown filters as 0, so without this test a damaged row would be accepted as
    // unfiltered.
    if (row[0] > 4)
      return refuse("row " + std::to_string(y) + " has filter type " + std::to_string(row[0]) +
                    ", not 0 to 4");
    unfilter_row(row[0], row + 1, above, row_size, h.step());
  }
  if (std::string problem = unpack(h, rows, trns, out); !problem.empty()) return refuse(problem);
  return success(std::move(out));
}

std::optional<picture_size> header_size(const std::uint8_t* data, std::size_t size) {
  // 24 bytes reach to the end of the height: the signature, the chunk's length and type, then two
  // 4-byte numbers.
  if (!has_signature(data, size) || size < 8 + 8 + 8) return std::nullopt;
  const std::uint8_t* chunk = data + 8;
  if (get_u32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) return std::nullopt;
  // The numbers are returned as stored. The CRC, zero sizes and the pixel limit are checked only
  // by read.
  return picture_size{get_u32(chunk + 8), get_u32(chunk + 12)};
}

bool has_signature(const std::uint8_t* data, std::size_t size) {
  // The size test comes first, so a file shorter than 8 bytes is never compared.
  return size >= sizeof signature && std::memcmp(data, signature, sizeof signature) == 0;
}

}  // namespace vark::png
