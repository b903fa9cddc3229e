// Free space in an image: runs of one fill byte long enough to take a
// block, and the bytes each SNES bank shows, so that a block read through a
// 16-bit pointer can be kept inside its bank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "snes/mapping.h"

namespace vark::room {

// Which byte values count as free.
enum class fill_kind {
  zero_or_ff,  // 0x00 or 0xFF, the usual padding of a cartridge image
  one_byte,    // only `byte`
  any_byte,    // any value, repeated
};

struct fill_rule {
  fill_kind kind = fill_kind::zero_or_ff;
  std::uint8_t byte = 0;  // for one_byte

  // Whether a run of `value` counts as free.
  bool accepts(std::uint8_t value) const;
};

// File offsets [begin, end).
struct file_range {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;

  std::uint64_t size() const { return end > begin ? end - begin : 0; }
  bool empty() const { return end <= begin; }
};

// A run of one byte value.
struct free_run {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint8_t byte = 0;
};

// The runs of image[within) that hold one value that `fill` accepts and are
// at least `min_size` bytes long (1 when 0), largest first, then by offset.
// A run is cut at the edges of `within`, which is clipped to the image.
std::vector<free_run> find_free_runs(const std::uint8_t* image, std::size_t size,
                                     const fill_rule& fill, std::uint64_t min_size,
                                     file_range within);

// Whether image[offset, offset + size) is `size` bytes of one value, which is
// then stored in `value`.  False for an empty range or one past the end.
bool is_one_value(const std::uint8_t* image, std::size_t size, std::uint64_t offset,
                  std::uint64_t length, std::uint8_t& value);

// The file offsets that bank `bank` shows in `layout`'s image, all of them
// contiguous: a whole 64 KiB bank where the map shows one ($C0-$FF in
// HiROM), else its upper half ($8000-$FFFF).  Empty when the bank shows no
// ROM byte of the image (work RAM, or past its end).
file_range bank_range(std::uint8_t bank, const snes::image_layout& layout);

// Whether the bytes [offset, offset + size) are shown under more than one
// bank: the printed SNES addresses of the first and last differ in bank.
// True too when only one of them has a SNES address; false when neither
// has one, or size is 0.
bool crosses_bank(std::uint64_t offset, std::uint64_t size, const snes::image_layout& layout);

}  // namespace vark::room
