// Builds SNES ROM images with internal headers, for test fixtures and the
// sample image: filler or given bytes, any number of headers, each with a
// checksum computed over the finished image, and an optional copier header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vark_test {

// Where each memory map puts bus address $00:FFC0, the internal header.
constexpr std::size_t lorom_header_at = 0x7FC0;
constexpr std::size_t hirom_header_at = 0xFFC0;
constexpr std::size_t exhirom_header_at = 0x40FFC0;
constexpr std::size_t exlorom_header_at = 0x407FC0;

// Map bytes, slow ROM; add 0x10 for FastROM.
constexpr std::uint8_t lorom_map_byte = 0x20;
constexpr std::uint8_t hirom_map_byte = 0x21;
constexpr std::uint8_t exhirom_map_byte = 0x25;

// How a header's checksum and complement are written.
enum class checksum_kind {
  correct,  // the image's own sum, and its complement
  wrong,    // another value, with its complement
  unpaired, // checksum and complement that do not add up to 0xFFFF
};

struct rom_header {
  std::size_t at = lorom_header_at;
  std::string title = "VARKESTROLIUM TEST";
  std::uint8_t map_byte = lorom_map_byte;
  std::uint8_t rom_type = 0x00;     // ROM only
  std::uint8_t size_byte = 0;       // 0: from the image size
  std::uint8_t sram_byte = 0x00;
  std::uint8_t region = 0x01;       // North America
  std::uint16_t reset_vector = 0x8000;
  checksum_kind checksum = checksum_kind::correct;
};

class rom_builder {
 public:
  // A ROM of `size` bytes of varied filler.
  explicit rom_builder(std::size_t size) : rom_(size) {
    for (std::size_t i = 0; i < size; ++i)
      rom_[i] = static_cast<std::uint8_t>((i * 0x9E3779B1u) >> 13 ^ i >> 8);
  }

  explicit rom_builder(std::vector<std::uint8_t> rom) : rom_(std::move(rom)) {}

  // Writes `bytes` at ROM offset `at`.
  rom_builder& put(std::size_t at, const std::vector<std::uint8_t>& bytes) {
    if (at + bytes.size() > rom_.size()) throw std::invalid_argument("put past the ROM's end");
    std::copy(bytes.begin(), bytes.end(), rom_.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }

  // Adds an internal header; checksums are filled in by rom().
  rom_builder& header(const rom_header& h) {
    if (h.at + 64 > rom_.size()) throw std::invalid_argument("header past the ROM's end");
    headers_.push_back(h);
    return *this;
  }

  // The ROM with every header written.
  std::vector<std::uint8_t> rom() const {
    std::vector<std::uint8_t> rom = rom_;
    for (const rom_header& h : headers_) write_fields(rom, h);
    // A paired checksum and complement always add 0x1FE to the sum, so the
    // sum taken with placeholders is the finished image's.
    for (const rom_header& h : headers_)
      if (h.checksum == checksum_kind::unpaired) write_pair(rom, h.at, 0x1234, 0x1234);
      else write_pair(rom, h.at, 0x0000, 0xFFFF);
    const std::uint16_t sum = checksum_of(rom);
    for (const rom_header& h : headers_) {
      if (h.checksum == checksum_kind::unpaired) continue;
      const std::uint16_t value = h.checksum == checksum_kind::correct ? sum : sum ^ 0x5A5A;
      write_pair(rom, h.at, value, static_cast<std::uint16_t>(~value));
    }
    return rom;
  }

  // The image file: the ROM, after a 512-byte copier header when `copier`.
  std::vector<std::uint8_t> file(bool copier) const {
    std::vector<std::uint8_t> bytes(copier ? 512 : 0, 0);
    const std::vector<std::uint8_t> r = rom();
    bytes.insert(bytes.end(), r.begin(), r.end());
    return bytes;
  }

  // The 16-bit sum of the ROM's bytes, a size that is no power of two
  // counting as the next one with its last part repeated.
  static std::uint16_t checksum_of(const std::vector<std::uint8_t>& rom) {
    if (rom.empty()) return 0;
    std::size_t whole = 1;
    while (whole * 2 <= rom.size()) whole *= 2;
    const std::size_t padded = whole == rom.size() ? whole : 2 * whole;
    const std::size_t rest = rom.size() - whole;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < padded; ++i)
      sum += i < rom.size() ? rom[i] : rom[whole + (i - whole) % rest];
    return static_cast<std::uint16_t>(sum);
  }

 private:
  static std::uint8_t size_byte_for(std::size_t size) {
    std::uint8_t n = 0;
    while ((std::size_t{1024} << n) < size) ++n;
    return n;
  }

  void write_fields(std::vector<std::uint8_t>& rom, const rom_header& h) const {
    std::uint8_t* p = rom.data() + h.at;
    for (std::size_t i = 0; i < 21; ++i)
      p[i] = static_cast<std::uint8_t>(i < h.title.size() ? h.title[i] : ' ');
    p[0x15] = h.map_byte;
    p[0x16] = h.rom_type;
    p[0x17] = h.size_byte != 0 ? h.size_byte : size_byte_for(rom.size());
    p[0x18] = h.sram_byte;
    p[0x19] = h.region;
    p[0x1A] = 0x00;  // developer
    p[0x1B] = 0x00;  // version
    p[0x3C] = static_cast<std::uint8_t>(h.reset_vector);
    p[0x3D] = static_cast<std::uint8_t>(h.reset_vector >> 8);
  }

  static void write_pair(std::vector<std::uint8_t>& rom, std::size_t at, std::uint16_t checksum,
                         std::uint16_t complement) {
    rom[at + 0x1C] = static_cast<std::uint8_t>(complement);
    rom[at + 0x1D] = static_cast<std::uint8_t>(complement >> 8);
    rom[at + 0x1E] = static_cast<std::uint8_t>(checksum);
    rom[at + 0x1F] = static_cast<std::uint8_t>(checksum >> 8);
  }

  std::vector<std::uint8_t> rom_;
  std::vector<rom_header> headers_;
};

}  // namespace vark_test
