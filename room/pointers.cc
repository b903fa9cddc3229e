#include "room/pointers.h"

#include <algorithm>

namespace vark::room {

namespace {

constexpr std::uint32_t offset24_limit = 0x1000000;

std::uint32_t read_le(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

std::vector<std::uint8_t> write_le(std::uint32_t value, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// What find_pointers compares each place with.
struct wanted {
  std::vector<std::uint32_t> snes;   // 24-bit SNES addresses
  std::optional<std::uint32_t> low;  // 16-bit address in the printed bank
  std::uint32_t offset = 0;

  explicit wanted(const pointer_target& target) : offset(target.rom_offset) {
    if (!target.map) return;
    snes = snes_addresses_of(target.rom_offset, *target.map);
    if (!snes.empty()) low = snes.front() & 0xFFFF;
  }
};

// Appends the pointers at image[at], hidden ones left out.
void collect_at(const std::uint8_t* image, std::size_t size, std::uint64_t at, const wanted& w,
                std::vector<pointer_hit>& hits) {
  const std::uint64_t left = size - at;
  const std::uint8_t* p = image + at;
  if (left >= 3) {
    const std::uint32_t value = read_le(p, 3);
    if (std::find(w.snes.begin(), w.snes.end(), value) != w.snes.end())
      hits.push_back({at, pointer_kind::snes24, value});
    else if (w.low && (value & 0xFFFF) == *w.low)
      hits.push_back({at, pointer_kind::bank16, *w.low});
  } else if (left == 2 && w.low && read_le(p, 2) == *w.low) {
    hits.push_back({at, pointer_kind::bank16, *w.low});
  }
  if (left >= 4 && read_le(p, 4) == w.offset)
    hits.push_back({at, pointer_kind::offset32, w.offset});
  else if (left >= 3 && w.offset < offset24_limit && read_le(p, 3) == w.offset)
    hits.push_back({at, pointer_kind::offset24, w.offset});
}

}  // namespace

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
    default: return 3;
  }
}

std::vector<std::uint32_t> snes_addresses_of(std::uint32_t rom_offset, snes::mapping map) {
  std::vector<std::uint32_t> found;
  const snes::converted printed = snes::snes_address_of(rom_offset, map);
  if (!printed) return found;
  found.push_back(printed.value);
  const std::uint32_t low = printed.value & 0xFFFF;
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
  if (at > size || length > size - at) return std::nullopt;
  const std::uint32_t value = read_le(image + at, length);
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

repointed made(std::uint32_t value, pointer_kind kind) {
  repointed r;
  r.value = value;
  r.bytes = write_le(value, pointer_size(kind));
  return r;
}

// How alike two SNES addresses' places are, for choosing a mirror.
int likeness(std::uint32_t a, std::uint32_t b) {
  return 4 * ((a >> 16) == (b >> 16)) + 2 * ((a & 0x800000) == (b & 0x800000)) +
         ((a & 0x8000) == (b & 0x8000));
}

repointed repoint_snes24(std::uint32_t old_value, const std::vector<std::uint32_t>& to) {
  std::uint32_t best = to.front();
  for (std::uint32_t address : to)
    if (likeness(address, old_value) > likeness(best, old_value)) best = address;
  return made(best, pointer_kind::snes24);
}

repointed repoint_bank16(std::uint32_t old_value, const std::vector<std::uint32_t>& from,
                         const std::vector<std::uint32_t>& to) {
  // The banks that read the old byte at this 16-bit address, printed first.
  for (std::uint32_t old_address : from) {
    if ((old_address & 0xFFFF) != old_value) continue;
    for (std::uint32_t address : to)
      if ((address >> 16) == (old_address >> 16)) return made(address & 0xFFFF, pointer_kind::bank16);
  }
  return refuse(repoint_refusal::other_bank);
}

}  // namespace

repointed repoint(const pointer_hit& old, const pointer_target& from, const pointer_target& to) {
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
  if (!from.map) return refuse(repoint_refusal::other_bank);
  return repoint_bank16(old.value, snes_addresses_of(from.rom_offset, *from.map), to_addresses);
}

}  // namespace vark::room
