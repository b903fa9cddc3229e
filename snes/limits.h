// How much of an image the tools hold and read: the companion and the page
// share these sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "snes/mapping.h"

namespace vark::snes {

// The largest image held whole (opened, rewritten, drawn, searched).  The
// largest SNES images are a few MiB, so this leaves room for any of them,
// even held twice (as opened and as edited).
constexpr std::size_t max_image_size = std::size_t{64} << 20;

// Why an image of `size` bytes named `name` is not opened, from its size
// alone; "" when it may be.
inline std::string image_size_problem(std::uint64_t size, std::string_view name) {
  if (size == 0) return std::string(name) + " is empty";
  if (size <= max_image_size) return {};
  return std::string(name) + " is " + std::to_string(size) + " bytes; images up to " +
         std::to_string(max_image_size) + " bytes are opened here";
}

// The bytes of an image read to find its internal header: enough for any
// SNES image and its copier header.
constexpr std::size_t detection_limit = (std::size_t{16} << 20) + copier_header_size;

}  // namespace vark::snes
