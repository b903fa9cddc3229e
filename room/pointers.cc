/*
 * Finds the places in an image that hold the address of one target byte, judges which are likely
 * real pointers, and builds the bytes that make one name another target. A target is first turned
 * into the values each kind would hold; the scan then compares the bytes at each offset with those
 * values. Listing filters the scan's finds, measures the table around each, and sorts by rank.
 * Repointing works on one find and answers with either new bytes or a reason for refusal. Scan
 * offsets are file offsets, while targets are ROM offsets, so the copier header's size matters
 * when values are checked against the image's end.
 */
#include "room/pointers.h"

#include <algorithm>

#include "format/words.h"
#include "quote/quote.h"

namespace vark::room {

namespace {

// First offset that three bytes cannot hold; 0xFFFFFF still fits an offset24.
constexpr std::uint32_t offset24_limit = 0x1000000;

// Goes from the last byte down, so the first byte ends up lowest: 00 84 00 gives 0x00, 0x0084,
// then 0x008400. The caller must have checked that `count` bytes are there, and `count` may be at
// most 4.
std::uint32_t read_le(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The inverse of read_le: 0x8400 in 2 bytes gives 00 84. Bits above `count` bytes are dropped
// silently, so the value must already fit the kind.
std::vector<std::uint8_t> write_le(std::uint32_t value, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// What find_pointers compares each place with.
struct wanted {
  // Stays empty without a map or an address, and then neither SNES kind can match.
  std::vector<std::uint32_t> snes;   // 24-bit SNES addresses
  std::optional<std::uint32_t> low;  // 16-bit address in the printed bank
  std::uint32_t offset = 0;

  explicit wanted(const pointer_target& target) : offset(target.rom_offset) {
    if (!target.map) return;
    snes = snes_addresses_of(target.rom_offset, *target.map);
    // The first entry is the printed address, so this relies on the order snes_addresses_of keeps.
    if (!snes.empty()) low = snes.front() & 0xFFFF;
  }
};

// Appends the pointers at image[at], hidden ones left out.
void collect_at(const std::uint8_t* image, std::size_t size, std::uint64_t at, const wanted& w,
                std::vector<pointer_hit>& hits) {
  // Needs at < size, or the subtraction wraps; both callers see to it.
  const std::uint64_t left = size - at;
  const std::uint8_t* p = image + at;
  if (left >= 3) {
    // One 3-byte read serves both SNES kinds. With the target at $00:8400, bytes 00 84 00 are a
    // snes24, while 00 84 55 are only a bank16, unless $55:8400 is a mirror of the same byte.
    const std::uint32_t value = read_le(p, 3);
    if (std::find(w.snes.begin(), w.snes.end(), value) != w.snes.end())
      hits.push_back({at, pointer_kind::snes24, value});
    else if (w.low && (value & 0xFFFF) == *w.low)
      hits.push_back({at, pointer_kind::bank16, *w.low});
  } else if (left == 2 && w.low && read_le(p, 2) == *w.low) {
    // The image's last two bytes have no third byte to read, yet can still be a bank16.
    hits.push_back({at, pointer_kind::bank16, *w.low});
  }
  // Independent of the SNES test above, so one place can yield two hits. When the 32-bit form
  // matches a small offset, its first three bytes match as an offset24 too, which is why the
  // shorter one comes second.
  if (left >= 4 && read_le(p, 4) == w.offset)
    hits.push_back({at, pointer_kind::offset32, w.offset});
  else if (left >= 3 && w.offset < offset24_limit && read_le(p, 3) == w.offset)
    hits.push_back({at, pointer_kind::offset24, w.offset});
}

}  // namespace

// These words are also what pointer_kind_from_name accepts and pointer_counts_text prints, so
// changing one changes both input and output.
std::string_view pointer_kind_name(pointer_kind kind) {
  switch (kind) {
    case pointer_kind::snes24: return "snes24";
    case pointer_kind::bank16: return "bank16";
    case pointer_kind::offset24: return "offset24";
    case pointer_kind::offset32: return "offset32";
  }
  return "?";
}

std::string_view pointer_kind_words(pointer_kind kind) {
  switch (kind) {
    case pointer_kind::snes24: return "24-bit SNES address";
    case pointer_kind::bank16: return "16-bit address in its bank";
    case pointer_kind::offset24: return "24-bit offset";
    case pointer_kind::offset32: return "32-bit offset";
  }
  return "?";
}

std::optional<pointer_kind> pointer_kind_from_name(std::string_view word) {
  for (pointer_kind kind : {pointer_kind::snes24, pointer_kind::bank16, pointer_kind::offset24,
                            pointer_kind::offset32})
    if (word == pointer_kind_name(kind)) return kind;
  return std::nullopt;
}

std::size_t pointer_size(pointer_kind kind) {
  switch (kind) {
    case pointer_kind::bank16: return 2;
    case pointer_kind::offset32: return 4;
    // Covers snes24 and offset24.
    default: return 3;
  }
}

std::vector<std::uint32_t> snes_addresses_of(std::uint32_t rom_offset, snes::mapping map) {
  std::vector<std::uint32_t> found;
  const snes::converted printed = snes::snes_address_of(rom_offset, map);
  if (!printed) return found;
  found.push_back(printed.value);
  const std::uint32_t low = printed.value & 0xFFFF;
  // Tries each bank with the low address and with bit 15 flipped, 512 candidates in all, and keeps
  // those that the map reads back to the same offset. This finds mirrors without knowing the map's
  // layout; the printed address is skipped because it is already first.
  for (std::uint32_t bank = 0; bank < 0x100; ++bank)
    for (std::uint32_t half : {low, low ^ 0x8000}) {
      const std::uint32_t address = bank << 16 | half;
      const snes::converted read = snes::rom_offset_of(address, map);
      if (read && read.value == rom_offset && address != printed.value) found.push_back(address);
    }
  return found;
}

std::vector<pointer_hit> find_pointers(const std::uint8_t* image, std::size_t size,
                                       const pointer_target& target) {
  const wanted w(target);
  std::vector<pointer_hit> hits;
  // Stops at the last place with two bytes, the shortest pointer. Writing it as at + 1 < size
  // keeps an empty image from wrapping.
  for (std::uint64_t at = 0; at + 1 < size; ++at) collect_at(image, size, at, w, hits);
  return hits;
}

std::vector<pointer_hit> pointers_at(const std::uint8_t* image, std::size_t size, std::uint64_t at,
                                     const pointer_target& target) {
  std::vector<pointer_hit> hits;
  if (at < size) collect_at(image, size, at, wanted(target), hits);
  return hits;
}

std::optional<pointer_hit> pointer_of_kind_at(const std::uint8_t* image, std::size_t size,
                                              std::uint64_t at, pointer_kind kind,
                                              const pointer_target& target) {
  const std::size_t length = pointer_size(kind);
  // Testing `at` first keeps size - at from wrapping.
  if (at > size || length > size - at) return std::nullopt;
  const std::uint32_t value = read_le(image + at, length);
  // Each kind is tested alone here, so a bank16 inside a matching snes24 is still reported when
  // asked for.
  const wanted w(target);
  bool match = false;
  switch (kind) {
    case pointer_kind::snes24:
      match = std::find(w.snes.begin(), w.snes.end(), value) != w.snes.end();
      break;
    case pointer_kind::bank16: match = w.low && value == *w.low; break;
    case pointer_kind::offset24: match = w.offset < offset24_limit && value == w.offset; break;
    case pointer_kind::offset32: match = value == w.offset; break;
  }
  if (!match) return std::nullopt;
  return pointer_hit{at, kind, value};
}

namespace {

repointed refuse(repoint_refusal why) {
  repointed r;
  r.why = why;
  return r;
}

// Leaves `why` at none, which is what makes the result test as true.
repointed made(std::uint32_t value, pointer_kind kind) {
  repointed r;
  r.value = value;
  r.bytes = write_le(value, pointer_size(kind));
  return r;
}

// How alike two SNES addresses' places are, for choosing a mirror.
int likeness(std::uint32_t a, std::uint32_t b) {
  // The weights make the bank outrank both other tests together (4 against 2 + 1). For an old
  // $80:8400, $80:9000 scores 7 and $00:9000 scores 1.
  return 4 * ((a >> 16) == (b >> 16)) + 2 * ((a & 0x800000) == (b & 0x800000)) +
         ((a & 0x8000) == (b & 0x8000));
}

repointed repoint_snes24(std::uint32_t old_value, const std::vector<std::uint32_t>& to) {
  // `to` must not be empty. Only a strictly better score replaces the choice, so a tie stays with
  // the earlier address, the printed one first.
  std::uint32_t best = to.front();
  for (std::uint32_t address : to)
    if (likeness(address, old_value) > likeness(best, old_value)) best = address;
  return made(best, pointer_kind::snes24);
}

repointed repoint_bank16(std::uint32_t old_value, const std::vector<std::uint32_t>& from,
                         const std::vector<std::uint32_t>& to) {
  // The banks that read the old byte at this 16-bit address, printed first.
  for (std::uint32_t old_address : from) {
    // A mirror with another low half could not have been read through this pointer, so its bank
    // says nothing about the bank in use. For old value 0x8400, $00:8400 counts, and a new byte at
    // $00:9000 then gives 0x9000.
    if ((old_address & 0xFFFF) != old_value) continue;
    for (std::uint32_t address : to)
      if ((address >> 16) == (old_address >> 16)) return made(address & 0xFFFF, pointer_kind::bank16);
  }
  return refuse(repoint_refusal::other_bank);
}

}  // namespace

repointed repoint(const pointer_hit& old, const pointer_target& from, const pointer_target& to) {
  // Offsets need no map and are settled here; offset32 is never refused, as any ROM offset fits
  // it.
  switch (old.kind) {
    case pointer_kind::offset24:
      if (to.rom_offset >= offset24_limit) return refuse(repoint_refusal::too_far);
      return made(to.rom_offset, old.kind);
    case pointer_kind::offset32: return made(to.rom_offset, old.kind);
    case pointer_kind::snes24:
    case pointer_kind::bank16: break;
  }
  if (!to.map) return refuse(repoint_refusal::no_snes_address);
  const std::vector<std::uint32_t> to_addresses = snes_addresses_of(to.rom_offset, *to.map);
  if (to_addresses.empty()) return refuse(repoint_refusal::no_snes_address);
  if (old.kind == pointer_kind::snes24) return repoint_snes24(old.value, to_addresses);
  // Without the old byte's map there is no bank to hold the new address to.
  if (!from.map) return refuse(repoint_refusal::other_bank);
  return repoint_bank16(old.value, snes_addresses_of(from.rom_offset, *from.map), to_addresses);
}

// --- Which pointers are likely -------------------------------------------------

namespace {

// Subtracts the smaller from the larger, since unsigned values would wrap.
std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// Whether `value`, read as a pointer of `hit`'s kind, names a byte of the
// image near the one `hit` names.
bool near_the_block(std::uint32_t value, const pointer_hit& hit, std::size_t size,
                    const pointer_query& query) {
  // An image no longer than its copier header has no ROM bytes, and 0 makes every value fail.
  const std::uint64_t rom_size = size > query.copier_size ? size - query.copier_size : 0;
  switch (hit.kind) {
    case pointer_kind::offset24:
    case pointer_kind::offset32:
      return value < rom_size && distance(value, query.target.rom_offset) < table_reach;
    case pointer_kind::snes24:
    case pointer_kind::bank16: break;
  }
  if (!query.target.map) return false;
  // `named` is the hit's own value, so a snes24 neighbour must use the same mirror bank as the
  // hit, not merely read a nearby byte.
  std::uint32_t address = value, named = hit.value;
  if (hit.kind == pointer_kind::bank16) {
    const snes::converted printed = snes::snes_address_of(query.target.rom_offset, *query.target.map);
    if (!printed) return false;
    // A bank16 carries no bank, so both values borrow the printed address's; the bank test below
    // then passes for them.
    address |= printed.value & 0xFF0000;
    named |= printed.value & 0xFF0000;
  }
  if ((address >> 16) != (named >> 16)) return false;
  const snes::converted read = snes::rom_offset_of(address, *query.target.map);
  // The map knows nothing of the image's length, hence the check against rom_size. The reach is
  // exclusive: from 0x8400, 0x9000 is near (0xC00 away) and 0x9400 is not (0x1000).
  return read && read.value < rom_size && distance(address & 0xFFFF, named & 0xFFFF) < table_reach;
}

// Lower ranks list first, and list_pointers marks ranks below 2 as likely, so a new rank must keep
// to that split.
int rank_of(const ranked_pointer& place) {
  if (place.hit.kind == pointer_kind::snes24) return 0;
  return place.table_entries ? 1 : 2;
}

}  // namespace

std::string no_such_kind_text(std::string_view word) {
  return vark::quoted(word) + " is no kind of pointer (snes24, bank16, offset24, offset32)";
}

pointer_kinds parse_pointer_kinds(std::string_view list, std::string& error) {
  pointer_kinds kinds = 0;
  // A trailing comma leaves an empty last word, which is refused like an unknown one. A refusal
  // drops the kinds gathered so far; "snes24,bank16" gives bits 0 and 1, that is 3.
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view word = list.substr(0, comma);
    const std::optional<pointer_kind> kind = pointer_kind_from_name(word);
    if (!kind) {
      error = no_such_kind_text(word);
      return 0;
    }
    kinds |= kind_bit(*kind);
    if (comma == std::string_view::npos) return kinds;
    list.remove_prefix(comma + 1);
  }
}

std::size_t table_entries_at(const std::uint8_t* image, std::size_t size, const pointer_hit& hit,
                             const pointer_query& query) {
  const std::size_t stride = pointer_size(hit.kind);
  auto entry_near = [&](std::uint64_t at) {
    return at <= size && stride <= size - at && near_the_block(read_le(image + at, stride), hit, size, query);
  };
  // Starts at 1 for the hit itself, then walks back and forward until a neighbour fails. A bank16
  // hit at 0x104 with near values at 0x100, 0x102 and 0x106 gives 4; one fewer gives 0.
  std::size_t entries = 1;
  // The at >= stride test must come first, so that at - stride cannot go below zero.
  for (std::uint64_t at = hit.at; at >= stride && entry_near(at - stride); at -= stride) ++entries;
  for (std::uint64_t at = hit.at + stride; entry_near(at); at += stride) ++entries;
  return entries >= min_table_entries ? entries : 0;
}

pointer_list list_pointers(const std::uint8_t* image, std::size_t size, const pointer_query& query) {
  pointer_list list;
  for (const pointer_hit& hit : find_pointers(image, size, query.target)) {
    // Filtering comes after the scan, so a bank16 hidden by a snes24 stays hidden even when only
    // bank16 is asked for.
    if (!(query.kinds & kind_bit(hit.kind))) continue;
    if (hit.at < query.within.begin || hit.at + pointer_size(hit.kind) > query.within.end) continue;
    // The table is measured over the whole image, so entries outside `within` still count towards
    // it.
    ranked_pointer place{hit, false, table_entries_at(image, size, hit, query)};
    place.likely = rank_of(place) < 2;
    ++list.counts[static_cast<std::size_t>(hit.kind)];
    list.likely += place.likely;
    list.places.push_back(place);
  }
  // Must be stable: finds arrive by place, and that order has to survive within each rank.
  std::stable_sort(list.places.begin(), list.places.end(),
                   [](const ranked_pointer& a, const ranked_pointer& b) { return rank_of(a) < rank_of(b); });
  return list;
}

std::string pointer_counts_text(const pointer_list& list) {
  const std::size_t total = list.places.size();
  if (total == 0) return "no place";
  std::string text = plural(total, "place") + ": ";
  bool first = true;
  for (pointer_kind kind : {pointer_kind::snes24, pointer_kind::bank16, pointer_kind::offset24,
                            pointer_kind::offset32}) {
    const std::size_t count = list.counts[static_cast<std::size_t>(kind)];
    if (count == 0) continue;
    text += (first ? "" : ", ") + std::to_string(count) + " " + std::string(pointer_kind_name(kind));
    first = false;
  }
  return text;
}

std::string pointer_likely_text(const pointer_list& list) {
  const std::string which = list.likely == list.places.size() ? "all likely"
                            : list.likely ? std::to_string(list.likely) + " likely, listed first"
                                          : "none likely";
  return which + " (snes24, or in a table)";
}

}  // namespace vark::room
