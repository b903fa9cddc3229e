// Builds PNG files chunk by chunk for the graphics tests: any colour type,
// bit depth and row filter, and deliberately broken files.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace gfx_test {

using bytes = std::vector<std::uint8_t>;

struct chunk {
  std::string type;
  bytes data;
};

inline void put_u32(bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t type,
                  std::uint8_t interlace = 0) {
  bytes out;
  put_u32(out, width);
  put_u32(out, height);
  out.insert(out.end(), {depth, type, 0, 0, interlace});
  return out;
}

inline bytes deflate_all(const bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

inline std::uint32_t crc_of(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

// Signature and chunks, each with its right CRC.
inline bytes assemble(const std::vector<chunk>& chunks) {
  bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const chunk& c : chunks) {
    put_u32(out, static_cast<std::uint32_t>(c.data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    put_u32(out, crc_of(out.data() + start, out.size() - start));
  }
  return out;
}

// Recomputes the CRC of every chunk whose length keeps it inside the file,
// so that a mutated file gets past the CRC check to the parts behind it.
inline void fix_crcs(bytes& file) {
  std::size_t at = 8;
  while (file.size() >= 12 && at <= file.size() - 12) {
    const std::uint32_t length = get_u32(file.data() + at);
    if (length > file.size() - at - 12) return;
    const std::uint32_t crc = crc_of(file.data() + at + 4, std::size_t{length} + 4);
    for (int i = 0; i < 4; ++i)
      file[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += std::size_t{length} + 12;
  }
}

// Samples of `depth` bits packed row by row, leftmost in the high bits.
inline std::vector<bytes> pack_rows(const std::vector<unsigned>& samples, std::size_t per_row,
                                    unsigned depth) {
  std::vector<bytes> rows;
  for (std::size_t start = 0; start < samples.size(); start += per_row) {
    bytes row((per_row * depth + 7) / 8);
    for (std::size_t i = 0; i < per_row; ++i) {
      const unsigned v = samples[start + i];
      if (depth == 16) {
        row[2 * i] = static_cast<std::uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(v);
      } else {
        const std::size_t bit = i * depth;
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - depth - bit % 8));
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Rows behind their filter bytes, each row filtered with filters[y % size],
// straight from the PNG definition of the five filters.
inline bytes filter_rows(const std::vector<bytes>& rows, std::size_t step,
                         const std::vector<unsigned>& filters) {
  bytes out;
  bytes above(rows.empty() ? 0 : rows[0].size(), 0);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const bytes& row = rows[y];
    const unsigned f = filters[y % filters.size()];
    out.push_back(static_cast<std::uint8_t>(f));
    for (std::size_t i = 0; i < row.size(); ++i) {
      const int a = i >= step ? row[i - step] : 0, b = above[i], c = i >= step ? above[i - step] : 0;
      int predicted = 0;
      if (f == 1) predicted = a;
      if (f == 2) predicted = b;
      if (f == 3) predicted = (a + b) / 2;
      if (f == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out.push_back(static_cast<std::uint8_t>(row[i] - predicted));
    }
    above = row;
  }
  return out;
}

// A text chunk's data: keyword, 0, then for zTXt a method byte and the text
// deflated, for iTXt the compression flag and method, empty language and
// translated keyword and the text deflated, for tEXt the text.
inline bytes text_chunk_data(const std::string& type, const std::string& keyword,
                             const std::string& text) {
  bytes out(keyword.begin(), keyword.end());
  out.push_back(0);
  const bytes raw(text.begin(), text.end());
  if (type == "tEXt") {
    out.insert(out.end(), raw.begin(), raw.end());
    return out;
  }
  if (type == "iTXt") out.insert(out.end(), {1, 0, 0});  // compressed, method 0, no language
  out.push_back(0);  // zTXt: method 0; iTXt: no translated keyword
  const bytes packed = deflate_all(raw);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

struct rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  std::uint32_t key() const { return std::uint32_t{r} << 24 | g << 16 | b << 8 | a; }
};

// An indexed picture as a paint program that rebuilds the palette on saving
// writes it: one entry per colour the pixels use (duplicates merged), the
// brightest first, 8 bits an index, tRNS when a colour is not opaque, and
// the text in a chunk of `text_type` ("tEXt", "zTXt" or "iTXt") named
// "comment".
inline bytes resaved_indexed(std::uint32_t width, std::uint32_t height,
                             const std::vector<std::uint8_t>& indices,
                             const std::vector<rgba>& palette, const std::string& text,
                             const std::string& text_type = "zTXt") {
  std::vector<rgba> used;
  for (std::uint8_t index : indices) {
    const rgba c = palette[index];
    bool known = false;
    for (const rgba& u : used) known = known || u.key() == c.key();
    if (!known) used.push_back(c);
  }
  std::sort(used.begin(), used.end(), [](const rgba& x, const rgba& y) {
    return x.r + x.g + x.b != y.r + y.g + y.b ? x.r + x.g + x.b > y.r + y.g + y.b : x.key() > y.key();
  });
  std::vector<unsigned> samples;
  for (std::uint8_t index : indices)
    for (std::size_t i = 0; i < used.size(); ++i)
      if (used[i].key() == palette[index].key()) samples.push_back(static_cast<unsigned>(i));
  bytes plte, trns;
  bool transparent = false;
  for (const rgba& c : used) {
    plte.insert(plte.end(), {c.r, c.g, c.b});
    trns.push_back(c.a);
    transparent = transparent || c.a != 255;
  }
  std::vector<chunk> chunks = {{"IHDR", ihdr(width, height, 8, 3)}, {"PLTE", plte}};
  if (transparent) chunks.push_back({"tRNS", trns});
  chunks.push_back({text_type, text_chunk_data(text_type, "comment", text)});
  chunks.push_back({"IDAT", deflate_all(filter_rows(pack_rows(samples, width, 8), 1, {0}))});
  chunks.push_back({"IEND", {}});
  return assemble(chunks);
}

}  // namespace gfx_test
