// The library in-process, through its C API, against liblz4 on the same
// data in the same process: vark_compress against LZ4_compress_HC level 12
// and vark_decode against LZ4_decompress_safe, on 4, 16 and 64 KiB (65,535
// bytes) of each kind of real data found on this machine (a generated
// stand-in when a source is absent); the cost of one call on 16 bytes; and
// decoding speed by output size.
//
// Each figure is the least time of `samples` samples, the two sides
// alternating sample by sample so that a busy moment of the machine hits
// both alike; a sample repeats the call enough times to last about 0.2 ms.
// Ratios are ours over liblz4's (1.0 or less: as fast or faster).  Prints
// figures and fails only when a block does not decode back to its input.
//
//   inprocess_bench [samples]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/inprocess_inputs.h"
#include "varkestrolium.h"

#ifdef VARK_HAVE_LZ4
#include <lz4.h>
#include <lz4hc.h>
#endif

namespace {

using namespace vark_bench;

// ---- Timing ---------------------------------------------------------------

using clock_type = std::chrono::steady_clock;

// Keeps results alive so that no call is optimised away.
volatile std::size_t sink;

double seconds_of(const std::function<void()>& work, unsigned repeat) {
  const auto start = clock_type::now();
  for (unsigned i = 0; i < repeat; ++i) work();
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Calls of `work` to fill a sample of about 0.2 ms.
unsigned repeat_for(const std::function<void()>& work) {
  const double once = std::max(seconds_of(work, 1), 1e-8);
  return static_cast<unsigned>(std::clamp(2e-4 / once, 1.0, 1e5));
}

// The least seconds per call of `a` and of `b` (b empty: a alone),
// alternating, `samples` samples each.
std::pair<double, double> least_alternating(const std::function<void()>& a,
                                            const std::function<void()>& b, unsigned samples) {
  const unsigned repeat_a = repeat_for(a), repeat_b = b ? repeat_for(b) : 0;
  double least_a = 1e9, least_b = 1e9;
  for (unsigned s = 0; s < samples; ++s) {
    least_a = std::min(least_a, seconds_of(a, repeat_a) / repeat_a);
    if (b) least_b = std::min(least_b, seconds_of(b, repeat_b) / repeat_b);
  }
  return {least_a, b ? least_b : 0};
}

// ---- The two libraries ----------------------------------------------------

struct packed {
  bytes block;
  vark_status status = VARK_OK;
  bool ok() const { return status == VARK_OK; }
};

packed vark_pack(const std::uint8_t* data, std::size_t size) {
  packed result;
  result.block.resize(vark_compress_bound(size));
  std::size_t block_size = 0;
  result.status = vark_compress(data, size, result.block.data(), result.block.size(), &block_size);
  result.block.resize(block_size);
  return result;
}

std::size_t vark_unpack(const bytes& block, std::uint8_t* out) {
  std::size_t decoded = 0;
  if (vark_decode(block.data(), block.size(), 0, out, full_size, &decoded, nullptr) != VARK_OK)
    return SIZE_MAX;
  return decoded;
}

#ifdef VARK_HAVE_LZ4
constexpr bool have_lz4 = true;

bytes lz4_pack(const std::uint8_t* data, std::size_t size) {
  bytes block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
  const int got = LZ4_compress_HC(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(block.data()),
                                  static_cast<int>(size), static_cast<int>(block.size()), 12);
  block.resize(static_cast<std::size_t>(std::max(got, 0)));
  return block;
}

int lz4_unpack(const bytes& block, std::uint8_t* out, std::size_t capacity) {
  return LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out),
                             static_cast<int>(block.size()), static_cast<int>(capacity));
}
#else
constexpr bool have_lz4 = false;
bytes lz4_pack(const std::uint8_t*, std::size_t) { return {}; }
int lz4_unpack(const bytes&, std::uint8_t*, std::size_t) { return 0; }
#endif

// ---- Tables ---------------------------------------------------------------

std::string ratio_text(double ours, double theirs) {
  if (!have_lz4 || theirs <= 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", ours / theirs);
  return text;
}

std::string figure(double value, const char* format) {
  if (!have_lz4) return "-";
  char text[24];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

double mb_per_s(std::size_t size, double seconds) { return static_cast<double>(size) / seconds / 1e6; }

// Both libraries' blocks of each piece of `size` bytes of `k`.
struct block_set {
  std::vector<bytes> ours, theirs;
  vark_status status = VARK_OK;  // of the first of ours that failed
  bool decodes_back = true;
};

block_set pack_pieces(const kind& k, std::size_t size) {
  block_set set;
  bytes out(full_size);
  for (std::size_t i = 0; i < k.pieces(size); ++i) {
    const packed ours = vark_pack(k.piece(i, size), size);
    if (!ours.ok()) {
      set.status = ours.status;
      return set;
    }
    if (vark_unpack(ours.block, out.data()) != size || std::memcmp(out.data(), k.piece(i, size), size) != 0)
      set.decodes_back = false;
    set.ours.push_back(ours.block);
    set.theirs.push_back(lz4_pack(k.piece(i, size), size));
  }
  return set;
}

// Packs every piece of `size` bytes in turn with both libraries, and
// unpacks their blocks in turn (different inputs, as callers give: a branch
// predictor learns one input packed again and again, which halved our time
// and took a quarter off liblz4's).  Every size takes all of the kind's
// bytes, so that what the predictor can learn of them is alike at every
// size: with the slices' starts alone, 4 KiB was 16 KiB of data to learn
// where 64 KiB was 256.  False when one of our blocks does not decode back
// to its input.
bool compare(const kind& k, std::size_t size, unsigned samples) {
  const block_set set = pack_pieces(k, size);
  if (set.status == VARK_ERROR_STREAM_TOO_LONG) {
    std::printf("%-15s %6zu  (no block: its stream would take over 65,536 bytes)\n", k.name.c_str(), size);
    return true;
  }
  if (set.status != VARK_OK || !set.decodes_back) {
    std::printf("%-15s %6zu  our block does not decode back to the input\n", k.name.c_str(), size);
    return false;
  }
  bytes out(full_size);
  const std::size_t n = set.ours.size();
  const std::function<void()> lz4_pack_call = [&] {
    for (std::size_t i = 0; i < n; ++i) sink = lz4_pack(k.piece(i, size), size).size();
  };
  const std::function<void()> lz4_unpack_call = [&] {
    for (const bytes& block : set.theirs)
      sink = static_cast<std::size_t>(lz4_unpack(block, out.data(), out.size()));
  };
  auto pack = least_alternating(
      [&] {
        for (std::size_t i = 0; i < n; ++i) sink = vark_pack(k.piece(i, size), size).block.size();
      },
      have_lz4 ? lz4_pack_call : nullptr, samples);
  pack.first /= static_cast<double>(n);
  pack.second /= static_cast<double>(n);
  auto unpack = least_alternating(
      [&] {
        for (const bytes& block : set.ours) sink = vark_unpack(block, out.data());
      },
      have_lz4 ? lz4_unpack_call : nullptr, samples);
  unpack.first /= static_cast<double>(n);
  unpack.second /= static_cast<double>(n);
  std::printf("%-15s %6zu %7zu %7s %9.1f %9s %6s %8.2f %8s %6s %8.0f\n", k.name.c_str(), size,
              set.ours[0].size(), have_lz4 ? std::to_string(set.theirs[0].size()).c_str() : "-",
              pack.first * 1e6, figure(pack.second * 1e6, "%.1f").c_str(),
              ratio_text(pack.first, pack.second).c_str(), unpack.first * 1e6,
              figure(unpack.second * 1e6, "%.2f").c_str(), ratio_text(unpack.first, unpack.second).c_str(),
              mb_per_s(size, unpack.first));
  return true;
}

void per_call_cost(const kind& k, unsigned samples) {
  const std::uint8_t* data = k.slice(0);
  const std::size_t size = 16;
  const packed ours = vark_pack(data, size);
  const bytes theirs = lz4_pack(data, size);
  bytes out(full_size);
  const std::function<void()> lz4_pack_call = [&] { sink = lz4_pack(data, size).size(); };
  const std::function<void()> lz4_unpack_call = [&] {
    sink = static_cast<std::size_t>(lz4_unpack(theirs, out.data(), out.size()));
  };
  const auto pack = least_alternating([&] { sink = vark_pack(data, size).block.size(); },
                                      have_lz4 ? lz4_pack_call : nullptr, samples);
  const auto unpack = least_alternating([&] { sink = vark_unpack(ours.block, out.data()); },
                                        have_lz4 ? lz4_unpack_call : nullptr, samples);
  std::printf("%-10s %10.2f %10s %6s %10.3f %10s %6s\n", "16 bytes", pack.first * 1e6,
              figure(pack.second * 1e6, "%.2f").c_str(), ratio_text(pack.first, pack.second).c_str(),
              unpack.first * 1e6, figure(unpack.second * 1e6, "%.3f").c_str(),
              ratio_text(unpack.first, unpack.second).c_str());
}

// Our decoding speed in MB/s of output for each output size, the blocks of
// every piece of that size in turn; false when a block does not decode back.
bool speed_by_size(const kind& k, const std::vector<std::size_t>& sizes, unsigned samples) {
  std::printf("%-15s %6zu", k.name.c_str(), k.slices());
  bytes out(full_size);
  for (std::size_t size : sizes) {
    const block_set set = pack_pieces(k, size);
    if (set.status == VARK_ERROR_STREAM_TOO_LONG) {
      std::printf(" %7s", "-");
      continue;
    }
    if (set.status != VARK_OK || !set.decodes_back) {
      std::printf("  our block of %zu bytes does not decode back\n", size);
      return false;
    }
    const auto unpack = least_alternating(
        [&] {
          for (const bytes& block : set.ours) sink = vark_unpack(block, out.data());
        },
        nullptr, samples);
    std::printf(" %7.0f", mb_per_s(size * set.ours.size(), unpack.first));
  }
  std::printf("\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned samples = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 15;
  const std::vector<kind> kinds = gather_kinds();
  std::printf("== in-process inputs: up to %zu slices of 65,535 bytes of each kind; each size\n"
              "   cuts them into pieces, and packing and decoding take every piece in turn\n",
              max_slices);
  for (const kind& k : kinds)
    std::printf("%-15s %zu  %s\n", k.name.c_str(), k.slices(), k.source.c_str());
  if (!have_lz4)
    std::printf("\n(liblz4 was not found when this was built: no lz4 columns; apt-get install liblz4-dev)\n");

  bool ok = true;
  std::printf("\n== in-process: vark_compress against LZ4_compress_HC level 12, vark_decode against\n"
              "   LZ4_decompress_safe (least us per call of %u alternating samples; ratio ours / lz4)\n",
              samples);
  std::printf("%-15s %6s %7s %7s %9s %9s %6s %8s %8s %6s %8s\n", "kind", "bytes", "block", "lz4hc",
              "pack_us", "lz4hc_us", "ratio", "dec_us", "lz4d_us", "ratio", "dec_MB/s");
  for (const kind& k : kinds)
    for (std::size_t size : {std::size_t{4096}, std::size_t{16384}, full_size})
      ok = compare(k, size, samples) && ok;

  std::printf("\n== the cost of one call on 16 bytes (of the licences), least us\n");
  std::printf("%-10s %10s %10s %6s %10s %10s %6s\n", "input", "pack_us", "lz4hc_us", "ratio",
              "dec_us", "lz4d_us", "ratio");
  per_call_cost(kinds[2], samples);

  const std::vector<std::size_t> sizes = {4096, 8192, 16384, 32768, 49152, full_size};
  std::printf("\n== vark_decode MB/s of output by output size (every piece of each kind in turn)\n");
  std::printf("%-15s %6s %7s %7s %7s %7s %7s %7s\n", "kind", "slices", "4K", "8K", "16K", "32K", "48K", "64K");
  for (const kind& k : kinds) ok = speed_by_size(k, sizes, samples) && ok;
  return ok ? 0 : 1;
}
