// The PNG module against libpng: libpng decodes what the module writes, and
// the module reads what libpng encodes.  pngcheck checks the module's files
// when it is installed.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gfx/png.h"
#include "gfx/tile_png.h"
#include "tests/data_gen.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// What libpng_read gets out of one file, in a form the tests can compare directly with the
// module's own structures. Alphas from tRNS are already merged into the palette, and each text is
// a keyword and its text.
struct libpng_picture {
  png_uint_32 width = 0, height = 0;
  int depth = 0, type = 0;
  bytes pixels;  // one byte a sample (after png_set_packing)
  std::vector<vark::png::rgba8> palette;
  std::vector<std::pair<std::string, std::string>> texts;
};

// The io pointer that libpng hands back to read_from_memory. `at` is the offset of the next byte
// and never passes the file's size, so the subtraction in the callback cannot wrap.
struct memory_reader {
  const bytes* file;
  std::size_t at;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t size) {
  auto* reader = static_cast<memory_reader*>(png_get_io_ptr(png));
  // png_error does not return: it jumps back to the setjmp in libpng_read, which then reports the
  // file as refused. A file cut short therefore ends in a false result instead of a read past the
  // vector.
  if (size > reader->file->size() - reader->at) png_error(png, "read past the end");
  std::copy_n(reader->file->data() + reader->at, size, out);
  reader->at += size;
}

void write_to_memory(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// libpng's default flush treats the io pointer as a FILE*, but here it is a byte vector, so an
// empty callback has to take its place.
void flush_nothing(png_structp) {}

// libpng's reading of `file`; false when libpng refuses it.
bool libpng_read(const bytes& file, libpng_picture& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  memory_reader reader{&file, 0};
  // A libpng error lands here with a nonzero value. png and info are set before this line and not
  // changed by this function until they are destroyed, so both can still be freed. `out` may be
  // partly filled when false comes back.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, info);
  png_get_IHDR(png, info, &out.width, &out.height, &out.depth, &out.type, nullptr, nullptr, nullptr);
  // Spreads samples below 8 bits to one byte each without scaling them, so palette indices can be
  // compared as they are.
  if (out.depth < 8) png_set_packing(png);
  // Has to follow png_set_packing: it makes png_get_rowbytes report the unpacked size. A 33-pixel
  // row of 1 bit is then 33 bytes, not 5.
  png_read_update_info(png, info);
  const png_size_t row_size = png_get_rowbytes(png, info);
  out.pixels.assign(row_size * out.height, 0);
  // One pass over the rows is enough for pictures that are not interlaced; nothing here asks
  // libpng to handle Adam7 passes.
  for (png_uint_32 y = 0; y < out.height; ++y) png_read_row(png, out.pixels.data() + y * row_size, nullptr);
  // Reads on to IEND and stores into info what follows the pixel data, so texts placed after IDAT
  // are found too.
  png_read_end(png, info);
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count))
    for (int i = 0; i < count; ++i) out.palette.push_back({colours[i].red, colours[i].green, colours[i].blue, 255});
  png_bytep alphas = nullptr;
  int alpha_count = 0;
  // tRNS may hold fewer alphas than PLTE has colours. The entries past its end keep the 255 they
  // were given above.
  if (png_get_tRNS(png, info, &alphas, &alpha_count, nullptr) && alphas)
    for (int i = 0; i < alpha_count && i < count; ++i) out.palette[i].a = alphas[i];
  png_textp texts = nullptr;
  const int text_count = png_get_text(png, info, &texts, nullptr);
  // The key and text pointers belong to libpng's info struct, so they are copied into strings
  // before that struct is destroyed.
  for (int i = 0; i < text_count; ++i) out.texts.emplace_back(texts[i].key, texts[i].text);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// A picture for libpng to encode. An empty palette or alphas vector means that the chunk is not
// written.
struct libpng_source {
  png_uint_32 width, height;
  int depth, type;
  bool interlaced;
  bytes samples;  // one byte a sample below 16 bits, two (big-endian) at 16
  std::vector<png_color> palette;
  bytes alphas;
};

// libpng's encoding of `source` into `out`, every row filter allowed;
// false when libpng fails.
bool libpng_encode(const libpng_source& source, bytes& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // On an error `out` may already hold the first chunks, which is why libpng_write empties it when
  // this function returns false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, write_to_memory, flush_nothing);
  png_set_IHDR(png, info, source.width, source.height, source.depth, source.type,
               source.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!source.palette.empty())
    png_set_PLTE(png, info, source.palette.data(), static_cast<int>(source.palette.size()));
  if (!source.alphas.empty())
    png_set_tRNS(png, info, source.alphas.data(), static_cast<int>(source.alphas.size()), nullptr);
  // Left to itself, libpng uses no filter for palette pictures and for depths below 8, and the
  // module would then never meet filtered rows of those kinds.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  // Here packing works the other way round: rows are handed over with one byte a sample and libpng
  // squeezes them to the picture's depth.
  if (source.depth < 8) png_set_packing(png);
  // Returns 7 for Adam7 and 1 otherwise. Whole rows are passed in each pass, and libpng picks out
  // the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  // Derived from the sample count, so it fits any number of channels and both sample sizes. RGB at
  // 16 bits and 37 pixels gives 37 * 3 * 2 = 222 bytes.
  const std::size_t row_size = source.samples.size() / source.height;
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < source.height; ++y)
      png_write_row(png, source.samples.data() + y * row_size);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Turns a failure into an empty vector, which no PNG file can be, so callers need just one check.
bytes libpng_write(const libpng_source& source) {
  bytes out;
  if (!libpng_encode(source, out)) out.clear();
  return out;
}

// Writes 54 pictures. The colour counts need 1, 2, 4 and 8 bits an index, and the widths leave
// bits unused in a row's last byte: 33 pixels of 1 bit take 5 bytes and use one bit of the last.
TEST(PngAgainstLibpng, LibpngDecodesWhatTheModuleWrites) {
  using vark::png::row_filter;
  std::uint32_t seed = 0;
  for (std::size_t colours : {2u, 4u, 7u, 16u, 100u, 256u})
    for (std::uint32_t width : {1u, 5u, 33u})
      for (row_filter filter : {row_filter::none, row_filter::paeth, row_filter::adaptive}) {
        vark::png::indexed_picture picture;
        picture.width = width;
        picture.height = 9;
        picture.indices = vark_test::random_bytes(width * 9, ++seed, static_cast<unsigned>(colours));
        // Green is the index itself, so entries stay distinct even where i * 3 wraps past 255.
        // Entry 1 alone is transparent, so a lost or shifted alpha shows up in the palette
        // comparison.
        for (std::size_t i = 0; i < colours; ++i)
          picture.palette.push_back({std::uint8_t(i * 3), std::uint8_t(i), std::uint8_t(255 - i),
                                     std::uint8_t(i == 1 ? 0 : 255)});
        picture.texts = {{"Comment", "varkestrolium tiles x"}};
        const auto file = vark::png::write_indexed(picture, {filter, 6});
        ASSERT_TRUE(file.ok()) << file.error;
        libpng_picture decoded;
        ASSERT_TRUE(libpng_read(file.value, decoded)) << colours << " colours, width " << width;
        EXPECT_EQ(decoded.type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(decoded.pixels, picture.indices);
        // Sizes are compared too: a palette of 7 or 100 colours must not come back filled up to a
        // power of two.
        EXPECT_EQ(decoded.palette, picture.palette);
        ASSERT_EQ(decoded.texts.size(), 1u);
        EXPECT_EQ(decoded.texts[0].first, "Comment");
        EXPECT_EQ(decoded.texts[0].second, "varkestrolium tiles x");
      }
}

TEST(PngAgainstLibpng, LibpngDecodesTilePictures) {
  for (vark::tile_format format : {vark::tile_format::bpp1, vark::tile_format::bpp2, vark::tile_format::bpp4,
                                   vark::tile_format::bpp8, vark::tile_format::mode7}) {
    // 1000 bytes are 125 whole tiles at 1bpp, but end in a partial tile at 16, 32 and 64 bytes a
    // tile.
    const bytes block = vark_test::random_bytes(1000, 11);
    vark::export_options options;
    options.format = format;
    options.transparent_pad = true;
    const auto exported = vark::export_tiles_png(block.data(), block.size(), options);
    ASSERT_TRUE(exported.ok()) << exported.error;
    // The reference picture comes straight from the tile code. Its 16 tiles a row and padding
    // index 0 have to agree with the options the export above leaves at their defaults.
    const auto sheet = vark::tiles_to_sheet(block.data(), block.size(), format, 16, 0);
    libpng_picture decoded;
    ASSERT_TRUE(libpng_read(exported.value.png, decoded));
    EXPECT_EQ(decoded.depth, static_cast<int>(vark::bits_per_pixel(format)));
    EXPECT_EQ(decoded.pixels, sheet.value.sheet.pixels) << vark::tile_format_name(format);
  }
}

// The table holds the 15 pairs of colour type and depth that the PNG standard allows. Each picture
// goes through libpng's encoder, then the module's result is compared with the samples it was made
// from.
TEST(PngAgainstLibpng, TheModuleReadsWhatLibpngEncodes) {
  const struct {
    const char* name;
    int type, depth, channels;
  } cases[] = {
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1, 1},   {"grey 2", PNG_COLOR_TYPE_GRAY, 2, 1},
      {"grey 4", PNG_COLOR_TYPE_GRAY, 4, 1},   {"grey 8", PNG_COLOR_TYPE_GRAY, 8, 1},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, 1}, {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2},
      {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2}, {"rgb 8", PNG_COLOR_TYPE_RGB, 8, 3},
      {"rgb 16", PNG_COLOR_TYPE_RGB, 16, 3},   {"rgba 8", PNG_COLOR_TYPE_RGBA, 8, 4},
      {"rgba 16", PNG_COLOR_TYPE_RGBA, 16, 4}, {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, 1},
      {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, 1}, {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, 1},
      {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, 1},
  };
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    // 37 is odd, so rows below 8 bits end inside a byte: at 1 bit a row is 5 bytes with 5 bits
    // used in the last.
    libpng_source source{37, 21, c.depth, c.type, false, {}, {}, {}};
    const unsigned largest = (1u << c.depth) - 1;
    const std::size_t samples = std::size_t{source.width} * source.height * c.channels;
    std::vector<unsigned> values(samples);
    // Smooth rows with noise, so that libpng's filter choice varies.
    for (std::size_t i = 0; i < samples; ++i)
      values[i] = (i / c.channels % source.width * 3 + (rng() % 4 == 0 ? rng() : 0)) & largest;
    for (unsigned v : values) {
      if (c.depth == 16) source.samples.insert(source.samples.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
      else source.samples.push_back(static_cast<std::uint8_t>(v));
    }
    if (c.type == PNG_COLOR_TYPE_PALETTE) {
      for (unsigned i = 0; i <= largest; ++i)
        source.palette.push_back({std::uint8_t(i), std::uint8_t(i / 2), std::uint8_t(200)});
      // Two alphas fit even the 1-bit palette. Entry 1 becomes half transparent, and later entries
      // have none of their own.
      source.alphas = {0, 128};
    }
    const bytes file = libpng_write(source);
    ASSERT_FALSE(file.empty()) << c.name;
    const auto read = vark::png::read(file.data(), file.size());
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error;
    ASSERT_EQ(read.value.width, source.width);
    // At 16 bits the value is rounded to the nearest: 128 gives 0 and 129 gives 1. Below that,
    // `largest` is 1, 3, 15 or 255 and divides 255 exactly, so 2 at 2 bits is 170.
    auto eight = [&](unsigned v) {
      return c.depth == 16 ? static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u)
                           : static_cast<std::uint8_t>(v * 255u / largest);
    };
    for (std::size_t p = 0; p < std::size_t{source.width} * source.height; ++p) {
      const unsigned* s = &values[p * c.channels];
      // Palette pictures must come back as indices, so they are compared before any conversion to
      // colour.
      if (c.type == PNG_COLOR_TYPE_PALETTE) {
        ASSERT_EQ(read.value.indices[p], s[0]) << c.name << " pixel " << p;
        continue;
      }
      vark::png::rgba8 expected;
      // The channel count is enough to tell the types apart here, since palette pictures, which
      // also have one channel, have already been dealt with.
      switch (c.channels) {
        case 1: expected = {eight(s[0]), eight(s[0]), eight(s[0]), 255}; break;
        case 2: expected = {eight(s[0]), eight(s[0]), eight(s[0]), eight(s[1])}; break;
        case 3: expected = {eight(s[0]), eight(s[1]), eight(s[2]), 255}; break;
        default: expected = {eight(s[0]), eight(s[1]), eight(s[2]), eight(s[3])};
      }
      ASSERT_EQ(read.value.colours[p], expected) << c.name << " pixel " << p;
    }
    if (c.type == PNG_COLOR_TYPE_PALETTE) {
      ASSERT_EQ(read.value.palette.size(), largest + 1u);
      // Entry 1 was made as (1, 1 / 2, 200), which is (1, 0, 200), and took the second alpha, 128.
      EXPECT_EQ(read.value.palette[1], (vark::png::rgba8{1, 0, 200, 128}));
    }
  }
}

TEST(PngAgainstLibpng, InterlacedPicturesAreRefusedClearly) {
  libpng_source source{16, 16, 8, PNG_COLOR_TYPE_GRAY, true, bytes(256, 9), {}, {}};
  const bytes file = libpng_write(source);
  // Makes sure libpng did write the interlaced file, so that the refusal below is about
  // interlacing and not about empty input.
  ASSERT_FALSE(file.empty());
  const auto read = vark::png::read(file.data(), file.size());
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error.find("interlaced (Adam7)"), std::string::npos) << read.error;
}

#ifdef PNGCHECK_PROGRAM
TEST(PngAgainstLibpng, PngcheckFindsTheModulesFilesValid) {
  int n = 0;
  for (vark::tile_format format : {vark::tile_format::bpp1, vark::tile_format::bpp2,
                                   vark::tile_format::bpp4, vark::tile_format::mode7}) {
    // 333 bytes end in a partial tile in each of these formats, so the files hold zero-filled rows
    // as well as real tiles.
    const bytes block = vark_test::random_bytes(333, 5);
    vark::export_options options;
    options.format = format;
    options.transparent_pad = true;
    const auto exported = vark::export_tiles_png(block.data(), block.size(), options);
    ASSERT_TRUE(exported.ok());
    const std::string path = ::testing::TempDir() + "gfx_pngcheck_" + std::to_string(++n) + ".png";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before pngcheck opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(exported.value.png.data()),
               static_cast<std::streamsize>(exported.value.png.size()));
    // The quotes keep a temporary path with spaces in one piece. The output is thrown away, as the
    // exit status alone decides.
    const std::string command = std::string(PNGCHECK_PROGRAM) + " -q '" + path + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::remove(path.c_str());
  }
}
#endif

}  // namespace
