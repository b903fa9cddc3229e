// Fuzz target: memory map detection from internal headers, on any image.
//
// Input: a byte choosing the image, then bytes.  Bit 3 clear: the image is
// the bytes.  Set: bits 0-1 make it 4 MiB (1), 4 MiB and 64 KiB (2) or
// 4 MiB and 40 KiB (3) of zeros with the bytes at 0 and again at 0x400000,
// so that every candidate can lie inside and a size that is no power of
// two repeats its last part, evenly or not (the bytes alone when 0; the
// large images are slow, so most inputs are not).  Bit 2: a 512-byte copier header first.  Every candidate scores as
// documented, the winner is the first of the highest, the checksum is the
// ROM's own sum with its last part repeated, and once written at the
// winner it is the one the ROM checks against.
#include <algorithm>
#include <vector>

#include "fuzz/require.h"
#include "room/checksum.h"
#include "snes/header.h"
#include "snes/mapping.h"

namespace snes = vark::snes;

namespace {

using bytes = std::vector<std::uint8_t>;

bytes image_of(std::uint8_t choice, const std::uint8_t* data, std::size_t size) {
  static constexpr std::size_t mib = 1 << 20;
  static constexpr std::size_t sizes[] = {0, 4 * mib, 4 * mib + 0x10000, 4 * mib + 0xA000};
  const std::size_t copier = choice & 4 ? snes::copier_header_size : 0;
  bytes image(copier, 0x55);
  if ((choice & 8) == 0 || (choice & 3) == 0) {
    image.insert(image.end(), data, data + size);
    return image;
  }
  image.resize(copier + sizes[choice & 3], 0);
  std::copy(data, data + std::min(size, 4 * mib), image.begin() + static_cast<std::ptrdiff_t>(copier));
  std::copy(data, data + std::min(size, sizes[choice & 3] - 4 * mib),
            image.begin() + static_cast<std::ptrdiff_t>(copier + 4 * mib));
  return image;
}

// The sum of the largest power of two of bytes that fits, then of the rest
// repeated until it fills as many again.
std::uint16_t mirrored_sum(const std::uint8_t* rom, std::size_t size) {
  if (size == 0) return 0;
  std::size_t whole = 1;
  while (whole * 2 <= size) whole *= 2;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < whole; ++i) sum += rom[i];
  const std::size_t rest = size - whole;
  for (std::size_t filled = 0; rest > 0 && filled < whole; filled += rest)
    for (std::size_t i = 0; i < rest && filled + i < whole; ++i) sum += rom[whole + i];
  return static_cast<std::uint16_t>(sum);
}

void check_candidate(const snes::header_candidate& c, const std::uint8_t* rom, std::size_t size,
                     std::uint16_t checksum) {
  REQUIRE(c.inside == (c.offset + snes::internal_header_size <= size));
  if (!c.inside) {
    REQUIRE(c.score == 0 && !c.pair_ok && !c.checksum_ok && c.fields.title.empty());
    return;
  }
  const snes::internal_header& f = c.fields;
  const std::uint8_t* h = rom + c.offset;
  REQUIRE(f.title.size() <= 21 && (f.title.empty() || f.title.back() != ' '));
  for (std::size_t i = 0; i < f.title.size(); ++i)
    REQUIRE(f.title[i] == (h[i] >= 0x20 && h[i] < 0x7F ? static_cast<char>(h[i]) : '?'));
  REQUIRE(f.map_byte == h[0x15] && f.size_byte == h[0x17] && f.region == h[0x19]);
  REQUIRE(f.complement == (h[0x1C] | h[0x1D] << 8) && f.checksum == (h[0x1E] | h[0x1F] << 8));
  REQUIRE(f.reset_vector == (h[0x3C] | h[0x3D] << 8));
  REQUIRE(c.pair_ok == (f.checksum + f.complement == 0xFFFF));
  REQUIRE(c.checksum_ok == (f.checksum == checksum));
  REQUIRE(c.reset_ok == (f.reset_vector >= 0x8000));
  const int expected = c.pair_ok ? 8 + 4 * c.checksum_ok + 4 * c.map_agrees + 2 * c.reset_ok +
                                       c.size_ok + c.region_ok
                                 : 0;
  REQUIRE(c.score == expected && c.score <= snes::max_header_score);
}

void check_detection(const std::uint8_t* rom, std::size_t size) {
  const std::uint16_t checksum = snes::rom_checksum(rom, size);
  REQUIRE(checksum == mirrored_sum(rom, size));
  const snes::detection d = snes::detect_mapping(rom, size);
  REQUIRE(d.candidates.size() == 4);
  const snes::mapping low = size > 0x400000 ? snes::mapping::exlorom : snes::mapping::lorom;
  const snes::mapping maps[] = {low, snes::mapping::hirom, snes::mapping::exhirom, snes::mapping::exlorom};
  const std::uint32_t offsets[] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0};
  int highest = 0, first = -1;
  for (std::size_t i = 0; i < 4; ++i) {
    const snes::header_candidate& c = d.candidates[i];
    REQUIRE(c.map == maps[i] && c.offset == offsets[i]);
    check_candidate(c, rom, size, checksum);
    if (c.score > highest) highest = c.score, first = static_cast<int>(i);
  }
  REQUIRE(d.best == first && d.score() == highest && d.map().has_value() == (first >= 0));

  const vark::room::checksum_check check = vark::room::check_checksum(rom, size);
  if (first < 0) {
    REQUIRE(check.state == vark::room::checksum_state::no_header);
    return;
  }
  const snes::header_candidate& best = d.candidates[static_cast<std::size_t>(first)];
  REQUIRE(check.header_at == best.offset && check.recorded == best.fields.checksum);
  REQUIRE(check.computed == checksum);
  REQUIRE((check.state == vark::room::checksum_state::valid) == best.checksum_ok);

  // Written again, the checksum is the ROM's and the same header wins.
  bytes fixed(rom, rom + size);
  const std::uint16_t written = vark::room::write_checksum(fixed.data(), size, best.offset);
  REQUIRE(written == checksum);
  const vark::room::checksum_check after = vark::room::check_checksum(fixed.data(), size);
  REQUIRE(after.state == vark::room::checksum_state::valid && after.header_at == best.offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bytes image = image_of(data[0], data + 1, size - 1);
  const std::uint32_t copier = snes::copier_size_of(image.size(), snes::copier_choice::detect);
  REQUIRE(copier == (image.size() >= 512 && image.size() % 1024 == 512 ? 512u : 0u));
  REQUIRE(snes::copier_size_of(image.size(), snes::copier_choice::absent) == 0);
  check_detection(image.data() + copier, image.size() - copier);
  return 0;
}
