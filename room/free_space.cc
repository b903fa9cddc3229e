/*
 * Finds runs of one repeated byte in an image and works out which file offsets a SNES bank shows.
 * The run functions read image bytes, while the bank functions use just the layout and the snes
 * conversions. A bank_range result can be passed to find_free_runs as `within`, since both use
 * file offsets.
 */
#include "room/free_space.h"

#include <algorithm>

namespace vark::room {

bool fill_rule::accepts(std::uint8_t value) const {
  switch (kind) {
    case fill_kind::zero_or_ff: return value == 0x00 || value == 0xFF;
    case fill_kind::one_byte: return value == byte;
    case fill_kind::any_byte: return true;
  }
  return false;
}

std::vector<free_run> find_free_runs(const std::uint8_t* image, std::size_t size,
                                     const fill_rule& fill, std::uint64_t min_size,
                                     file_range within) {
  within.end = std::min<std::uint64_t>(within.end, size);
  if (min_size == 0) min_size = 1;
  std::vector<free_run> runs;
  std::uint64_t at = within.begin;
  while (at < within.end) {
    const std::uint8_t value = image[at];
    // The run is measured whatever its value, and the next one starts where it ends, so
    // neighbouring runs differ in value and none is reported in pieces.
    std::uint64_t end = at + 1;
    while (end < within.end && image[end] == value) ++end;
    if (fill.accepts(value) && end - at >= min_size) runs.push_back({at, end - at, value});
    at = end;
  }
  // Runs were added in rising offset, and the stable sort keeps that order among equal sizes.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const free_run& a, const free_run& b) { return a.size > b.size; });
  return runs;
}

bool is_one_value(const std::uint8_t* image, std::size_t size, std::uint64_t offset,
                  std::uint64_t length, std::uint8_t& value) {
  // Comparing with size - offset, once offset is known to fit, avoids the overflow that offset +
  // length could have.
  if (length == 0 || offset > size || length > size - offset) return false;
  value = image[offset];
  for (std::uint64_t i = offset + 1; i < offset + length; ++i)
    if (image[i] != value) return false;
  return true;
}

namespace {

// The ROM offset that `address` reads, if any.
std::optional<std::uint32_t> rom_byte(std::uint32_t address, snes::mapping map) {
  const snes::converted c = snes::rom_offset_of(address, map);
  if (!c) return std::nullopt;
  return c.value;
}

}  // namespace

file_range bank_range(std::uint8_t bank, const snes::image_layout& layout) {
  const std::uint32_t base = std::uint32_t{bank} << 16;
  const auto last = rom_byte(base | 0xFFFF, layout.map);
  if (!last) return {};
  // The whole bank when its 64 KiB read contiguous ROM bytes, else the
  // upper half, which every ROM bank shows.
  std::uint32_t first_address = base;
  auto first = rom_byte(base, layout.map);
  // In LoROM bank $81, $8000 reads ROM offset 0x8000 and $FFFF reads 0xFFFF. That span is 0x7FFF,
  // not 0xFFFF, so the upper half is tried and passes the check below.
  if (!first || *last - *first != 0xFFFF) {
    first_address = base | 0x8000;
    first = rom_byte(first_address, layout.map);
  }
  if (!first || *last - *first != 0xFFFF - (first_address & 0xFFFF)) return {};
  file_range range{std::uint64_t{*first} + layout.copier_size,
                   std::uint64_t{*last} + 1 + layout.copier_size};
  range.end = std::min(range.end, layout.file_size);
  if (range.empty()) return {};
  return range;
}

bool crosses_bank(std::uint64_t offset, std::uint64_t size, const snes::image_layout& layout) {
  if (size == 0) return false;
  const snes::converted first = snes::snes_address_at(offset, layout);
  // This is the last byte itself, so a block that ends exactly at a bank's end does not cross.
  const snes::converted last = snes::snes_address_at(offset + size - 1, layout);
  if (!first && !last) return false;
  if (!first || !last) return true;  // runs out of what the map shows
  return (first.value >> 16) != (last.value >> 16);
}

}  // namespace vark::room
