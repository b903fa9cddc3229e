// Fuzz target: BPS and IPS patches applied, and made.
//
// Input: a mode byte, two bytes (little-endian) giving the length of a
// source image, the image, then the rest.  Mode bit 0 clear: the rest is a
// patch, applied (bit 1: --ignore-crc, bit 2: --exact) or refused in words,
// never read out of bounds.  Bit 0 set: the rest is a target, and the BPS
// and IPS patches made from the source to it apply back to exactly it.
#include <algorithm>
#include <vector>

#include "fuzz/require.h"
#include "patch/apply.h"
#include "patch/bps.h"
#include "patch/ips.h"

namespace patch = vark::patch;

namespace {

using bytes = std::vector<std::uint8_t>;

void check_applied(const bytes& patch_bytes, const bytes& source, const patch::apply_options& options) {
  const patch::apply_result r = patch::apply_patch(patch_bytes, source, options);
  if (!r.ok()) {
    REQUIRE(!r.refusal.empty() && r.image.empty());
    return;
  }
  REQUIRE(r.refusal.empty());
  REQUIRE(r.image.size() == r.target_size + (r.header_kept ? 512 : 0));
  REQUIRE(r.target_size <= options.max_target_size || r.kind == patch::patch_kind::ips);
  REQUIRE(r.target_crc == patch::crc32_of(r.image.data() + (r.header_kept ? 512 : 0), r.target_size));
  if (r.kind == patch::patch_kind::bps && !r.source_differs) REQUIRE(r.target_crc == *r.expected_target_crc);
  if (r.header_kept) REQUIRE(std::equal(source.begin(), source.begin() + 512, r.image.begin()));
}

void check_round_trip(const bytes& source, const bytes& target) {
  const patch::apply_result b = patch::apply_bps(patch::make_bps(source, target), source);
  REQUIRE(b.ok() && b.image == target && !b.source_differs && !b.header_kept);
  const patch::ips_result ips = patch::make_ips(source, target);
  REQUIRE(ips.status == patch::ips_status::ok);
  patch::apply_options exact;
  exact.exact = true;
  const patch::apply_result i = patch::apply_ips(ips.patch, source, exact);
  REQUIRE(i.ok() && i.image == target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t length = std::min<std::size_t>(data[1] | data[2] << 8, size - 3);
  const bytes source(data + 3, data + 3 + length);
  const bytes rest(data + 3 + length, data + size);
  if (mode & 1) {
    check_round_trip(source, rest);
    return 0;
  }
  patch::apply_options options;
  options.ignore_crc = mode & 2;
  options.exact = mode & 4;
  options.max_target_size = 1 << 20;
  check_applied(rest, source, options);
  return 0;
}
