/*
 * Converts between SNES bus addresses and ROM or file offsets by bit arithmetic, with one helper
 * per direction and kind of map. rom_offset_of and snes_address_of pick the helper; file_offset_of
 * and snes_address_at wrap them, adding or removing the copier header and checking the file's
 * bounds. Failures travel as a converted value holding a refusal, which callers test before using
 * the number and refusal_text turns into words. Several addresses may read the same ROM byte, so
 * converting an address to an offset and back can give a different address.
 */
#include "snes/mapping.h"

#include <cassert>
#include <cctype>

namespace vark::snes {

namespace {

constexpr std::uint32_t four_mib = 0x400000;
constexpr std::uint32_t lorom_bank_size = 0x8000;

converted refuse(refusal why) { return {0, why}; }

unsigned bank_of(std::uint32_t address) { return address >> 16 & 0xFF; }
// The mask keeps bank bit 7, so banks $FE-$FF are not taken for work RAM.
bool in_wram(std::uint32_t address) { return (address & 0xFE0000) == 0x7E0000; }
// $0000-$7FFF of banks $00-$3F and $80-$BF.
bool in_system_area(std::uint32_t address) { return (address & 0x408000) == 0; }
// $0000-$7FFF of banks $70-$7F and $F0-$FF.
bool in_lorom_sram(std::uint32_t address) { return (address & 0x708000) == 0x700000; }

converted lorom_offset(std::uint32_t address) {
  // Work RAM has to be tested first: the low halves of $7E-$7F also match the save RAM test and
  // would be refused with the wrong reason.
  if (in_wram(address)) return refuse(refusal::in_wram);
  if (in_system_area(address)) return refuse(refusal::not_rom);
  if (in_lorom_sram(address)) return refuse(refusal::in_sram);
  // Dropping bank bit 7 and address bit 15 packs the 32 KiB halves together: $81:8123 gives 0x8000
  // | 0x0123 = 0x8123, as does $01:8123.
  return {(address & 0x7F0000) >> 1 | (address & 0x7FFF), refusal::none};
}

converted hirom_offset(std::uint32_t address) {
  if (in_wram(address)) return refuse(refusal::in_wram);
  if (in_system_area(address)) return refuse(refusal::not_rom);
  return {address & 0x3FFFFF, refusal::none};
}

// Banks $00-$7F ($00-$6F, then $F0-$FF) for offsets below 4 MiB.
std::uint32_t lorom_address(std::uint32_t offset) {
  assert(offset < four_mib);
  std::uint32_t bank = offset / lorom_bank_size;
  // Offset 0x380000 is bank $70, which moves to $F0, giving $F0:8000; from $7E on, the unmoved
  // banks would be work RAM.
  if (bank >= 0x70) bank |= 0x80;
  return bank << 16 | 0x8000 | (offset & 0x7FFF);
}

converted lorom_snes(std::uint64_t offset) {
  // The range is tested on the 64-bit offset, before narrowing; otherwise 0x100000000 would turn
  // into offset 0 and be accepted.
  if (offset >= four_mib) return refuse(refusal::beyond_map);
  return {lorom_address(static_cast<std::uint32_t>(offset)), refusal::none};
}

converted hirom_snes(std::uint64_t offset) {
  if (offset >= four_mib) return refuse(refusal::beyond_map);
  return {0xC00000 | static_cast<std::uint32_t>(offset), refusal::none};
}

converted exlorom_snes(std::uint64_t offset) {
  if (offset >= 2 * four_mib) return refuse(refusal::beyond_map);
  const std::uint32_t o = static_cast<std::uint32_t>(offset);
  // The first 4 MiB appear with bank bit 7 set throughout, because rom_offset_of adds 4 MiB to
  // anything in banks $00-$7F.
  if (o < four_mib) return {(lorom_address(o) & 0x7FFFFF) | 0x800000, refusal::none};
  const std::uint32_t bank = (o - four_mib) / lorom_bank_size;
  // Bank $7E is reached at offset 0x7F0000, so the last 64 KiB of the 8 MiB have no address.
  if (bank >= 0x7E) return refuse(refusal::no_snes_address);  // would be work RAM
  return {bank << 16 | 0x8000 | (o & 0x7FFF), refusal::none};
}

converted exhirom_snes(std::uint64_t offset) {
  if (offset >= 2 * four_mib) return refuse(refusal::beyond_map);
  const std::uint32_t o = static_cast<std::uint32_t>(offset);
  if (o < four_mib) return {0xC00000 | o, refusal::none};
  // Here offset and address are the same number: 0x410000 is $41:0000, whose low 22 bits plus 4
  // MiB give 0x410000 again.
  if (o < 0x7E0000) return {o, refusal::none};  // banks $40-$7D
  // Banks $7E-$7F are work RAM: only the upper halves show, as $3E-$3F.
  if ((o & 0x8000) == 0) return refuse(refusal::no_snes_address);
  // Offset 0x7E8000 becomes $3E:8000. The low halves were refused above because $0000-$7FFF of
  // banks $3E-$3F is not ROM.
  return {o - four_mib, refusal::none};
}

}  // namespace

std::string_view mapping_name(mapping map) {
  switch (map) {
    case mapping::lorom: return "LoROM";
    case mapping::hirom: return "HiROM";
    case mapping::exlorom: return "ExLoROM";
    case mapping::exhirom: return "ExHiROM";
  }
  return "?";
}

std::optional<mapping> mapping_from_name(std::string_view word) {
  for (mapping map : {mapping::lorom, mapping::hirom, mapping::exlorom, mapping::exhirom}) {
    const std::string_view name = mapping_name(map);
    if (name.size() != word.size()) continue;
    bool same = true;
    // The lengths are equal by now, so one index serves both strings. The casts matter because
    // tolower is undefined for negative values other than EOF.
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(word[i]));
    if (same) return map;
  }
  return std::nullopt;
}

std::string refusal_text(refusal why, mapping map) {
  const std::string name(mapping_name(map));
  switch (why) {
    case refusal::none: return "";
    case refusal::in_wram: return "in WRAM ($7E:0000-$7F:FFFF)";
    case refusal::in_sram:
      return "in SRAM ($0000-$7FFF of " + name + " banks $70-$7F and $F0-$FF)";
    case refusal::not_rom:
      return "not a ROM address ($0000-$7FFF of banks $00-$3F and $80-$BF)";
    case refusal::beyond_map:
      return std::string("beyond the ") + (map_reach(map) == four_mib ? "4" : "8") +
             " MiB " + name + " reaches";
    case refusal::no_snes_address: return "shown at no SNES address in " + name;
    case refusal::past_end: return "past the end of the image";
    case refusal::in_copier_header: return "inside the 512-byte copier header";
  }
  return "";
}

converted rom_offset_of(std::uint32_t address, mapping map) {
  // Clearing the top byte first keeps the mask tests in the helpers and the bank comparison below
  // to 24 bits.
  address &= 0xFFFFFF;
  const bool low_banks = bank_of(address) < 0x80;
  switch (map) {
    case mapping::lorom: return lorom_offset(address);
    case mapping::hirom: return hirom_offset(address);
    case mapping::exlorom: {
      converted c = lorom_offset(address);
      // The 4 MiB are added only on success, so a refusal keeps its value of 0. $80:8000 gives
      // offset 0, and $00:8000 gives 0x400000.
      if (c && low_banks) c.value += four_mib;
      return c;
    }
    case mapping::exhirom: {
      converted c = hirom_offset(address);
      if (c && low_banks) c.value += four_mib;
      return c;
    }
  }
  return refuse(refusal::not_rom);
}

converted snes_address_of(std::uint64_t offset, mapping map) {
  switch (map) {
    case mapping::lorom: return lorom_snes(offset);
    case mapping::hirom: return hirom_snes(offset);
    case mapping::exlorom: return exlorom_snes(offset);
    case mapping::exhirom: return exhirom_snes(offset);
  }
  return refuse(refusal::beyond_map);
}

std::uint32_t map_reach(mapping map) {
  return map == mapping::lorom || map == mapping::hirom ? four_mib : 2 * four_mib;
}

std::uint32_t copier_size_of(std::uint64_t file_size, copier_choice choice) {
  const bool present = choice == copier_choice::detect ? file_size % 1024 == copier_header_size
                                                       : choice == copier_choice::present;
  // The size test matters when the choice is present: a 100-byte file still gets 0. Under detect,
  // 524,800 bytes leave 512 modulo 1,024 and count as having a header.
  return present && file_size >= copier_header_size ? copier_header_size : 0;
}

converted file_offset_of(std::uint32_t address, const image_layout& image) {
  converted c = rom_offset_of(address, image.map);
  if (!c) return c;
  c.value += image.copier_size;
  // file_size includes the copier header, so the comparison has to follow the addition.
  if (c.value >= image.file_size) return refuse(refusal::past_end);
  return c;
}

converted snes_address_at(std::uint64_t file_offset, const image_layout& image) {
  if (file_offset >= image.file_size) return refuse(refusal::past_end);
  // This test must come before the subtraction, which is unsigned and would wrap to a huge offset
  // for a byte inside the copier header.
  if (file_offset < image.copier_size) return refuse(refusal::in_copier_header);
  return snes_address_of(file_offset - image.copier_size, image.map);
}

}  // namespace vark::snes
