/*
 * Turns an image's bytes into an indexed picture and converts between its pixels and file offsets.
 * Drawing first gives every small group of bytes a cell in a one-dimensional list, painting broad
 * items first and headers last so that the later ones stay visible. Only then does it work out the
 * layout, check the picture's size, and copy the cells into rows beside labels and a legend. The
 * finished map keeps the geometry used for drawing, and the two lookup methods work from that
 * alone. Drawing and lookups must therefore agree on the row pitch, bank size and copier row.
 */
#include "gfx/image_map.h"

#include <algorithm>
#include <cctype>

#include "room/free_space.h"
#include "snes/header.h"

namespace vark {

namespace {

// A 5x7 font of the map's own: each glyph seven rows of five bits, the
// leftmost pixel in bit 4.
struct glyph {
  char c;
  // Row values read as five binary digits from left to right: the top row of '1' is 0x04, or
  // 00100, which lights the middle column only.
  std::uint8_t rows[7];
};

// Searched from front to back by character, so the order is free. Letters are present in capitals
// only, which is why the lookup raises case first.
constexpr glyph font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'$', {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
};

// An advance of 6 for glyphs 5 wide leaves one blank column between characters.
constexpr std::uint32_t glyph_width = 5, glyph_height = 7, advance = 6;
constexpr std::uint32_t margin = 4;
// This width reserves the column left of the rows: 8 characters of 6 pixels take 48 pixels, with a
// margin on each side.
constexpr std::uint32_t label_chars = 8;  // "$C0:0000"

// Palette indices.
enum colour : std::uint8_t { background, ink, first_item };

// The colours of the items, in map_item's order.
constexpr png::rgba8 item_colours[map_item_count] = {
    {176, 176, 176, 255},  // other data: grey
    {255, 240, 150, 255},  // free: pale yellow
    {40, 40, 170, 255},    // block: dark blue
    {0, 160, 0, 255},      // text: green
    {0, 120, 255, 255},    // tiles: blue
    {0, 200, 200, 255},    // tile map: cyan
    {130, 70, 0, 255},     // zeros: brown
    {255, 130, 0, 255},    // fill: orange
    {230, 0, 230, 255},    // copier header: magenta
    {220, 0, 0, 255},      // internal header: red
};

// Items follow background and ink in the palette, so data is index 2 and internal_header is 11.
// The enum, item_colours and the palette built in draw_image_map must keep the same order.
std::uint8_t colour_of(map_item item) { return static_cast<std::uint8_t>(first_item + static_cast<unsigned>(item)); }

// A block with no guess leaves the switch and is shown as a plain block, so every listed block
// gets a colour distinct from other data.
map_item item_of(content_guess content) {
  switch (content) {
    case content_guess::text: return map_item::text;
    case content_guess::tiles: return map_item::tiles;
    case content_guess::tile_map: return map_item::tile_map;
    case content_guess::zeros: return map_item::zeros;
    case content_guess::fill: return map_item::fill;
    case content_guess::none: break;
  }
  return map_item::block;
}

// Lower case is raised to the font's capitals. The cast to unsigned char is needed because toupper
// is undefined for negative values other than EOF.
const glyph* glyph_of(char c) {
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const glyph& g : font)
    if (g.c == c) return &g;
  return nullptr;  // a space, or a character the font lacks
}

// Sets ink pixels only, so whatever lies behind the letters stays. Pixels beyond the right or
// bottom edge are dropped, which cuts long text short without writing outside the indices.
void draw_text(png::indexed_picture& p, std::uint32_t x, std::uint32_t y, const std::string& text) {
  for (char c : text) {
    // A missing glyph draws nothing, but x still moves on below, so a space or unknown character
    // leaves a gap of one character.
    if (const glyph* g = glyph_of(c))
      for (std::uint32_t row = 0; row < glyph_height; ++row)
        for (std::uint32_t col = 0; col < glyph_width; ++col)
          if (g->rows[row] >> (glyph_width - 1 - col) & 1 && x + col < p.width && y + row < p.height)
            p.indices[(y + row) * p.width + x + col] = ink;
    x += advance;
  }
}

// Covers x to x + w - 1 and y to y + h - 1, clipped to the picture's right and bottom edges.
void fill_rect(png::indexed_picture& p, std::uint32_t x, std::uint32_t y, std::uint32_t w,
               std::uint32_t h, std::uint8_t colour) {
  for (std::uint32_t row = y; row < y + h && row < p.height; ++row)
    for (std::uint32_t col = x; col < x + w && col < p.width; ++col) p.indices[row * p.width + col] = colour;
}

// Writes the digits from the right, four bits at a time, over a template of fixed length. The bank
// fills positions 2 and 1, the low 16 bits positions 7 down to 4: 0xC08000 becomes "$C0:8000".
std::string hex_label(std::uint32_t address) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "$00:0000";
  for (int i = 0; i < 2; ++i) text[2 - i] = digits[address >> (16 + 4 * i) & 0xF];
  for (int i = 0; i < 4; ++i) text[7 - i] = digits[address >> (4 * i) & 0xF];
  return text;
}

// What each cell (a pixel's bytes) shows: the copier row's cells, then the
// ROM's, bank after bank.
class cell_painter {
 public:
  // The copier's cells are rounded up and kept apart from the ROM's, so the first ROM byte starts
  // a new cell whatever the copier's size. With 512 copier bytes and 64 per cell, ROM cells begin
  // at 8. Cells start as background, and those past the file's end keep it.
  cell_painter(std::uint64_t file_size, std::uint32_t copier, std::uint32_t per_cell, std::size_t rom_cells)
      : file_size_(file_size), copier_(copier), per_cell_(per_cell),
        copier_cells_((copier + per_cell - 1) / per_cell),
        cells_(copier_cells_ + rom_cells, background) {}

  // Paints the cells that any byte of file[begin, end) lies in.
  void paint(std::uint64_t begin, std::uint64_t end, std::uint8_t colour) {
    // The end is exclusive and is cut to the file, so a block that claims more bytes than remain
    // paints only what exists.
    end = std::min(end, file_size_);
    if (begin >= end) return;
    if (begin < copier_) {
      // The last cell comes from the last byte, not the end, so a range ending on a cell boundary
      // does not spill into the next. With a 512-byte copier and 64 bytes per cell, the range 500
      // to 600 paints copier cell 7 here, then ROM cells 8 and 9 below.
      for (std::uint64_t c = begin / per_cell_; c <= (std::min<std::uint64_t>(end, copier_) - 1) / per_cell_; ++c)
        cells_[c] = colour;
      // The remainder of a range that crosses the copier's end continues at the first ROM byte.
      begin = copier_;
    }
    if (begin >= end) return;
    const std::uint64_t first = copier_cells_ + (begin - copier_) / per_cell_;
    const std::uint64_t last = copier_cells_ + (end - 1 - copier_) / per_cell_;
    for (std::uint64_t c = first; c <= last && c < cells_.size(); ++c) cells_[c] = colour;
  }
  std::uint8_t at(std::size_t cell) const { return cells_[cell]; }
  std::size_t copier_cells() const { return copier_cells_; }

 private:
  std::uint64_t file_size_;
  std::uint32_t copier_, per_cell_;
  std::size_t copier_cells_;
  std::vector<std::uint8_t> cells_;
};

}  // namespace

// The names are indexed by the enum's value, so a new item needs its name at the same position.
// Their lengths also set the widths of the legend's entries.
const char* map_item_name(map_item item) {
  static const char* const names[map_item_count] = {
      "other data", "free 00/FF", "block", "text", "tiles", "tilemap", "zeros", "fill",
      "copier header", "internal header"};
  return names[static_cast<unsigned>(item)];
}

const char* map_item_unit(map_item item) {
  switch (item) {
    case map_item::data: return "";
    case map_item::free: return "run";
    case map_item::copier_header:
    case map_item::internal_header: return "header";
    default: return "block";
  }
}

// Undoes the drawing's layout by dividing y by the row pitch and scaling x by the bytes per pixel.
// With 32 KiB banks, no copier, left 56 and first_row 15, pixel (59, 25) is row 1, column 3,
// giving 32768 + 3 * 64 = 32960. The row_pitch test also keeps a default-constructed map from
// dividing by zero.
std::optional<std::uint64_t> image_map::offset_at(std::uint32_t x, std::uint32_t y) const {
  if (x < left || x >= left + map_row_pixels || y < first_row || row_pitch == 0) return std::nullopt;
  const std::uint32_t within = (y - first_row) % row_pitch;
  // Rows are 8 pixels tall at a pitch of 10, so the two blank lines between rows belong to no
  // offset.
  if (within >= row_height) return std::nullopt;
  const std::uint64_t column = x - left;
  std::uint64_t offset = 0;
  const std::uint32_t row = (y - first_row) / row_pitch;
  if (copier_size) {
    if (row == 0) {
      offset = column * bytes_per_pixel;
      return offset < copier_size ? std::optional<std::uint64_t>(offset) : std::nullopt;
    }
    // The copier row took row 0, so bank 0 is row 1 and its bytes begin after the copier header.
    offset = copier_size + std::uint64_t{row - 1} * bank_size + column * bytes_per_pixel;
  } else {
    offset = std::uint64_t{row} * bank_size + column * bytes_per_pixel;
  }
  if (offset >= file_size) return std::nullopt;
  return offset;
}

// The reverse of offset_at, rounded down to a pixel: offset 33000 in the same example lies 232
// bytes into bank 1, so it gives column 3 and pixel (59, 25). Passing that pixel back yields
// 32960, the first byte of its column, not 33000.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_map::pixel_of(std::uint64_t offset) const {
  if (offset >= file_size || bytes_per_pixel == 0) return std::nullopt;
  std::uint64_t row = 0, within = offset;
  if (copier_size) {
    if (offset >= copier_size) {
      row = 1 + (offset - copier_size) / bank_size;
      within = (offset - copier_size) % bank_size;
    }
  } else {
    row = offset / bank_size;
    within = offset % bank_size;
  }
  return std::make_pair(static_cast<std::uint32_t>(left + within / bytes_per_pixel),
                        static_cast<std::uint32_t>(first_row + row * row_pitch));
}

std::string map_needs_mapping(const std::string& why) {
  return "map needs the image's memory map: " + why;
}

result<image_map> draw_image_map(const std::uint8_t* image, std::size_t size,
                                 const snes::image_layout& layout, const std::vector<map_block>& blocks) {
  // Clamping to the size makes a file shorter than its stated copier header fail the next test,
  // and keeps the subtraction for rom_size from wrapping.
  const std::uint64_t copier = std::min<std::uint64_t>(layout.copier_size, size);
  if (size <= copier) return failure<image_map>("the image holds no byte past its copier header");
  image_map m;
  m.file_size = size;
  m.copier_size = static_cast<std::uint32_t>(copier);
  // These two mappings get rows of 64 KiB; every other layout gets 32 KiB. The number of columns
  // stays the same, so only the bytes per pixel change.
  const bool whole_banks = layout.map == snes::mapping::hirom || layout.map == snes::mapping::exhirom;
  m.bank_size = whole_banks ? 0x10000 : 0x8000;
  m.bytes_per_pixel = m.bank_size / map_row_pixels;
  const std::uint64_t rom_size = size - copier;
  // Rounded up, so a partial last bank still gets a row; its unused columns stay background.
  m.rows = static_cast<std::uint32_t>((rom_size + m.bank_size - 1) / m.bank_size);
  m.scale = std::string(snes::mapping_name(layout.map)) + ", a row a bank of " +
            std::to_string(m.bank_size / 1024) + " KiB, 1 px = " + std::to_string(m.bytes_per_pixel) +
            " bytes";

  // What each cell shows, the later items over the earlier.
  cell_painter cells(size, m.copier_size, m.bytes_per_pixel, std::size_t{m.rows} * map_row_pixels);
  // Both arrays are indexed by map_item. They tally whole items as listed, not the pixels that
  // remain visible after later painting.
  std::uint64_t counts[map_item_count] = {}, taken[map_item_count] = {};
  // The base coat marks every existing byte as other data, which separates it from the empty
  // columns after the file's end.
  cells.paint(0, size, colour_of(map_item::data));
  // The search range starts after the copier header, so padding in that header is not counted as
  // free space.
  const auto runs = room::find_free_runs(image, size, room::fill_rule{}, map_min_free_run, {copier, size});
  for (const room::free_run& run : runs) {
    cells.paint(run.offset, run.offset + run.size, colour_of(map_item::free));
    ++counts[static_cast<unsigned>(map_item::free)];
    taken[static_cast<unsigned>(map_item::free)] += run.size;
  }
  for (const map_block& block : blocks) {
    const map_item item = item_of(block.content);
    cells.paint(block.offset, block.offset + block.size, colour_of(item));
    ++counts[static_cast<unsigned>(item)];
    taken[static_cast<unsigned>(item)] += block.size;
  }
  if (copier) {
    cells.paint(0, copier, colour_of(map_item::copier_header));
    counts[static_cast<unsigned>(map_item::copier_header)] = 1;
    taken[static_cast<unsigned>(map_item::copier_header)] = copier;
  }
  // The header's place depends on the mapping. It is painted and counted only when the address
  // converts to a file offset and the whole header fits in the file.
  const snes::converted header = snes::file_offset_of(snes::internal_header_address, layout);
  if (header && header.value + snes::internal_header_size <= size) {
    cells.paint(header.value, header.value + snes::internal_header_size,
                colour_of(map_item::internal_header));
    counts[static_cast<unsigned>(map_item::internal_header)] = 1;
    taken[static_cast<unsigned>(map_item::internal_header)] = snes::internal_header_size;
  }
  // What no item claims is other data. Items can overlap, for example a free run inside a block,
  // so the sum of their bytes may exceed the file; the min stops the remainder at 0 instead of
  // letting it wrap.
  std::uint64_t rest = size;
  for (std::size_t i = 1; i < map_item_count; ++i) rest -= std::min(rest, taken[i]);
  taken[0] = rest;

  // The layout: the scale, the rows with their addresses, the legend.
  m.row_height = 8;
  m.row_pitch = 10;
  m.left = margin + label_chars * advance + margin;
  m.first_row = margin + glyph_height + margin;
  const std::uint32_t row_count = m.rows + (copier ? 1 : 0);
  const std::uint32_t legend_top = m.first_row + row_count * m.row_pitch + margin;
  const std::uint32_t legend_line = glyph_height + 4;
  png::indexed_picture& p = m.picture;
  p.width = m.left + map_row_pixels + margin;
  // The legend's entries, laid out in lines that fit the width.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
  std::uint32_t x = margin, y = legend_top;
  for (std::size_t i = 0; i < map_item_count; ++i) {
    // Room for a 7-pixel colour box, the name and a gap. "other data" has 10 characters, so it
    // needs 7 + 60 + 12 = 79 pixels.
    const std::uint32_t w = 7 + advance * static_cast<std::uint32_t>(std::string(map_item_name(static_cast<map_item>(i))).size()) + 12;
    // Wraps before an entry that would pass the right margin. At this width of 572 the first nine
    // entries end at x 553, and "internal header", 109 wide, starts a second line. The x > margin
    // test keeps an overlong entry from leaving an empty line before it.
    if (x + w > p.width - margin && x > margin) {
      x = margin;
      y += legend_line;
    }
    at.push_back({x, y});
    x += w;
  }
  p.height = y + legend_line + margin;
  // Checked before the pixels are allocated, with a 64-bit product so that large dimensions cannot
  // wrap to a small number.
  if (std::uint64_t{p.width} * p.height > png::max_pixels)
    return failure<image_map>("the picture of " + std::to_string(m.rows) + " banks would be " +
                              std::to_string(p.width) + " x " + std::to_string(p.height) +
                              " pixels, more than the " + std::to_string(png::max_pixels) +
                              " a picture is drawn with");
  p.indices.assign(std::size_t{p.width} * p.height, background);
  // White and black take the places of background and ink; the item colours must follow directly
  // for colour_of to hold.
  p.palette = {{255, 255, 255, 255}, {0, 0, 0, 255}};
  p.palette.insert(p.palette.end(), std::begin(item_colours), std::end(item_colours));

  draw_text(p, margin, margin, m.scale);
  for (std::uint32_t row = 0; row < row_count; ++row) {
    const std::uint32_t top = m.first_row + row * m.row_pitch;
    const bool copier_row = copier && row == 0;
    // On the copier row this subtraction wraps, but neither use of bank below is reached for that
    // row.
    const std::uint32_t bank = copier ? row - 1 : row;
    if (copier_row) {
      draw_text(p, margin, top, "COPIER");
    } else {
      // A bank whose offset has no SNES address under this mapping is still drawn, just without a
      // label.
      const snes::converted address = snes::snes_address_of(std::uint64_t{bank} * m.bank_size, layout.map);
      if (address) draw_text(p, margin, top, hex_label(address.value));
    }
    const std::size_t first_cell = copier_row ? 0 : cells.copier_cells() + std::size_t{bank} * map_row_pixels;
    const std::size_t cell_count = copier_row ? cells.copier_cells() : map_row_pixels;
    // Each cell becomes a strip one pixel wide and a full row tall, so any y within the row shows
    // the same bytes.
    for (std::size_t c = 0; c < cell_count; ++c)
      fill_rect(p, m.left + static_cast<std::uint32_t>(c), top, 1, m.row_height, cells.at(first_cell + c));
  }
  for (std::size_t i = 0; i < map_item_count; ++i) {
    const map_item item = static_cast<map_item>(i);
    fill_rect(p, at[i].first, at[i].second, 7, glyph_height, colour_of(item));
    draw_text(p, at[i].first + 10, at[i].second, map_item_name(item));
    // Entries are added for all items, including those with a count of 0, so the legend's order
    // and length do not depend on the image.
    m.legend.push_back({item, colour_of(item), counts[i], taken[i]});
  }
  return success(std::move(m));
}

}  // namespace vark
