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
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "room/free_space.h"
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

// --- Which pointers are likely -------------------------------------------------
//
// In a large image most 16-bit finds, and some offsets, are other data that
// happens to hold the address.  A place is listed as likely when it is
//   - a snes24: three bytes that name the byte in a mapped bank are rarely
//     chance, or
//   - one entry of a table: it stands in a run of at least
//     min_table_entries places at a stride of its own size (2 bytes for a
//     bank16, 3 for a snes24 or an offset24, 4 for an offset32), each read
//     as the same kind, whose values all name bytes of the image near the
//     block: less than table_reach bytes from its address, in its bank for the
//     SNES kinds.  Games keep the addresses of their texts, maps and tiles
//     in such tables; random bytes form one for about one find in a hundred.
// Likely places come first: snes24, then table entries, then the rest, each
// by place.

// Entries, the place itself included, of the shortest run that counts as a table.
constexpr std::size_t min_table_entries = 4;
// How far a table's values may lie from the block's address.
constexpr std::uint32_t table_reach = 0x1000;

// A set of kinds, a bit each.
using pointer_kinds = unsigned;

constexpr pointer_kinds kind_bit(pointer_kind kind) { return 1u << static_cast<unsigned>(kind); }
constexpr pointer_kinds all_pointer_kinds = 0xF;

// The words that refuse `word` as a kind: "'x' is no kind of pointer
// (snes24, bank16, offset24, offset32)".
std::string no_such_kind_text(std::string_view word);

// The kinds a comma-separated list of names gives ("snes24,bank16"); on an
// unknown or empty name, no kinds and the refusal in `error`.
pointer_kinds parse_pointer_kinds(std::string_view list, std::string& error);

// What to look for, and where.
struct pointer_query {
  pointer_target target;
  std::uint32_t copier_size = 0;  // file offsets less this are ROM offsets
  pointer_kinds kinds = all_pointer_kinds;
  // Only places whose bytes all lie here (file offsets).
  file_range within{0, std::numeric_limits<std::uint64_t>::max()};
};

// A place found, judged.
struct ranked_pointer {
  pointer_hit hit;
  bool likely = false;
  std::size_t table_entries = 0;  // entries of the table it stands in; 0 when none
};

struct pointer_list {
  std::vector<ranked_pointer> places;  // likely first, as above
  std::array<std::size_t, 4> counts{};  // places by kind, in pointer_kind's order
  std::size_t likely = 0;                // places marked likely
};

// The places of find_pointers that the query keeps, judged and ordered.
pointer_list list_pointers(const std::uint8_t* image, std::size_t size, const pointer_query& query);

// The entries of the table-like run that `hit` stands in (see above), or 0.
std::size_t table_entries_at(const std::uint8_t* image, std::size_t size, const pointer_hit& hit,
                             const pointer_query& query);

// "34 places: 1 snes24, 31 bank16, 2 offset24" (kinds with none left out);
// "no place" when empty.
std::string pointer_counts_text(const pointer_list& list);

// "all likely (snes24, or in a table)", "3 likely, listed first (...)" or
// "none likely (...)".
std::string pointer_likely_text(const pointer_list& list);

}  // namespace vark::room
