// IPS patches: "PATCH", records, "EOF", and the size to cut the file to
// when the target is the shorter.
//
//   record      3-byte offset, 2-byte size (1 to 65,535), the bytes
//   run record  3-byte offset, 0, 2-byte count, one byte repeated
//
// Numbers are big-endian.  Offsets take 24 bits, so nothing at 16 MiB or
// beyond can be patched; and no record may start at 0x454F46, whose bytes
// spell "EOF" and would end the patch early.
#pragma once

#include <cstdint>
#include <vector>

namespace vark::patch {

constexpr std::uint32_t ips_limit = 0x1000000;    // 16 MiB: the first offset out of reach
constexpr std::uint32_t ips_eof_offset = 0x454F46;  // "EOF"

enum class ips_status {
  ok,
  out_of_reach,  // a byte at or past 16 MiB differs, or the cut would be there
};

struct ips_result {
  ips_status status = ips_status::ok;
  std::vector<std::uint8_t> patch;   // when ok
  std::uint64_t unreachable = 0;     // the first changed offset out of reach, when not
};

// An IPS patch that turns `source` into `target`: one record per stretch of
// changed bytes (stretches a few unchanged bytes apart are joined), run
// records for long runs of one byte, and the size to cut to when `target`
// is shorter.  Bytes past the end of `source` always count as changed.
ips_result make_ips(const std::vector<std::uint8_t>& source,
                    const std::vector<std::uint8_t>& target);

}  // namespace vark::patch
