// Working memory that is cheap to start using.
//
// A short run spends much of its time having the system fill in the pages
// it touches for the first time, one fault each.  On Linux a region of
// 64 KiB or more is a mapping aligned to a transparent huge page and asked
// to use one, and filled in at once: one page for the system to provide
// instead of dozens (where huge pages are off, the small ones still come in
// one call).  Anywhere else, or when the mapping is refused, the free store.
// A call made many times in one process takes the free store instead: the
// mapping, its huge page and its unmapping would cost it more than the
// faults it saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vark {

// What the memory is for.
enum class memory_use {
  // The one large piece a short program needs: all zero, and from 64 KiB a
  // mapping with a huge page, filled in at once.
  once_per_run,
  // One of many calls' pieces: from the free store, which has it ready
  // after the first call; not initialised.
  each_call,
};

// A mapping of at least `bytes` bytes that starts on a huge page, asked to
// use them and filled in at once, on Linux; elsewhere, or when the system
// refuses it, none (start null).  Its contents are zero.
struct huge_page_mapping {
  void* start = nullptr;  // the region's first byte
  void* base = nullptr;   // of the whole mapping, for unmap_huge_pages
  std::size_t mapped = 0;  // bytes of the whole mapping, 0 for none
};
huge_page_mapping map_huge_pages(std::size_t bytes);

// Gives back the mapping that map_huge_pages made of `mapped` bytes at
// `base`; nothing when `mapped` is 0.
void unmap_huge_pages(void* base, std::size_t mapped);

class work_memory {
 public:
  // `bytes` bytes aligned to 64, as `use` says; get() is null when no
  // memory could be had.
  explicit work_memory(std::size_t bytes, memory_use use = memory_use::once_per_run);
  ~work_memory();
  work_memory(const work_memory&) = delete;
  work_memory& operator=(const work_memory&) = delete;

  void* get() const { return start_; }

 private:
  struct aligned_block {
    alignas(64) unsigned char bytes[64];
  };
  std::unique_ptr<aligned_block[]> owned_;
  void* start_ = nullptr;
  void* mapped_ = nullptr;
  std::size_t mapped_bytes_ = 0;  // of the mapping, 0 for none
};

}  // namespace vark
