// Writes the bundled sample image: a 32 KiB LoROM image with a valid
// internal header, holding two blocks, the worked example at 0x200 and a
// larger block at 0x400 that uses references of every kind.
// Usage: make_sample output_file
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/block_builder.h"
#include "tests/rom_builder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// About 5 KiB of text and tile-like data, so the last reference can reach
// the full 4,096 bytes back.
bytes large_block() {
  vark_test::block_builder b;
  b.literals(text("Sample block: literals, then references of every kind. "));
  b.reference(0x19, 3);          // "ref" from "references", shortest short
  b.literals(text("!"));
  b.reference(0x3a, 17);         // longest short: "Sample block: lit"
  b.literal('-');
  b.reference(0, 18);            // shortest long, overlapping: 18 more '-'
  b.literals(text("\n"));
  b.literals({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});
  for (int i = 0; i < 16; ++i) b.reference(15, 273);  // a 16-byte period, longest long
  b.literals(text("End of tiles. "));
  b.reference(0xfff, 40);        // largest displacement: 4,096 bytes back
  b.reference(1, 9);             // overlapping period of two
  b.literals(text("Done."));
  return b.block();
}

void place(bytes& image, std::size_t offset, const bytes& block) {
  if (image.size() < offset + block.size()) image.resize(offset + block.size());
  std::copy(block.begin(), block.end(), image.begin() + offset);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample output_file\n", stderr);
    return 2;
  }
  bytes image(0x8000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37 + 11);
  place(image, 0x200, vark_test::worked_example);
  place(image, 0x400, large_block());
  place(image, 0, {0x80, 0xFE});  // reset lands at $00:8000: a branch to itself
  std::fill(image.begin() + 0x7FE0, image.end(), 0);  // interrupt vectors

  vark_test::rom_header header;
  header.title = "VARKESTROLIUM SAMPLE";
  header.map_byte = vark_test::lorom_map_byte;
  header.reset_vector = 0x8000;
  image = vark_test::rom_builder(image).header(header).rom();

  std::FILE* out = std::fopen(argv[1], "wb");
  const bool ok = out && std::fwrite(image.data(), 1, image.size(), out) == image.size();
  if (!out || std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
