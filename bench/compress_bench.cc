// Compresses each file named on the command line and prints its size, the
// smallest block, the block a greedy longest-match parse gives, and the
// best in-process time of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "encoder/encoder.h"
#include "tests/greedy_parse.h"

int main(int argc, char** argv) {
  std::printf("%-24s %8s %8s %8s %9s\n", "input", "bytes", "block", "greedy", "pack_ms");
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    double best_ms = 1e9;
    vark::compress_result result{};
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      result = vark::compress(data.data(), data.size());
      const auto end = std::chrono::steady_clock::now();
      best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(end - start).count());
    }
    const std::size_t greedy =
        vark_test::greedy_parse(vark::find_longest_matches(data.data(), data.size())).block_size;
    const char* name = std::strrchr(argv[i], '/') ? std::strrchr(argv[i], '/') + 1 : argv[i];
    if (result.status == vark::compress_status::ok)
      std::printf("%-24s %8zu %8zu %8zu %9.1f\n", name, data.size(), result.block.size(), greedy,
                  best_ms);
    else
      std::printf("%-24s %8zu %8s %8zu %9.1f  (stream of %zu bytes: too long)\n", name,
                  data.size(), "-", greedy, best_ms, result.stream_size);
  }
  return 0;
}
