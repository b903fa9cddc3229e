// The internal header a SNES ROM carries at bus address $00:FFC0, and
// guessing an image's memory map from where a plausible one lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "snes/mapping.h"

namespace vark::snes {

constexpr std::size_t internal_header_size = 64;  // $FFC0-$FFFF
constexpr std::uint32_t internal_header_address = 0x00FFC0;  // where bank $00 shows it

// Where each field lies within the header (from its first byte, $FFC0).
namespace header_field {
constexpr std::size_t title = 0x00;         // $FFC0, 21 bytes
constexpr std::size_t map_byte = 0x15;      // $FFD5
constexpr std::size_t rom_type = 0x16;      // $FFD6
constexpr std::size_t size_byte = 0x17;     // $FFD7
constexpr std::size_t sram_byte = 0x18;     // $FFD8
constexpr std::size_t region = 0x19;        // $FFD9
constexpr std::size_t complement = 0x1C;    // $FFDC, 16 bits, low byte first
constexpr std::size_t checksum = 0x1E;      // $FFDE, 16 bits, low byte first
constexpr std::size_t reset_vector = 0x3C;  // $FFFC, 16 bits, low byte first
}  // namespace header_field

// The fields of one internal header.
struct internal_header {
  std::string title;             // 21 bytes; trailing spaces dropped, bytes outside ASCII as '?'
  std::uint8_t map_byte = 0;     // $FFD5: 0x20 LoROM, 0x21 HiROM, 0x25 ExHiROM; +0x10 FastROM
  std::uint8_t rom_type = 0;     // $FFD6
  std::uint8_t size_byte = 0;    // $FFD7: the ROM holds 1 KiB << size_byte
  std::uint8_t sram_byte = 0;    // $FFD8
  std::uint8_t region = 0;       // $FFD9
  std::uint16_t complement = 0;  // $FFDC
  std::uint16_t checksum = 0;    // $FFDE
  std::uint16_t reset_vector = 0;  // $FFFC
};

// The header in rom[at, at + 64).  Requires at + 64 <= size.
internal_header read_internal_header(const std::uint8_t* rom, std::size_t size, std::size_t at);

// The 16-bit sum of every ROM byte, as the header's checksum records it.  A
// size that is no power of two counts as the next one, its last part
// repeated: 3 MiB sums the first 2 MiB and the last 1 MiB twice.
std::uint16_t rom_checksum(const std::uint8_t* rom, std::size_t size);

// One place a header may lie, and how plausible the bytes there are.
struct header_candidate {
  mapping map = mapping::lorom;  // what a header here means
  std::uint32_t offset = 0;      // ROM offset of the header
  bool inside = false;     // all 64 bytes lie in the ROM; nothing below is set otherwise
  internal_header fields;
  bool pair_ok = false;      // checksum + complement = 0xFFFF
  bool checksum_ok = false;  // the checksum is the ROM's own (rom_checksum)
  bool map_agrees = false;   // map byte names the memory map of this location
  bool reset_ok = false;     // reset vector >= $8000
  bool size_ok = false;      // size byte from 32 KiB to 8 MiB
  bool region_ok = false;    // region byte 0x00-0x14
  int score = 0;             // 0 unless inside and pair_ok; at most max_header_score
};

constexpr int max_header_score = 20;

// Every candidate, in the order that breaks ties, and the winner.
struct detection {
  std::vector<header_candidate> candidates;
  int best = -1;  // index of the highest score (the first of equals); -1 when all score 0

  std::optional<mapping> map() const;  // the winner's, if any
  int score() const;                   // the winner's, else 0
};

// Scores the header candidates of the ROM rom[0, size) (after any copier
// header), in this order:
//   0x7FC0    LoROM (ExLoROM when the ROM is larger than 4 MiB)
//   0xFFC0    HiROM
//   0x40FFC0  ExHiROM
//   0x407FC0  ExLoROM (where its bank $00 lies)
// A candidate counts only when its checksum and complement add up to
// 0xFFFF; then it scores 8, plus 4 when the checksum is the ROM's own, 4
// when the map byte agrees with the location (low nibble 0, 2 or 3 at a
// LoROM place, 1 or A at 0xFFC0, 5 at 0x40FFC0), 2 for a reset vector of
// at least $8000, 1 for a sane size byte and 1 for a sane region byte.
detection detect_mapping(const std::uint8_t* rom, std::size_t size);

}  // namespace vark::snes
