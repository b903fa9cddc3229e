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

void unmap(void* mapped, std::size_t bytes) {
#ifdef VARK_HUGE_PAGES
  munmap(mapped, bytes);
#else
  (void)mapped, (void)bytes;  // nothing is ever mapped here
#endif
}

}  // namespace

work_memory::work_memory(std::size_t bytes, memory_use use) {
  const std::size_t blocks = (bytes + sizeof(aligned_block) - 1) / sizeof(aligned_block) + 1;
  if (use == memory_use::each_call) {
    owned_.reset(new (std::nothrow) aligned_block[blocks]);
    start_ = owned_.get();
    return;
  }
#ifdef VARK_HUGE_PAGES
  if (bytes >= map_from) {
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void* const mapped = mmap(nullptr, rounded + huge_page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
      mapped_ = mapped;
      mapped_bytes_ = rounded + huge_page;
      const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapped);
      start_ = reinterpret_cast<void*>((at + huge_page - 1) / huge_page * huge_page);
#ifdef MADV_HUGEPAGE
      madvise(start_, rounded, MADV_HUGEPAGE);  // advice: its failure changes nothing
#endif
#ifdef MADV_POPULATE_WRITE
      madvise(start_, bytes, MADV_POPULATE_WRITE);  // the same
#endif
      return;
    }
  }
#endif
  owned_.reset(new (std::nothrow) aligned_block[blocks]());
  start_ = owned_.get();
}

work_memory::~work_memory() {
  if (mapped_bytes_ != 0) unmap(mapped_, mapped_bytes_);
}

}  // namespace vark
