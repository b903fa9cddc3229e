#include "encoder/encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "decoder/decoder.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#endif

namespace vark {
namespace {

// The compressor's working memory, one region.  Starting a program's
// pages costs more than the work done in them on a 64 KiB input, so on
// Linux a large region is a mapping aligned to a transparent huge page and
// asked to use one: one page to fill instead of a hundred (where huge pages
// are off, the kernel fills in the small ones at once).  Anywhere else, or
// when the mapping is refused, the free store.
class work_memory {
 public:
  explicit work_memory(std::size_t bytes) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    if (bytes >= map_from && map(bytes)) return;
#endif
    owned_.reset(new std::uint64_t[(bytes + 7) / 8]);
    start_ = owned_.get();
  }
  ~work_memory() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    if (mapped_bytes_ != 0) munmap(mapped_, mapped_bytes_);
#endif
  }
  work_memory(const work_memory&) = delete;
  work_memory& operator=(const work_memory&) = delete;

  // The region's first byte, aligned to 8 bytes at least.
  void* get() const { return start_; }

 private:
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  static constexpr std::size_t map_from = std::size_t{64} << 10;
  static constexpr std::size_t huge_page = std::size_t{2} << 20;

  bool map(std::size_t bytes) {
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    mapped_bytes_ = rounded + huge_page;
    mapped_ = mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped_ == MAP_FAILED) {
      mapped_bytes_ = 0;
      return false;
    }
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapped_);
    start_ = reinterpret_cast<void*>((at + huge_page - 1) / huge_page * huge_page);
#ifdef MADV_HUGEPAGE
    madvise(start_, rounded, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    madvise(start_, bytes, MADV_POPULATE_WRITE);
#endif
    return true;
  }
  void* mapped_ = nullptr;
  std::size_t mapped_bytes_ = 0;  // of the mapping, 0 for none
#endif
  std::unique_ptr<std::uint64_t[]> owned_;
  void* start_ = nullptr;
};

// True when `block` decodes to exactly data[0, size), decoding into
// scratch[0, scratch_size) when that holds the decoded bytes.
bool decodes_to(const std::vector<std::uint8_t>& block, const std::uint8_t* data, std::size_t size,
                std::uint8_t* scratch, std::size_t scratch_size) {
  if (block.size() < header_size || block.size() - header_size > window_size) return false;
  const std::uint16_t token_count = token_count_of(block.data());
  const std::size_t stream_size = block.size() - header_size;
  const block_walk walk = walk_block(block.data() + header_size, stream_size, token_count);
  if (walk.status != walk_status::ok || walk.stream_size != stream_size ||
      walk.decoded_size != size)
    return false;

  // The walk keeps the decoder inside the stream, and inside the decoded
  // bytes unless a reference reaches before the first one.
  const std::size_t needed = walk.reach_before_start == no_token ? size : out_buffer_size;
  std::vector<std::uint8_t> own;
  if (scratch_size < needed) {
    own.resize(needed);
    scratch = own.data();
  }
  decode_block(token_count, block.data() + header_size, scratch);
  return size == 0 || std::memcmp(scratch, data, size) == 0;
}

}  // namespace

bool decodes_to(const std::vector<std::uint8_t>& block, const std::uint8_t* data,
                std::size_t size) {
  return decodes_to(block, data, size, nullptr, 0);
}

compress_result compress(const std::uint8_t* data, std::size_t size) {
  if (size > max_input_size) return {compress_status::input_too_large, {}, 0};
  // One word a position (and one past the end) holds its match, then its
  // weight in the parse, then the tokens, and last the self-check's bytes:
  // the pages it takes are the compressor's only large ones.
  const std::size_t word_count = size + 1;
  const std::size_t align = match_finder_scratch_align;
  const std::size_t scratch_at = (word_count * sizeof(std::uint32_t) + align - 1) / align * align;
  const work_memory memory(scratch_at + match_finder_scratch_size);
  std::uint32_t* const words = static_cast<std::uint32_t*>(memory.get());
  find_longest_matches(data, size, words, static_cast<std::uint8_t*>(memory.get()) + scratch_at);
  const packed_parse parse = optimal_parse(words, size);
  const std::size_t stream_size = parse.block_size - header_size;
  if (stream_size > window_size) return {compress_status::stream_too_long, {}, stream_size};

  compress_result result{compress_status::ok,
                         emit_block(data, size, words, parse.token_count), stream_size};
  if (result.block.size() != parse.block_size ||
      !decodes_to(result.block, data, size, reinterpret_cast<std::uint8_t*>(words),
                  word_count * sizeof(std::uint32_t)))
    result.status = compress_status::self_check_failed;
  return result;
}

}  // namespace vark
