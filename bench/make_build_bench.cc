// Makes the image the build benchmark extracts and builds: a 4 MiB LoROM
// image holding 200 packed blocks of text-like bytes (about 6 KiB each, two
// to a bank from bank $01), each named by a snes24 pointer in a table at
// 0x100, and the banks past them free ($FF).
//   make_build_bench IMAGE
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tests/rom_builder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int block_count = 200;

// Sentences of a small vocabulary: packs as game text does.
bytes text_like(std::mt19937& random, std::size_t size) {
  static const char* const words[] = {"the", "door", "key", "is", "locked", "you", "found", "a", "silver",
                                      "flute", "shop", "sells", "swords", "and", "shields", "come", "again",
                                      "thank", "traveller", "dark", "cave", "north", "gold", "coins"};
  std::string text;
  while (text.size() < size) {
    text += words[random() % (sizeof words / sizeof words[0])];
    text += random() % 7 == 0 ? ".\n" : " ";
  }
  return bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_build_bench IMAGE\n", stderr);
    return 2;
  }
  std::mt19937 random(2026);
  vark_test::rom_builder rom(bytes(4u << 20, 0xFF));
  for (int i = 0; i < block_count; ++i) {
    const bytes data = text_like(random, 5800 + random() % 600);
    const vark::compress_result packed = vark::compress(data.data(), data.size());
    if (packed.status != vark::compress_status::ok) return 1;
    const std::size_t at = 0x8000 * static_cast<std::size_t>(1 + i / 2) + 0x4000 * static_cast<std::size_t>(i % 2);
    bytes room(0x4000, 0x00);
    std::copy(packed.block.begin(), packed.block.end(), room.begin());
    rom.put(at, room);
    // snes24: LoROM bank at / 0x8000, address 0x8000 + at % 0x8000.
    const std::size_t address = 0x8000 + at % 0x8000;
    rom.put(0x100 + 3 * static_cast<std::size_t>(i),
            {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
             static_cast<std::uint8_t>(at / 0x8000)});
  }
  vark_test::rom_header header;
  header.title = "VARKESTROLIUM BUILD";
  const bytes image = rom.header(header).rom();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
