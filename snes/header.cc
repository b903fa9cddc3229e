/*
 * Guesses a ROM's memory map by reading a header at each of four fixed offsets and scoring how
 * believable it is. detect_mapping sums the ROM once and hands that checksum to score_candidate
 * for every place, which reads the fields through read_internal_header only when the header fits
 * in the ROM. The highest score wins, and detection::map and detection::score report the winner
 * through the index best.
 */
#include "snes/header.h"

#include <cassert>

namespace vark::snes {

namespace {

constexpr std::size_t title_size = 21;
constexpr std::size_t four_mib = 0x400000;

constexpr std::uint8_t smallest_size_byte = 0x05;  // 32 KiB
constexpr std::uint8_t largest_size_byte = 0x0D;   // 8 MiB
constexpr std::uint8_t largest_region = 0x14;

std::uint16_t word_at(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[1] << 8 | bytes[0]);
}

std::uint32_t sum_of(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += bytes[i];
  return sum;
}

// Whether the map byte names the memory map a header at `offset` implies.
bool map_agrees(std::uint8_t map_byte, std::uint32_t offset) {
  // Bit 4 is ignored here and in the mode, so 0x21 and 0x31 both agree with a header at 0xFFC0.
  if ((map_byte & 0xE0) != 0x20) return false;
  const unsigned mode = map_byte & 0x0F;
  switch (offset) {
    case 0xFFC0: return mode == 0x1 || mode == 0xA;
    case 0x40FFC0: return mode == 0x5;
    default: return mode == 0x0 || mode == 0x2 || mode == 0x3;
  }
}

header_candidate score_candidate(const std::uint8_t* rom, std::size_t size, mapping map,
                                 std::uint32_t offset, std::uint16_t checksum) {
  header_candidate c;
  c.map = map;
  c.offset = offset;
  // This must come before the read, which requires all 64 bytes; a candidate that does not fit
  // keeps its score of 0.
  c.inside = offset + internal_header_size <= size;
  if (!c.inside) return c;
  c.fields = read_internal_header(rom, size, offset);
  // The XOR is 0xFFFF exactly when each word is the other's bitwise inverse, which is the same as
  // their sum being 0xFFFF.
  c.pair_ok = (c.fields.checksum ^ c.fields.complement) == 0xFFFF;
  c.checksum_ok = c.fields.checksum == checksum;
  c.map_agrees = map_agrees(c.fields.map_byte, offset);
  // Below $8000, bank $00 shows no ROM, so a reset vector there could not point at ROM code.
  c.reset_ok = c.fields.reset_vector >= 0x8000;
  c.size_ok = c.fields.size_byte >= smallest_size_byte && c.fields.size_byte <= largest_size_byte;
  c.region_ok = c.fields.region <= largest_region;
  if (c.pair_ok)
    c.score = 8 + 4 * c.checksum_ok + 4 * c.map_agrees + 2 * c.reset_ok + c.size_ok + c.region_ok;
  assert(c.score <= max_header_score);
  return c;
}

}  // namespace

internal_header read_internal_header(const std::uint8_t* rom, std::size_t size, std::size_t at) {
  assert(at + internal_header_size <= size);
  (void)size;
  const std::uint8_t* h = rom + at;
  internal_header fields;
  const std::uint8_t* title = h + header_field::title;
  // Unprintable bytes become '?' before the trimming, so trailing zero bytes stay as question
  // marks and only real spaces are dropped; an all-space title ends up empty.
  for (std::size_t i = 0; i < title_size; ++i)
    fields.title += title[i] >= 0x20 && title[i] < 0x7F ? static_cast<char>(title[i]) : '?';
  while (!fields.title.empty() && fields.title.back() == ' ') fields.title.pop_back();
  fields.map_byte = h[header_field::map_byte];
  fields.rom_type = h[header_field::rom_type];
  fields.size_byte = h[header_field::size_byte];
  fields.sram_byte = h[header_field::sram_byte];
  fields.region = h[header_field::region];
  fields.complement = word_at(h + header_field::complement);
  fields.checksum = word_at(h + header_field::checksum);
  fields.reset_vector = word_at(h + header_field::reset_vector);
  return fields;
}

std::uint16_t rom_checksum(const std::uint8_t* rom, std::size_t size) {
  if (size == 0) return 0;
  // Finds the largest power of two not above size; comparing with size / 2 keeps the doubling from
  // overflowing.
  std::size_t whole = 1;
  while (whole <= size / 2) whole *= 2;
  std::uint32_t sum = sum_of(rom, whole);
  const std::size_t rest = size - whole;
  if (rest > 0) {
    // rom[whole, size) repeats until it fills another `whole` bytes.
    sum += sum_of(rom + whole, rest) * static_cast<std::uint32_t>(whole / rest);
    // Adds the part of a repeat that is left over: for 7 bytes, whole is 4 and rest is 3, so the
    // last 3 bytes count once and the first of them once more.
    sum += sum_of(rom + whole, whole % rest);
  }
  // Wrapping of the 32-bit sum does no harm, since only its low 16 bits are kept.
  return static_cast<std::uint16_t>(sum);
}

std::optional<mapping> detection::map() const {
  if (best < 0) return std::nullopt;
  return candidates[static_cast<std::size_t>(best)].map;
}

int detection::score() const {
  return best < 0 ? 0 : candidates[static_cast<std::size_t>(best)].score;
}

detection detect_mapping(const std::uint8_t* rom, std::size_t size) {
  const std::uint16_t checksum = rom_checksum(rom, size);
  const mapping low_map = size > four_mib ? mapping::exlorom : mapping::lorom;
  detection d;
  d.candidates = {score_candidate(rom, size, low_map, 0x7FC0, checksum),
                  score_candidate(rom, size, mapping::hirom, 0xFFC0, checksum),
                  score_candidate(rom, size, mapping::exhirom, 0x40FFC0, checksum),
                  score_candidate(rom, size, mapping::exlorom, 0x407FC0, checksum)};
  // d.score() follows best as it changes and is 0 at the start, so a candidate scoring 0 cannot
  // win and a later equal score does not displace an earlier one.
  for (std::size_t i = 0; i < d.candidates.size(); ++i)
    if (d.candidates[i].score > d.score()) d.best = static_cast<int>(i);
  return d;
}

}  // namespace vark::snes
