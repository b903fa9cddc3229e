// Writes the two blocks whose traces are the largest the format allows:
//   all_literal.bin  58,254 literals, a stream that fills the 65,536-byte window
//   short_refs.bin   one literal and 21,844 references of length 3
// Usage: make_blocks output_folder
#include <cstdio>
#include <string>
#include <vector>

#include "tests/block_builder.h"

namespace {

bool save(const std::string& path, const std::vector<std::uint8_t>& block) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  const bool ok = out && std::fwrite(block.data(), 1, block.size(), out) == block.size();
  return out && std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_blocks output_folder\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];

  vark_test::block_builder all_literal;
  for (unsigned i = 0; i < 58254; ++i) all_literal.literal(static_cast<std::uint8_t>(i * 7));

  vark_test::block_builder short_refs;
  short_refs.literal('a');
  for (unsigned i = 0; i < 21844; ++i) short_refs.reference(0, 3);

  if (!save(folder + "/all_literal.bin", all_literal.block()) ||
      !save(folder + "/short_refs.bin", short_refs.block())) {
    std::fprintf(stderr, "make_blocks: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
