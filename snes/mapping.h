// SNES memory maps: converting between a bus address the CPU (and an
// emulator's debugger) sees and a byte of the ROM image.
//
// A "ROM offset" counts from the first ROM byte; a "file offset" counts from
// the start of the file, which may hold a 512-byte copier header first.
//
//   LoROM    offset = (a & 0x7F0000) >> 1 | (a & 0x7FFF)          up to 4 MiB
//   HiROM    offset = a & 0x3FFFFF                                 up to 4 MiB
//   ExLoROM  LoROM's offset, plus 0x400000 in banks $00-$7F        up to 8 MiB
//   ExHiROM  a & 0x3FFFFF, plus 0x400000 in banks $00-$7F          up to 8 MiB
//
// Refused in every map: work RAM ($7E-$7F) and $0000-$7FFF of banks $00-$3F
// and $80-$BF (registers, RAM mirrors, save RAM).  LoROM and ExLoROM also
// refuse $0000-$7FFF of banks $70-$7F and $F0-$FF (save RAM).  Other low
// halves ($40-$6F and $C0-$EF in LoROM) mirror their bank's upper half.
//
// Printing picks one address per ROM byte, the one assemblers and most
// disassemblies use: LoROM banks $00-$6F, then $F0-$FF for the last 512 KiB
// ($70-$7F would collide with save RAM and work RAM); HiROM banks $C0-$FF;
// ExLoROM $80-$FF for the first 4 MiB, $00-$7D for the rest; ExHiROM
// $C0-$FF for the first 4 MiB, $40-$7D for the rest, then $3E:8000-$3F:FFFF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vark::snes {

enum class mapping { lorom, hirom, exlorom, exhirom };

// "LoROM", "HiROM", "ExLoROM", "ExHiROM".
std::string_view mapping_name(mapping map);

// The mapping named by `word`: lorom, hirom, exlorom or exhirom in any case;
// nothing for any other word.
std::optional<mapping> mapping_from_name(std::string_view word);

// Why an address or offset has no counterpart.
enum class refusal {
  none,
  in_wram,             // banks $7E-$7F: work RAM
  in_sram,             // LoROM-style $0000-$7FFF of banks $70-$7F, $F0-$FF
  not_rom,             // $0000-$7FFF of banks $00-$3F, $80-$BF
  beyond_map,          // ROM offset past what the mapping reaches (4 or 8 MiB)
  no_snes_address,     // ROM offset inside the map's reach that no bank shows
  past_end,            // maps to a byte past the end of the image
  in_copier_header,    // file offset inside the 512-byte copier header
};

// A few words for a message, e.g. "in WRAM ($7E:0000-$7F:FFFF)".  `map`
// names the memory map where the words depend on it.
std::string refusal_text(refusal why, mapping map);

// A converted number, or the reason there is none (value is then 0).
struct converted {
  std::uint32_t value = 0;
  refusal why = refusal::none;

  explicit operator bool() const { return why == refusal::none; }
};

// The ROM offset that SNES address `address` (24 bits; higher bits are
// ignored) reads under `map`; refuses with in_wram, in_sram or not_rom.
converted rom_offset_of(std::uint32_t address, mapping map);

// The SNES address that shows ROM offset `offset` under `map`, chosen as
// described above; refuses with beyond_map or no_snes_address.
converted snes_address_of(std::uint64_t offset, mapping map);

// ROM offsets each mapping reaches: 0x400000 or 0x800000.
std::uint32_t map_reach(mapping map);

constexpr std::uint32_t copier_header_size = 512;

// Whether a file starts with a copier header: detect (file size modulo
// 1,024 is 512), or as the user says.
enum class copier_choice { detect, present, absent };

// 512 when the file of `file_size` bytes holds a copier header per `choice`,
// else 0.  A file smaller than 512 bytes never holds one.
std::uint32_t copier_size_of(std::uint64_t file_size, copier_choice choice);

// One image file as the conversions see it.
struct image_layout {
  mapping map;
  std::uint32_t copier_size;   // 0 or 512
  std::uint64_t file_size;
};

// The file offset of SNES address `address` in the image: the ROM offset
// plus the copier header.  Refuses as rom_offset_of does, and with past_end.
converted file_offset_of(std::uint32_t address, const image_layout& image);

// The SNES address of the byte at `file_offset`.  Refuses with
// in_copier_header, past_end, beyond_map or no_snes_address.
converted snes_address_at(std::uint64_t file_offset, const image_layout& image);

}  // namespace vark::snes
