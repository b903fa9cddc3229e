// BPS patches: the changes that turn one file into another, with the CRC32
// of both files and of the patch itself, as ROM hacks are shared without
// the image.
//
//   "BPS1", source size, target size, metadata size, metadata, actions,
//   source CRC32, target CRC32, patch CRC32 (of every byte before it)
//
// Numbers are the format's variable-length integers; the three CRC32s are
// little-endian.  An action is a number, (length - 1) << 2 | kind:
//   0 source read    the next bytes of the source, at the same place
//   1 target read    the bytes that follow the action
//   2 source copy    from a place of the source, a signed step after the action
//   3 target copy    from earlier in the target, a signed step after the action
#pragma once

#include <cstdint>
#include <vector>

namespace vark::patch {

// A BPS patch that turns `source` into `target`, without metadata: source
// reads where the bytes are unchanged, target copies for runs of one byte,
// target reads for the rest.
std::vector<std::uint8_t> make_bps(const std::vector<std::uint8_t>& source,
                                   const std::vector<std::uint8_t>& target);

// Appends `value` as the format's variable-length integer.
void put_bps_number(std::vector<std::uint8_t>& out, std::uint64_t value);

// The CRC32 (zlib's) of `size` bytes.
std::uint32_t crc32_of(const std::uint8_t* bytes, std::size_t size);

}  // namespace vark::patch
