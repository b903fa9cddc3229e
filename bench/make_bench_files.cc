// Writes the benchmark's input files into a folder, from fixed seeds:
//   all_literal.bin   block of 58,254 literals, a stream that fills the window
//   short_refs.bin    block of one literal and 21,844 references of length 3
//   pack_*.bin        64 KiB-class data for the compressor: zeros, text,
//                     4bpp tiles, tile maps, random bytes
// Usage: make_bench_files output_folder
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/block_builder.h"
#include "tests/data_gen.h"

namespace {

using vark_test::bytes;

bool save(const std::string& path, const bytes& data) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  const bool ok = out && std::fwrite(data.data(), 1, data.size(), out) == data.size();
  return out && std::fclose(out) == 0 && ok;
}

bytes all_literal_block() {
  return vark_test::literal_block(58254, [](unsigned i) { return i * 7; });
}

bytes short_refs_block() {
  vark_test::block_builder b;
  b.literal('a');
  for (unsigned i = 0; i < 21844; ++i) b.reference(0, 3);
  return b.block();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_bench_files output_folder\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<std::pair<std::string, bytes>> files = {
      {"all_literal.bin", all_literal_block()},
      {"short_refs.bin", short_refs_block()},
      {"pack_zeros.bin", bytes(65535, 0)},
      {"pack_text.bin", vark_test::text_bytes(65535, 1)},
      {"pack_tiles.bin", vark_test::tile_bytes(65535, 2)},
      {"pack_tile_map.bin", vark_test::tile_map_bytes(65535, 3)},
      {"pack_random_58000.bin", vark_test::random_bytes(58000, 4)},
      {"pack_random_65535.bin", vark_test::random_bytes(65535, 5)},
      {"pack_two_letters.bin", vark_test::random_bytes(65535, 6, 2)},
  };
  for (const auto& [name, data] : files) {
    if (!save(folder + "/" + name, data)) {
      std::fprintf(stderr, "make_bench_files: cannot write %s/%s\n", folder.c_str(), name.c_str());
      return 1;
    }
  }
  return 0;
}
