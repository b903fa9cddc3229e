// Pointers to a byte of an image: the places that hold its address in one
// of the forms games keep them in, and the bytes that make such a pointer
// name another byte instead.
//
//   snes24    24-bit little-endian SNES address ($00:8400 as 00 84 00), any
//             mirror that reads the byte ($80:8400 too)
//   bank16    16-bit little-endian address within its bank (00 84), read
//             with a bank that the code sets apart
//   offset24  24-bit little-endian ROM offset (the file offset less any
//             copier header)
//   offset32  the same in 32 bits
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "snes/mapping.h"

namespace vark::room {

enum class pointer_kind { snes24, bank16, offset24, offset32 };

// "snes24", "bank16", "offset24", "offset32".
std::string_view pointer_kind_name(pointer_kind kind);

// "24-bit SNES address", "16-bit address in its bank", "24-bit offset",
// "32-bit offset".
std::string_view pointer_kind_words(pointer_kind kind);

// The kind a name above names; nothing for any other word.
std::optional<pointer_kind> pointer_kind_from_name(std::string_view word);

// The bytes a pointer of `kind` takes: 3, 2, 3 or 4.
std::size_t pointer_size(pointer_kind kind);

// A byte of the image as pointers name it.
struct pointer_target {
  std::uint32_t rom_offset = 0;       // the file offset less any copier header
  std::optional<snes::mapping> map;   // the SNES kinds are looked for only with a map
};

// One pointer found.
struct pointer_hit {
  std::uint64_t at = 0;   // file offset of its first byte
  pointer_kind kind = pointer_kind::snes24;
  std::uint32_t value = 0;  // as read: a SNES address, a 16-bit address or an offset
};

// The SNES addresses that read ROM offset `rom_offset` under `map`: the
// printed one first, then every mirror by bank.  Empty when none does.
std::vector<std::uint32_t> snes_addresses_of(std::uint32_t rom_offset, snes::mapping map);

// Every place in image[0, size) that holds a pointer to `target`, by place,
// then in the order of pointer_kind.  A 24-bit SNES address hides the 16-bit
// address that its first two bytes are too; a 32-bit offset hides the 24-bit
// one.  The 16-bit address looked for is that of the printed SNES address.
std::vector<pointer_hit> find_pointers(const std::uint8_t* image, std::size_t size,
                                       const pointer_target& target);

// The pointers that find_pointers lists at image[at].
std::vector<pointer_hit> pointers_at(const std::uint8_t* image, std::size_t size, std::uint64_t at,
                                     const pointer_target& target);

// The pointer of `kind` to `target` at image[at], when the bytes there hold
// one, whether find_pointers would hide it or not.
std::optional<pointer_hit> pointer_of_kind_at(const std::uint8_t* image, std::size_t size,
                                              std::uint64_t at, pointer_kind kind,
                                              const pointer_target& target);

// Why a pointer cannot be made to name another byte.
enum class repoint_refusal {
  none,
  no_snes_address,  // the new byte has no SNES address in the map
  other_bank,       // a 16-bit address cannot reach the new byte from the old one's bank
  too_far,          // the new offset does not fit in 24 bits
};

struct repointed {
  std::vector<std::uint8_t> bytes;  // little-endian, pointer_size(kind) of them
  std::uint32_t value = 0;
  repoint_refusal why = repoint_refusal::none;

  explicit operator bool() const { return why == repoint_refusal::none; }
};

// The pointer of the same kind as `old` (a pointer to `from`) that names
// `to` instead.  A SNES address keeps to the old one's mirror where one
// reads `to` (the same bank, else the same half of the banks and of the
// bank); a 16-bit address must stay usable with a bank that read the old
// byte through it.
repointed repoint(const pointer_hit& old, const pointer_target& from, const pointer_target& to);

}  // namespace vark::room
