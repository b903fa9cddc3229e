// The scanner's benchmark:
// 1. quality with the default rules: recall of the planted blocks and false
//    blocks per MiB of each kind of filler, over several generated 4 MiB
//    images and one of 64 MiB, and over images whose filler is real files of
//    this machine (bench/real_data.h) with the same packed blocks planted;
// 2. what each rule removes: the same figures with that rule left out, and
//    for several minimum sizes;
// 3. time and memory: today's scan against the engine as it was
//    (bench/reference_scan.cc) on the same images, least of alternating
//    runs; the plain approach (locate_block and compressor_could_write at
//    every offset) on the first 256 KiB; and, given the program, `scan` on
//    the 64 MiB image as a file against the same scan in-process.
// It prints figures and fails on none of them.
// Recall counts the planted blocks that are not thin; the thin ones, which
// only a scan without evidence rules (scan --all) lists, are counted apart.
// Usage: scan_bench [--program varkestrolium_c] [--work FOLDER] [--print-false] [images_of_4_mib]
//   (default 4 images); --print-false prints each false block on real filler.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
extern char** environ;
#endif

#include "bench/real_data.h"
#include "bench/reference_scan.h"
#include "format/block_walk.h"
#include "encoder/encoder.h"
#include "format/locate.h"
#include "scan/scan.h"
#include "tests/scan_image.h"

namespace {

using vark_test::filler_kind;
using vark_test::filler_kind_count;
using vark_bench::real_kind;
using vark_bench::real_kind_count;
using vark_test::bytes;
using vark_test::scan_image;

constexpr double mib = 1024.0 * 1024.0;
constexpr unsigned max_kinds = filler_kind_count > real_kind_count ? filler_kind_count : real_kind_count;

// The names of the filler kinds of a set of images: generated or real.
struct kind_names {
  std::vector<std::string> names;
  static kind_names generated() {
    kind_names k;
    for (unsigned i = 0; i < filler_kind_count; ++i)
      k.names.push_back(vark_test::filler_name(static_cast<filler_kind>(i)));
    return k;
  }
  static kind_names real() {
    kind_names k;
    for (unsigned i = 0; i < real_kind_count; ++i)
      k.names.push_back(vark_bench::real_kind_name(static_cast<real_kind>(i)));
    return k;
  }
};

struct quality {
  std::size_t planted = 0;        // planted blocks of min_size or more, not thin
  std::size_t found = 0;          // ... that the scan listed
  std::size_t thin = 0;           // thin planted blocks of min_size or more
  std::size_t thin_found = 0;     // ... that the scan listed
  std::size_t false_in[max_kinds] = {};
  std::size_t false_in_blocks = 0;  // false blocks starting inside planted ones
  double filler_bytes[max_kinds] = {};
  double block_bytes = 0;
  std::vector<std::string> missed;  // the first few planted blocks not found

  std::size_t false_total() const {
    std::size_t n = false_in_blocks;
    for (std::size_t k : false_in) n += k;
    return n;
  }
  double filler_total() const {
    double n = 0;
    for (double b : filler_bytes) n += b;
    return n;
  }
  void add(const quality& q) {
    planted += q.planted;
    found += q.found;
    thin += q.thin;
    thin_found += q.thin_found;
    false_in_blocks += q.false_in_blocks;
    block_bytes += q.block_bytes;
    for (unsigned k = 0; k < max_kinds; ++k) {
      false_in[k] += q.false_in[k];
      filler_bytes[k] += q.filler_bytes[k];
    }
    for (const std::string& m : q.missed)
      if (missed.size() < 5) missed.push_back(m);
  }
};

// Set by --print-false: judge prints each false block in filler.
const kind_names* print_false_kinds = nullptr;

// One line on a false block: where, its sizes, its facts and first bytes.
void print_false_block(const scan_image& img, const vark::found_block& b, const std::string& kind) {
  vark::block_examiner examiner;
  vark::found_block again;
  if (!examiner.examine(img.image.data(), img.image.size(), b.offset, again)) return;
  const vark::block_facts& f = examiner.facts();
  std::printf("  false %-8s 0x%08llx tokens %3u packed %4u unpacked %5u one_value %d refs %u copied %u "
              "copies_one %d bytes",
              kind.c_str(), static_cast<unsigned long long>(b.offset), b.token_count, b.packed_size,
              b.unpacked_size, f.one_byte_value, f.references, f.copied, f.copies_one_value);
  for (std::uint32_t i = 0; i < b.packed_size && i < 16; ++i) std::printf(" %02x", img.image[b.offset + i]);
  unsigned char seen[256] = {};
  unsigned distinct = 0;
  for (std::uint32_t i = 0; i < b.unpacked_size; ++i) distinct += seen[examiner.decoded()[i]] == 0, seen[examiner.decoded()[i]] = 1;
  std::printf(" distinct %u decoded", distinct);
  for (std::uint32_t i = 0; i < b.unpacked_size && i < 40; ++i) std::printf(" %02x", examiner.decoded()[i]);
  std::printf("\n");
}

quality judge(const scan_image& img, const std::vector<vark::found_block>& found,
              std::uint32_t min_size) {
  quality q;
  std::map<std::uint64_t, const vark_test::planted_block*> planted;
  std::map<std::uint64_t, bool> thin;
  vark::block_examiner examiner;
  for (const auto& p : img.blocks) {
    planted[p.offset] = &p;
    q.block_bytes += static_cast<double>(p.end - p.offset);
    if (p.unpacked_size < min_size) continue;
    vark::found_block b;
    thin[p.offset] = examiner.examine(img.image.data(), img.image.size(), p.offset, b) &&
                     vark::is_thin_block(b.token_count, examiner.facts(), b.packed_size);
    ++(thin[p.offset] ? q.thin : q.planted);
  }
  for (const auto& f : img.filler)
    q.filler_bytes[static_cast<unsigned>(f.kind)] += static_cast<double>(f.end - f.begin);

  std::map<std::uint64_t, bool> listed;
  for (const vark::found_block& b : found) {
    const auto at = planted.find(b.offset);
    if (at != planted.end() && at->second->end == b.end) {
      listed[b.offset] = true;
      if (at->second->unpacked_size >= min_size) ++(thin[b.offset] ? q.thin_found : q.found);
      continue;
    }
    auto before = planted.upper_bound(b.offset);
    if (before != planted.begin() && std::prev(before)->second->end > b.offset) {
      ++q.false_in_blocks;
      continue;
    }
    const auto span = std::upper_bound(
        img.filler.begin(), img.filler.end(), b.offset,
        [](std::uint64_t at, const vark_test::filler_span& s) { return at < s.begin; });
    ++q.false_in[static_cast<unsigned>(std::prev(span)->kind)];
    if (print_false_kinds)
      print_false_block(img, b, print_false_kinds->names[static_cast<unsigned>(std::prev(span)->kind)]);
  }
  for (const auto& p : img.blocks)
    if (p.unpacked_size >= min_size && !thin[p.offset] && !listed.count(p.offset) && q.missed.size() < 5) {
      char line[128];
      std::snprintf(line, sizeof line, "0x%llx (%u bytes, %llu packed)",
                    static_cast<unsigned long long>(p.offset), p.unpacked_size,
                    static_cast<unsigned long long>(p.end - p.offset));
      q.missed.push_back(line);
    }
  return q;
}

// A table of planted content against the guess for each block listed.
void print_guesses(const scan_image& img, const std::vector<vark::found_block>& found) {
  // Rows are picked by the numeric value of content_kind, so these names must follow its order,
  // and a new kind needs a new row here, in count and in the loop below.
  static const char* const kinds[] = {"text", "tiles", "tile_map", "zeros", "code"};
  // Must exceed the largest content_guess value, which is used as a column index without a check.
  constexpr unsigned guesses = 6;
  std::size_t count[5][guesses] = {};
  std::map<std::uint64_t, vark_test::content_kind> planted;
  for (const auto& p : img.blocks) planted[p.offset] = p.content;
  for (const vark::found_block& b : found) {
    // Matches by offset alone, unlike judge, so a block listed with a different end still counts.
    // Blocks at offsets where nothing was planted are skipped.
    const auto at = planted.find(b.offset);
    if (at != planted.end()) ++count[static_cast<unsigned>(at->second)][static_cast<unsigned>(b.content)];
  }
  std::printf("%-10s", "planted");
  for (unsigned g = 0; g < guesses; ++g) {
    const char* word = vark::content_guess_name(static_cast<vark::content_guess>(g));
    std::printf(" %8s", *word ? word : "(none)");
  }
  std::printf("\n");
  for (unsigned k = 0; k < 5; ++k) {
    std::printf("%-10s", kinds[k]);
    for (unsigned g = 0; g < guesses; ++g) std::printf(" %8zu", count[k][g]);
    std::printf("\n");
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times the scan alone; the caller's judging falls outside the measured span.
vark::scan_result timed_scan(const scan_image& img, const vark::scan_options& options,
                             double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  vark::scan_result r = vark::scan_image(img.image.data(), img.image.size(), options);
  seconds = seconds_since(start);
  return r;
}

void print_quality_header(const kind_names& kinds) {
  std::printf("%-22s %8s %9s", "", "recall", "false/MiB");
  for (const std::string& name : kinds.names) std::printf(" %8s", name.c_str());
  std::printf(" %8s\n", "in_block");
}

void print_quality(const char* name, const quality& q, const kind_names& kinds) {
  std::printf("%-22s %7.2f%% %9.3f", name, q.planted ? 100.0 * q.found / q.planted : 100.0,
              q.false_total() / (q.filler_total() + q.block_bytes) * mib);
  for (unsigned k = 0; k < kinds.names.size(); ++k)
    std::printf(" %8.3f", q.filler_bytes[k] > 0 ? q.false_in[k] / q.filler_bytes[k] * mib : 0.0);
  std::printf(" %8.3f\n", q.block_bytes > 0 ? q.false_in_blocks / q.block_bytes * mib : 0.0);
  for (const std::string& m : q.missed) std::printf("    missed: %s\n", m.c_str());
}

// The recall of the thin planted blocks, left out of `q`'s, in a scan with
// no evidence rule (scan --all) over `images`.
void print_thin_recall(const std::vector<const scan_image*>& images) {
  quality all, with_default;
  vark::scan_options options;
  options.rules = 0;
  for (const scan_image* img : images) {
    double s;
    all.add(judge(*img, timed_scan(*img, options, s).blocks, vark::default_min_size));
    with_default.add(judge(*img, timed_scan(*img, {}, s).blocks, vark::default_min_size));
  }
  std::printf("thin planted blocks (packed in fewer than 32 bytes from fewer than 16 literals), left out\n"
              "of the recall above: %zu of %zu planted; scan --all lists %zu (%.2f%%), the default rules %zu\n",
              all.thin, all.thin + all.planted, all.thin_found, all.thin ? 100.0 * all.thin_found / all.thin : 100.0,
              with_default.thin_found);
}

// Heap bytes in use and their peak, counted by the operator new below.
std::size_t heap_in_use = 0, heap_peak = 0;

// Peak heap use of `work` beyond what was in use before it, in KiB.
template <class F>
std::size_t peak_heap_kib(F work) {
  // Lowering the peak to the present use makes earlier, larger peaks drop out of the measurement.
  const std::size_t before = heap_in_use;
  heap_peak = heap_in_use;
  work();
  return (heap_peak - before) / 1024;
}


// The rule variants of the table of what each rule removes.
struct variant {
  const char* name;
  unsigned rules;
};

// Quality of a scan with `options` over every image of `images`.
quality quality_over(const std::vector<const scan_image*>& images, const vark::scan_options& options) {
  quality q;
  for (const scan_image* img : images) {
    double s;
    q.add(judge(*img, timed_scan(*img, options, s).blocks, options.min_size));
  }
  return q;
}

void print_rules_tables(const std::vector<const scan_image*>& images, const kind_names& kinds) {
  const unsigned all = vark::default_scan_rules;
  const variant variants[] = {
      {"strict walk only", 0},
      {"without spare flags", all & ~vark::evidence_spare_flags_clear},
      {"without wasted tokens", all & ~vark::evidence_no_wasted_tokens},
      {"without enough tokens", all & ~vark::evidence_enough_tokens},
      {"without not inside", all & ~vark::evidence_not_inside},
      {"default rules", all},
      {"default + compresses", all | vark::evidence_compresses},
  };
  print_quality_header(kinds);
  for (const variant& v : variants) {
    vark::scan_options options;
    options.rules = v.rules;
    quality q = quality_over(images, options);
    q.missed.clear();
    print_quality(v.name, q, kinds);
  }
  std::printf("-- minimum size, with the default rules\n");
  for (std::uint32_t min_size : {1u, 8u, 16u, 24u, 32u, 48u, 64u}) {
    vark::scan_options options;
    options.min_size = min_size;
    quality q = quality_over(images, options);
    q.missed.clear();
    char name[32];
    std::snprintf(name, sizeof name, "min size %u", min_size);
    print_quality(name, q, kinds);
  }
}

// The least wall time of `runs` runs of each of two tasks, run alternately.
template <class A, class B>
void least_alternating(int runs, A a, B b, double& least_a, double& least_b) {
  least_a = least_b = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    a();
    least_a = std::min(least_a, seconds_since(start));
    start = std::chrono::steady_clock::now();
    b();
    least_b = std::min(least_b, seconds_since(start));
  }
}

#ifndef _WIN32
// Runs `program scan file` with its output to /dev/null; false when it
// cannot start or does not end with status 0.
bool run_scan_program(const std::string& program, const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string scan = "scan";
  char* args[] = {const_cast<char*>(program.c_str()), scan.data(), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid;
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

bool write_file(const std::string& path, const bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program, work = "/tmp";
  unsigned images = 4;
  bool print_false = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc) program = argv[++i];
    else if (arg == "--work" && i + 1 < argc) work = argv[++i];
    else if (arg == "--print-false") print_false = true;
    else images = static_cast<unsigned>(std::atoi(argv[i]));
  }
  constexpr std::size_t small_size = 4u << 20, large_size = 64u << 20, real_size = 48u << 20;
  constexpr unsigned real_images = 2;
  constexpr std::size_t per_kind = real_images * real_size / real_kind_count + (1u << 20);

  std::fprintf(stderr, "scan_bench: generating %u images of 4 MiB and one of 64 MiB\n", images);
  std::vector<scan_image> smalls;
  for (unsigned i = 0; i < images; ++i) smalls.push_back(vark_test::make_scan_image(small_size, 1 + i));
  const scan_image large = vark_test::make_scan_image(large_size, 1000);

  std::fprintf(stderr, "scan_bench: reading real files and building %u images of %zu MiB\n", real_images,
               real_size >> 20);
  std::vector<vark_bench::real_bytes> sources;
  for (unsigned k = 0; k < real_kind_count; ++k)
    sources.push_back(vark_bench::load_real(static_cast<real_kind>(k), per_kind));
  std::vector<scan_image> reals;
  std::vector<std::size_t> cursor;
  for (unsigned i = 0; i < real_images; ++i)
    reals.push_back(vark_bench::make_real_image(real_size, 2000 + i, sources, cursor));

  const kind_names generated = kind_names::generated(), real = kind_names::real();
  std::printf("== Quality with the default rules (min size %u): recall of planted blocks of\n"
              "   min size or more that are not thin (a thin block is packed in fewer than 32\n"
              "   bytes from fewer than 16 literals; only scan --all lists it); false blocks\n"
              "   per MiB of the image, of each kind of filler, and starting inside planted blocks\n",
              vark::default_min_size);
  std::printf("-- generated filler\n");
  print_quality_header(generated);
  quality all_small;
  for (const scan_image& img : smalls) {
    double s;
    all_small.add(judge(img, timed_scan(img, {}, s).blocks, vark::default_min_size));
  }
  char name[64];
  std::snprintf(name, sizeof name, "%u x 4 MiB", images);
  print_quality(name, all_small, generated);
  double large_seconds = 0;
  const vark::scan_result large_result = timed_scan(large, {}, large_seconds);
  print_quality("64 MiB", judge(large, large_result.blocks, vark::default_min_size), generated);
  std::vector<const scan_image*> generated_images;
  for (const scan_image& img : smalls) generated_images.push_back(&img);
  generated_images.push_back(&large);
  print_thin_recall(generated_images);

  std::printf("-- real files of this machine as filler, the same kind of packed blocks planted\n");
  for (unsigned k = 0; k < real_kind_count; ++k) {
    const vark_bench::real_bytes& r = sources[k];
    std::printf("   %-8s %7.1f MiB from %zu files in %s%s\n", real.names[k].c_str(),
                (r.data.size() - r.stand_in) / mib, r.files, r.from.c_str(),
                r.stand_in ? " (too few: a generated stand-in instead)" : "");
  }
  print_quality_header(real);
  quality all_real;
  if (print_false) print_false_kinds = &real;
  for (const scan_image& img : reals) {
    double s;
    all_real.add(judge(img, timed_scan(img, {}, s).blocks, vark::default_min_size));
  }
  print_false_kinds = nullptr;
  std::snprintf(name, sizeof name, "%u x %zu MiB", real_images, real_size >> 20);
  print_quality(name, all_real, real);
  std::vector<const scan_image*> real_ones;
  for (const scan_image& img : reals) real_ones.push_back(&img);
  print_thin_recall(real_ones);

  std::printf("\n== What each rule removes: the figures with the rule left out\n-- generated (all images)\n");
  print_rules_tables(generated_images, generated);
  std::printf("-- real files\n");
  print_rules_tables(real_ones, real);

  std::printf("\n== Content guesses of the planted blocks listed (64 MiB image)\n");
  print_guesses(large, large_result.blocks);

  std::printf("\n== Steps (64 MiB image, default rules)\n");
  const vark::scan_counts& c = large_result.counts;
  std::printf("offsets %llu, strict walk %llu, min size %llu; dropped: spare flags %llu, wasted "
              "tokens %llu, few tokens %llu, inside %llu; listed %zu\n",
              static_cast<unsigned long long>(c.offsets), static_cast<unsigned long long>(c.strict_walk),
              static_cast<unsigned long long>(c.min_size),
              static_cast<unsigned long long>(c.dropped_spare_flags),
              static_cast<unsigned long long>(c.dropped_wasted_tokens),
              static_cast<unsigned long long>(c.dropped_few_tokens),
              static_cast<unsigned long long>(c.dropped_inside), large_result.blocks.size());

  std::printf("\n== Time (least of alternating runs, wall clock) and memory\n");
  std::printf("%-22s %9s %9s %9s %9s %8s\n", "image", "now_s", "MiB/s", "before_s", "MiB/s", "speed-up");
  struct timed {
    const char* name;
    const scan_image* image;
    int runs;
  };
  const timed timings[] = {{"4 MiB generated", &smalls[0], 7}, {"64 MiB generated", &large, 5},
                           {"48 MiB real filler", &reals[0], 5}};
  std::size_t listed_now = 0, listed_before = 0;
  for (const timed& t : timings) {
    const bytes& image = t.image->image;
    double now = 0, before = 0;
    least_alternating(
        t.runs, [&] { listed_now = vark::scan_image(image.data(), image.size()).blocks.size(); },
        [&] { listed_before = vark_reference::scan_image(image.data(), image.size()).blocks.size(); },
        now, before);
    const double size = image.size() / mib;
    std::printf("%-22s %9.3f %9.1f %9.3f %9.1f %7.2fx   (%zu blocks listed, before %zu)\n", t.name, now,
                size / now, before, size / before, before / now, listed_now, listed_before);
  }
  // The plain approach on the first 256 KiB of the small image.
  const auto start = std::chrono::steady_clock::now();
  std::size_t plain_passed = 0;
  const std::uint8_t* image = smalls[0].image.data();
  constexpr std::size_t plain_bytes = 256 * 1024;
  for (std::size_t at = 0; at < plain_bytes; ++at) {
    const vark::located_block b = vark::locate_block(image, smalls[0].image.size(), at);
    plain_passed += b.valid() && vark::compressor_could_write(b.walk);
  }
  const double plain_mib = seconds_since(start) * mib / plain_bytes;
  double s;
  const std::size_t small_kib = peak_heap_kib([&] { timed_scan(smalls[0], {}, s); });
  const std::size_t large_kib = peak_heap_kib([&] { timed_scan(large, {}, s); });
  // Peak heap: what the scan allocated at its peak, the list of blocks included.
  std::printf("peak heap beyond the image: 4 MiB %zu KiB, 64 MiB %zu KiB; the plain approach "
              "%.3f s per MiB\n", small_kib, large_kib, plain_mib);

  // The slowest kind of image for a scan: blocks that are nearly all
  // literals, whose literal stretches every offset in step with them walks.
  scan_image literal_heavy;
  const bytes noise = vark_test::random_bytes(40000, 77);
  const bytes block = vark::compress(noise.data(), noise.size()).block;
  while (literal_heavy.image.size() + block.size() <= small_size) {
    const std::uint64_t at = literal_heavy.image.size();
    literal_heavy.image.insert(literal_heavy.image.end(), block.begin(), block.end());
    literal_heavy.blocks.push_back({at, literal_heavy.image.size(), 40000, vark_test::content_kind::code});
  }
  literal_heavy.filler.push_back({literal_heavy.image.size(), small_size, filler_kind::zeros});
  literal_heavy.image.resize(small_size, 0);
  double heavy_seconds = 1e9;
  vark::scan_result heavy;
  for (int i = 0; i < 3; ++i) {
    heavy = timed_scan(literal_heavy, {}, s);
    heavy_seconds = std::min(heavy_seconds, s);
  }
  const quality hq = judge(literal_heavy, heavy.blocks, vark::default_min_size);
  std::printf("4 MiB of back-to-back blocks of 40,000 random bytes (nearly all literals): "
              "%.3f s, %zu of %zu found, %zu false\n",
              heavy_seconds, hq.found, hq.planted, hq.false_total());

  std::printf("\n== scan, the program, on the 64 MiB generated image as a file, against the same\n"
              "   scan in-process (least of alternating runs, wall clock; target 1.15x or less)\n");
#ifndef _WIN32
  if (program.empty()) {
    std::printf("not measured: give --program varkestrolium_c\n");
  } else {
    const std::string file = work + "/scan_bench_image.bin";
    if (!write_file(file, large.image) || !run_scan_program(program, file)) {
      std::printf("not measured: cannot write %s or run %s scan on it\n", file.c_str(), program.c_str());
    } else {
      double cli = 0, in_process = 0;
      least_alternating(
          7, [&] { run_scan_program(program, file); },
          [&] { listed_now = vark::scan_image(large.image.data(), large.image.size()).blocks.size(); }, cli,
          in_process);
      std::printf("%-22s %9s %12s %8s\n", "image", "program_s", "in_process_s", "ratio");
      std::printf("%-22s %9.3f %12.3f %7.2fx\n", "64 MiB generated", cli, in_process, cli / in_process);
    }
    std::remove(file.c_str());
  }
#else
  std::printf("not measured on this system\n");
#endif
  return plain_passed == 0 ? 1 : 0;  // keeps the plain loop from being optimised away
}

// Counting every allocation of the program, for peak_heap_kib.  Each block
// carries its size in front.
void* operator new(std::size_t size) {
  // The extra room is one max_align_t, not just a size_t, so the pointer handed out keeps malloc's
  // alignment. If that type takes 32 bytes, a request for 100 allocates 132 and returns p + 32.
  void* p = std::malloc(size + sizeof(std::max_align_t));
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  // Counts the bytes asked for, without the prefix. The default operator new[] calls this
  // function, so arrays are counted too.
  heap_in_use += size;
  heap_peak = std::max(heap_peak, heap_in_use);
  return static_cast<char*>(p) + sizeof(std::max_align_t);
}

// Steps back to the start of the malloc block and reads the size there before freeing it. Only
// pointers from the operator new above may come here.
void operator delete(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - sizeof(std::max_align_t);
  heap_in_use -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

// The size argument is not needed, since the prefix holds it.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
