// The scan engine as it stood before its speed-up, for the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/scan.h"

namespace vark_reference {

// As vark::scan_image did with `options` (progress and cancel unused).
vark::scan_result scan_image(const std::uint8_t* image, std::size_t size,
                             const vark::scan_options& options = {});

}  // namespace vark_reference
