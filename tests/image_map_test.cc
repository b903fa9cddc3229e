// The picture of a whole image: a row a bank, each pixel coloured by what
// its bytes belong to (a scanned block by its content, a free run, the
// copier header, the internal header), the geometry that finds a pixel's
// offset and back, and the legend's counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gfx/image_map.h"
#include "scan/scan.h"
#include "tests/rom_builder.h"
#include "tests/scan_image.h"

namespace {

using vark::map_item;
using vark::snes::mapping;
using bytes = std::vector<std::uint8_t>;

// 160 KiB of LoROM ROM (5 banks) of random filler, a text block packed at
// ROM 0x9000 (bank $01), 0x600 bytes of $FF at 0x12000 (bank $02), the
// internal header at 0x7FC0.
struct fixture {
  bytes file;
  std::uint64_t block_at = 0, block_size = 0;
  std::uint64_t free_at = 0;
};

fixture make_image(bool copier, std::size_t rom_size = 0x28000) {
  const vark_test::packed_block block = vark_test::pack(vark_test::content_kind::text, 3000, 7);
  vark_test::rom_builder rom(vark_test::random_bytes(rom_size, 3));
  rom.put(0x9000, block.block).put(0x12000, bytes(0x600, 0xFF)).header(vark_test::rom_header{});
  fixture f;
  f.file = rom.file(copier);
  const std::uint64_t shift = copier ? 512 : 0;
  f.block_at = 0x9000 + shift;
  f.block_size = block.block.size();
  f.free_at = 0x12000 + shift;
  return f;
}

std::vector<vark::map_block> scanned(const bytes& file) {
  std::vector<vark::map_block> blocks;
  for (const vark::found_block& b : vark::scan_image(file.data(), file.size()).blocks)
    blocks.push_back({b.offset, b.packed_size, b.content});
  return blocks;
}

std::uint8_t pixel(const vark::image_map& m, std::uint32_t x, std::uint32_t y) {
  return m.picture.indices[std::size_t{y} * m.picture.width + x];
}

// The colour of the column that shows `offset`, top and bottom of its row.
std::uint8_t colour_at(const vark::image_map& m, std::uint64_t offset) {
  const auto at = m.pixel_of(offset);
  EXPECT_TRUE(at.has_value()) << offset;
  if (!at) return 0xFF;
  EXPECT_EQ(pixel(m, at->first, at->second), pixel(m, at->first, at->second + m.row_height - 1));
  return pixel(m, at->first, at->second);
}

std::uint8_t colour_of(const vark::image_map& m, map_item item) {
  for (const vark::map_legend_entry& e : m.legend)
    if (e.item == item) return e.colour;
  ADD_FAILURE() << "no legend entry";
  return 0xFF;
}

const vark::map_legend_entry& entry(const vark::image_map& m, map_item item) {
  return m.legend[static_cast<std::size_t>(item)];
}

TEST(ImageMap, ColoursEachByteByWhatItBelongsTo) {
  for (const bool copier : {false, true}) {
    SCOPED_TRACE(copier ? "with a copier header" : "without");
    const fixture f = make_image(copier);
    const vark::snes::image_layout layout{mapping::lorom, copier ? 512u : 0u, f.file.size()};
    const std::vector<vark::map_block> blocks = scanned(f.file);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].offset, f.block_at);
    ASSERT_EQ(blocks[0].content, vark::content_guess::text);
    const auto drawn = vark::draw_image_map(f.file.data(), f.file.size(), layout, blocks);
    ASSERT_TRUE(drawn.ok()) << drawn.error;
    const vark::image_map& m = drawn.value;

    EXPECT_EQ(m.rows, 5u);  // a row a bank
    EXPECT_EQ(m.bank_size, 0x8000u);
    EXPECT_EQ(m.bytes_per_pixel, 64u);
    EXPECT_EQ(m.picture.width, m.left + vark::map_row_pixels + 4);
    EXPECT_GT(m.picture.height, m.first_row + (m.rows + copier) * m.row_pitch);
    EXPECT_EQ(m.scale, "LoROM, a row a bank of 32 KiB, 1 px = 64 bytes");

    // The block: bank $01's row (the second bank), column 0x1000 / 64.
    const auto at = m.pixel_of(f.block_at);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->first, m.left + 0x1000 / 64);
    EXPECT_EQ(at->second, m.first_row + (1 + copier) * m.row_pitch);
    EXPECT_EQ(colour_at(m, f.block_at), colour_of(m, map_item::text));
    EXPECT_EQ(colour_at(m, f.block_at + f.block_size - 1), colour_of(m, map_item::text));
    EXPECT_EQ(colour_at(m, f.block_at + f.block_size + 64), colour_of(m, map_item::data));
    EXPECT_EQ(colour_at(m, f.block_at - 64), colour_of(m, map_item::data));
    // The free run, the internal header, the copier header.
    EXPECT_EQ(colour_at(m, f.free_at), colour_of(m, map_item::free));
    EXPECT_EQ(colour_at(m, f.free_at + 0x5FF), colour_of(m, map_item::free));
    EXPECT_EQ(colour_at(m, 0x7FC0 + (copier ? 512 : 0)), colour_of(m, map_item::internal_header));
    if (copier) {
      EXPECT_EQ(colour_at(m, 0), colour_of(m, map_item::copier_header));
    }
    EXPECT_EQ(colour_at(m, f.file.size() - 1), colour_of(m, map_item::data));

    // And back: the pixel's offset is the first byte it shows.
    EXPECT_EQ(m.offset_at(at->first, at->second + 3), f.block_at);
    EXPECT_FALSE(m.offset_at(m.left - 1, at->second));
    EXPECT_FALSE(m.offset_at(at->first, at->second + m.row_height));  // the gap between rows
    EXPECT_FALSE(m.offset_at(m.left, 0));

    // The legend counts what was drawn.
    EXPECT_EQ(entry(m, map_item::text).count, 1u);
    EXPECT_EQ(entry(m, map_item::text).bytes, f.block_size);
    EXPECT_EQ(entry(m, map_item::free).count, 1u);
    EXPECT_EQ(entry(m, map_item::free).bytes, 0x600u);
    EXPECT_EQ(entry(m, map_item::internal_header).count, 1u);
    EXPECT_EQ(entry(m, map_item::copier_header).count, copier ? 1u : 0u);
    EXPECT_EQ(entry(m, map_item::tiles).count, 0u);
    std::uint64_t total = 0;
    for (const vark::map_legend_entry& e : m.legend) total += e.bytes;
    EXPECT_EQ(total, f.file.size());

    // Each row's address is written at its left in the ink.
    for (std::uint32_t row = 0; row < m.rows + copier; ++row) {
      bool inked = false;
      for (std::uint32_t y = 0; y < m.row_height; ++y)
        for (std::uint32_t x = 0; x < m.left; ++x)
          inked |= pixel(m, x, m.first_row + row * m.row_pitch + y) == 1;
      EXPECT_TRUE(inked) << row;
    }
  }
}

TEST(ImageMap, RowsAreBanksOfTheMap) {
  const fixture f = make_image(false, 0x30000);
  struct row {
    mapping map;
    std::uint32_t bank_size, rows;
  };
  for (const row& r : {row{mapping::lorom, 0x8000, 6}, row{mapping::hirom, 0x10000, 3},
                       row{mapping::exlorom, 0x8000, 6}, row{mapping::exhirom, 0x10000, 3}}) {
    const vark::snes::image_layout layout{r.map, 0, f.file.size()};
    const auto drawn = vark::draw_image_map(f.file.data(), f.file.size(), layout, {});
    ASSERT_TRUE(drawn.ok()) << drawn.error;
    EXPECT_EQ(drawn.value.bank_size, r.bank_size);
    EXPECT_EQ(drawn.value.bytes_per_pixel, r.bank_size / vark::map_row_pixels);
    EXPECT_EQ(drawn.value.rows, r.rows);
  }
  // A partial last bank: its row ends where the image does.
  const bytes odd(0x8000 + 0x100, 0x12);
  const vark::snes::image_layout layout{mapping::lorom, 0, odd.size()};
  const auto drawn = vark::draw_image_map(odd.data(), odd.size(), layout, {});
  ASSERT_TRUE(drawn.ok());
  EXPECT_EQ(drawn.value.rows, 2u);
  const auto last = drawn.value.pixel_of(odd.size() - 1);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->first, drawn.value.left + 3);
  EXPECT_TRUE(drawn.value.offset_at(last->first, last->second));
  EXPECT_FALSE(drawn.value.offset_at(last->first + 1, last->second));
  EXPECT_EQ(pixel(drawn.value, last->first + 1, last->second), 0);  // the background

  const bytes copier_only(512, 0);
  EXPECT_FALSE(vark::draw_image_map(copier_only.data(), copier_only.size(),
                                    {mapping::lorom, 512, copier_only.size()}, {})
                   .ok());
}

}  // namespace
