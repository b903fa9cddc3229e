// The native side of the page's benchmark (bench/run_web, web/test/speed.js):
// writes the in-process benchmark's inputs and this build's blocks of them
// to a folder, for the page to load, then times the library's C API on them
// at each request on standard input, so that the two sides alternate sample
// by sample in one run.
//
//   web_native FOLDER
//
// Writes FOLDER/K_S.bin (input S of kind K, 65,535 bytes) and FOLDER/K_S_N.blk
// (vark_compress's block of its first N bytes, N = 4,096 and 65,535), and
// prints one JSON line: the kinds, their sources and slices, and the sizes
// whose blocks exist.  Then answers each request line with one line:
//   pack K N R     seconds of R rounds of vark_compress on N bytes of each slice in turn
//   decode K N R   seconds of R rounds of vark_decode of every slice's block
// A request it cannot read ends it with status 1.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/inprocess_inputs.h"
#include "cli/json.h"
#include "varkestrolium.h"

namespace {

using namespace vark_bench;

const std::size_t sizes[] = {4096, full_size};

// Keeps results alive so that no call is optimised away.
volatile std::size_t sink;

bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

// A kind's blocks of the first `size` bytes of each slice; empty when the
// library refuses one (a stream over the window) or one does not decode back.
struct block_set {
  std::size_t size = 0;
  std::vector<bytes> blocks;
  std::string problem;  // why there are none
};

// Why `block` is not a block that decodes back to data[0, size), or "".
std::string decode_problem(const bytes& block, const std::uint8_t* data, std::size_t size) {
  bytes out(full_size);
  std::size_t decoded = 0;
  if (vark_decode(block.data(), block.size(), 0, out.data(), out.size(), &decoded, nullptr) != VARK_OK ||
      decoded != size || std::memcmp(out.data(), data, size) != 0)
    return "the block does not decode back to its input";
  return "";
}

block_set pack_slices(const kind& k, std::size_t size) {
  block_set set;
  set.size = size;
  for (std::size_t i = 0; i < k.slices() && set.problem.empty(); ++i) {
    bytes block(vark_compress_bound(size));
    std::size_t block_size = 0;
    const vark_status status = vark_compress(k.slice(i), size, block.data(), block.size(), &block_size);
    block.resize(block_size);
    set.problem = status != VARK_OK ? vark_status_message(status) : decode_problem(block, k.slice(i), size);
    set.blocks.push_back(std::move(block));
  }
  if (!set.problem.empty()) set.blocks.clear();
  return set;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_pack(const kind& k, std::size_t size, unsigned repeat) {
  bytes block(vark_compress_bound(size));
  const auto start = std::chrono::steady_clock::now();
  for (unsigned r = 0; r < repeat; ++r)
    for (std::size_t i = 0; i < k.slices(); ++i) {
      std::size_t block_size = 0;
      vark_compress(k.slice(i), size, block.data(), block.size(), &block_size);
      sink = block_size;
    }
  return seconds_since(start);
}

// One untimed pass first, as on the page: the two sides share a CPU, and
// the caches hold what the other side ran, which a call of a few us would
// otherwise pay for in its sample.
double time_decode(const block_set& set, unsigned repeat) {
  bytes out(full_size);
  const auto decode_all = [&] {
    for (const bytes& block : set.blocks) {
      std::size_t decoded = 0;
      vark_decode(block.data(), block.size(), 0, out.data(), out.size(), &decoded, nullptr);
      sink = decoded;
    }
  };
  decode_all();
  const auto start = std::chrono::steady_clock::now();
  for (unsigned r = 0; r < repeat; ++r) decode_all();
  return seconds_since(start);
}

// The kinds as one JSON line: name, source, slice count, and for each
// size the problem that left it without blocks ("" when they exist).
std::string inventory(const std::vector<kind>& kinds, const std::vector<std::vector<block_set>>& sets) {
  std::vector<std::string> items;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    std::vector<std::string> blocks;
    for (const block_set& set : sets[k])
      blocks.push_back(cli::json_object().add("size", std::uint64_t{set.size}).add("problem", set.problem).text());
    items.push_back(cli::json_object()
                        .add("name", kinds[k].name)
                        .add("source", kinds[k].source)
                        .add("slices", std::uint64_t{kinds[k].slices()})
                        .add_raw("blocks", cli::json_array(blocks))
                        .text());
  }
  return cli::json_array(items);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_native FOLDER\n");
    return 1;
  }
  const std::string folder = argv[1];
  const std::vector<kind> kinds = gather_kinds();
  std::vector<std::vector<block_set>> sets(kinds.size());
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    for (std::size_t i = 0; i < kinds[k].slices(); ++i)
      if (!write_file(folder + "/" + std::to_string(k) + "_" + std::to_string(i) + ".bin", kinds[k].slice(i),
                      full_size)) {
        std::fprintf(stderr, "web_native: cannot write into %s\n", folder.c_str());
        return 1;
      }
    for (std::size_t size : sizes) {
      sets[k].push_back(pack_slices(kinds[k], size));
      const std::vector<bytes>& blocks = sets[k].back().blocks;
      for (std::size_t i = 0; i < blocks.size(); ++i)
        write_file(folder + "/" + std::to_string(k) + "_" + std::to_string(i) + "_" + std::to_string(size) + ".blk",
                   blocks[i].data(), blocks[i].size());
    }
  }
  std::printf("%s\n", inventory(kinds, sets).c_str());
  std::fflush(stdout);

  char line[128], what[16];
  while (std::fgets(line, sizeof line, stdin)) {
    std::size_t k = 0, size = 0;
    unsigned repeat = 0;
    if (std::sscanf(line, "%15s %zu %zu %u", what, &k, &size, &repeat) != 4 || k >= kinds.size() || repeat == 0)
      return 1;
    const block_set* set = nullptr;
    for (const block_set& s : sets[k])
      if (s.size == size && !s.blocks.empty()) set = &s;
    if (!set) return 1;
    const std::string op = what;
    if (op != "pack" && op != "decode") return 1;
    const double seconds = op == "pack" ? time_pack(kinds[k], size, repeat) : time_decode(*set, repeat);
    std::printf("%.9f\n", seconds);
    std::fflush(stdout);
  }
  return 0;
}
