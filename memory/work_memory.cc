/*
 * Hands out one piece of 64-byte-aligned memory, from an anonymous mapping or from the free store.
 * The constructor tries the mapping for large once-per-run pieces and falls through to the array
 * when it is refused. mapped_bytes_ stays 0 on the array path, so the destructor unmaps nothing
 * and owned_ frees the blocks.
 */
#include "memory/work_memory.h"

#include <new>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#define VARK_HUGE_PAGES 1
#endif

namespace vark {
namespace {

#ifdef VARK_HUGE_PAGES
constexpr std::size_t map_from = std::size_t{64} << 10;
constexpr std::size_t huge_page = std::size_t{2} << 20;
#endif

}  // namespace

huge_page_mapping map_huge_pages(std::size_t bytes) {
  huge_page_mapping region;
#ifdef VARK_HUGE_PAGES
  // Rounds up to whole huge pages, 3 MiB to 4 MiB; the extra page mapped below leaves room to move
  // the start up to a boundary.
  const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
  void* const mapped = mmap(nullptr, rounded + huge_page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return region;
  region.base = mapped;
  region.mapped = rounded + huge_page;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapped);
  region.start = reinterpret_cast<void*>((at + huge_page - 1) / huge_page * huge_page);
#ifdef MADV_HUGEPAGE
  madvise(region.start, rounded, MADV_HUGEPAGE);  // advice: its failure changes nothing
#endif
#ifdef MADV_POPULATE_WRITE
  madvise(region.start, bytes, MADV_POPULATE_WRITE);  // the same
#endif
#else
  (void)bytes;
#endif
  return region;
}

void unmap_huge_pages(void* base, std::size_t mapped) {
#ifdef VARK_HUGE_PAGES
  if (mapped != 0) munmap(base, mapped);
#else
  (void)base, (void)mapped;  // nothing is ever mapped here
#endif
}

work_memory::work_memory(std::size_t bytes, memory_use use) {
  // One block more than needed, so 0 bytes still gets a block and 100 bytes get three.
  const std::size_t blocks = (bytes + sizeof(aligned_block) - 1) / sizeof(aligned_block) + 1;
  if (use == memory_use::each_call) {
    owned_.reset(new (std::nothrow) aligned_block[blocks]);
    start_ = owned_.get();
    return;
  }
#ifdef VARK_HUGE_PAGES
  if (bytes >= map_from) {
    const huge_page_mapping region = map_huge_pages(bytes);
    if (region.start) {
      start_ = region.start;
      mapped_ = region.base;
      mapped_bytes_ = region.mapped;
      return;
    }
  }
#endif
  // The trailing () zeroes the blocks, matching a fresh mapping; the each_call branch omits it.
  owned_.reset(new (std::nothrow) aligned_block[blocks]());
  start_ = owned_.get();
}

work_memory::~work_memory() {
  unmap_huge_pages(mapped_, mapped_bytes_);
}

}  // namespace vark
