/*
 * Checks the checksum that a ROM's detected header records, and writes a fresh one after an edit.
 * The check copies its verdict from snes::detect_mapping, while the write goes to a header offset
 * the caller gives, such as the check's header_at.
 */
#include "room/checksum.h"

#include <cassert>

#include "snes/header.h"

namespace vark::room {

namespace {

void put_word(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

checksum_check check_checksum(const std::uint8_t* rom, std::size_t size) {
  const snes::detection found = snes::detect_mapping(rom, size);
  checksum_check check;
  if (found.best < 0) return check;
  const snes::header_candidate& best = found.candidates[static_cast<std::size_t>(found.best)];
  check.header_at = best.offset;
  check.recorded = best.fields.checksum;
  check.computed = snes::rom_checksum(rom, size);
  check.state = best.checksum_ok ? checksum_state::valid : checksum_state::not_valid;
  return check;
}

std::uint16_t write_checksum(std::uint8_t* rom, std::size_t size, std::size_t header_at) {
  assert(header_at + snes::internal_header_size <= size);
  std::uint8_t* header = rom + header_at;
  // The pair must be in place before summing, as its four bytes are summed too: 0xFF + 0xFF + 0 +
  // 0 is 0x1FE, the same as any checksum with its complement.
  put_word(header + snes::header_field::complement, 0xFFFF);
  put_word(header + snes::header_field::checksum, 0x0000);
  const std::uint16_t sum = snes::rom_checksum(rom, size);
  put_word(header + snes::header_field::complement, static_cast<std::uint16_t>(~sum));
  put_word(header + snes::header_field::checksum, sum);
  return sum;
}

}  // namespace vark::room
