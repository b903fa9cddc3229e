// A BPS patch between two versions of an image, for the page's download.
#pragma once

#include <cstdint>
#include <vector>

namespace web {

// The BPS patch that turns source[0, source_size) into target[0,
// target_size): "BPS1", the two sizes, no metadata, then runs of bytes kept
// from the source (SourceRead) and bytes written out (TargetRead), then the
// CRC-32s of source, target and the patch itself.  Reads both buffers only.
std::vector<std::uint8_t> make_bps(const std::uint8_t* source, std::size_t source_size,
                                   const std::uint8_t* target, std::size_t target_size);

}  // namespace web
