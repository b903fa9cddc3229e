// Working memory: writable and aligned at every size, on either side of the
// size from which a program's piece is a mapping; a program's piece zeroed.
#include "memory/work_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(WorkMemory, IsWritableAlignedAndZeroedForOneRun) {
  for (const vark::memory_use use : {vark::memory_use::once_per_run, vark::memory_use::each_call}) {
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{65535},
                                    std::size_t{65536}, std::size_t{1} << 20, std::size_t{5} << 20}) {
      SCOPED_TRACE(bytes);
      SCOPED_TRACE(use == vark::memory_use::once_per_run ? "once per run" : "each call");
      const vark::work_memory memory(bytes, use);
      auto* const start = static_cast<unsigned char*>(memory.get());
      ASSERT_NE(start, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(start) % 64, 0u);
      if (use == vark::memory_use::once_per_run) {
        std::size_t nonzero = 0;
        for (std::size_t i = 0; i < bytes; ++i) nonzero += start[i] != 0;
        EXPECT_EQ(nonzero, 0u);
      }
      if (bytes != 0) {
        std::memset(start, 0xa5, bytes);  // every byte is ours to write
        EXPECT_EQ(start[bytes - 1], 0xa5);
      }
    }
  }
}
