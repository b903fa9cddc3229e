// BPS and IPS writers: every patch applied to its source gives its target,
// through appliers written apart from the writers; the format's numbers,
// CRC32s, run records, the "EOF" offset and the 16 MiB reach of IPS.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "patch/bps.h"
#include "patch/ips.h"
#include "tests/data_gen.h"
#include "tests/patch_appliers.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using vark::patch::ips_status;

bytes with(bytes b, std::size_t at, const bytes& put) {
  if (b.size() < at + put.size()) b.resize(at + put.size());
  std::copy(put.begin(), put.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  return b;
}

struct change_case {
  const char* name;
  bytes source, target;
};

// Sources and targets of the kinds an insertion makes, and the edges.
std::vector<change_case> change_cases() {
  const bytes image = vark_test::random_bytes(70000, 3);
  bytes scattered = image;
  for (std::size_t i = 100; i < scattered.size(); i += 997) scattered[i] ^= 0x5A;
  bytes moved = with(image, 0x400, bytes(300, 0xFF));  // a padded old block...
  moved = with(moved, 0x9000, vark_test::random_bytes(700, 4));  // ...and its new place
  return {
      {"same", image, image},
      {"one byte", image, with(image, 12345, {static_cast<std::uint8_t>(image[12345] + 1)})},
      {"first and last bytes", image, with(with(image, 0, {0x11}), image.size() - 1, {0x22})},
      {"scattered", image, scattered},
      {"block moved and padded", image, moved},
      {"longer than 65,535 bytes changed", image, vark_test::random_bytes(70000, 5)},
      {"grown", image, with(image, image.size(), bytes(1000, 0))},
      {"cut", image, bytes(image.begin(), image.begin() + 5000)},
      {"empty source", {}, vark_test::random_bytes(100, 6)},
      {"empty target", vark_test::random_bytes(100, 7), {}},
      {"both empty", {}, {}},
  };
}

TEST(Bps, AppliedToTheSourceGivesTheTarget) {
  for (const change_case& c : change_cases()) {
    SCOPED_TRACE(c.name);
    const bytes patch = vark::patch::make_bps(c.source, c.target);
    const vark_test::applied a = vark_test::apply_bps(c.source, patch);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.out == c.target);
  }
}

TEST(Bps, PatchesAreSmallWhereLittleChanged) {
  const bytes image = vark_test::random_bytes(1 << 20, 8);
  EXPECT_LE(vark::patch::make_bps(image, image).size(), 4u + 3 * 3 + 4 + 12);
  // 300 padded bytes and 700 new ones: about the new ones, and a few more.
  const bytes moved = with(with(image, 0x400, bytes(300, 0xFF)), 0x9000,
                           vark_test::random_bytes(700, 4));
  EXPECT_LE(vark::patch::make_bps(image, moved).size(), 700u + 60);
}

TEST(Bps, NumbersAndChecksumsAreTheFormats) {
  const std::pair<std::uint64_t, bytes> numbers[] = {
      {0, {0x80}}, {1, {0x81}}, {127, {0xFF}}, {128, {0x00, 0x80}}, {129, {0x01, 0x80}},
      {16511, {0x7F, 0xFF}}, {16512, {0x00, 0x00, 0x80}},
  };
  for (const auto& [value, expected] : numbers) {
    bytes out;
    vark::patch::put_bps_number(out, value);
    EXPECT_EQ(out, expected) << value;
  }
  // zlib's CRC32 of "123456789" is the check value every CRC-32 shares.
  const std::string check = "123456789";
  EXPECT_EQ(vark::patch::crc32_of(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
            0xCBF43926u);

  const bytes source = {'A', 'B', 'C', 'D'}, target = {'A', 'B', 'X', 'D', 'E'};
  const bytes patch = vark::patch::make_bps(source, target);
  EXPECT_EQ(bytes(patch.begin(), patch.begin() + 7), (bytes{'B', 'P', 'S', '1', 0x84, 0x85, 0x80}));
  auto crc_at = [&](std::size_t from_end) {
    const std::uint8_t* p = patch.data() + patch.size() - from_end;
    return std::uint32_t{p[0]} | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
  };
  EXPECT_EQ(crc_at(12), vark::patch::crc32_of(source.data(), source.size()));
  EXPECT_EQ(crc_at(8), vark::patch::crc32_of(target.data(), target.size()));
  EXPECT_EQ(crc_at(4), vark::patch::crc32_of(patch.data(), patch.size() - 4));

  // The applier refuses a patch whose bytes were damaged, or another source.
  bytes damaged = patch;
  damaged[7] ^= 1;
  EXPECT_FALSE(vark_test::apply_bps(source, damaged).ok);
  EXPECT_FALSE(vark_test::apply_bps({'A', 'B', 'C', 'E'}, patch).ok);
}

TEST(Ips, AppliedToTheSourceGivesTheTarget) {
  for (const change_case& c : change_cases()) {
    SCOPED_TRACE(c.name);
    const vark::patch::ips_result r = vark::patch::make_ips(c.source, c.target);
    ASSERT_EQ(r.status, ips_status::ok);
    const vark_test::applied a = vark_test::apply_ips(c.source, r.patch);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.out == c.target);
  }
}

// The offsets at which the records of an IPS patch start.
std::vector<std::uint32_t> record_offsets(const bytes& patch) {
  std::vector<std::uint32_t> offsets;
  std::size_t at = 5;
  for (;;) {
    const std::uint32_t offset = std::uint32_t{patch[at]} << 16 | patch[at + 1] << 8 | patch[at + 2];
    if (offset == vark::patch::ips_eof_offset) break;
    offsets.push_back(offset);
    const std::size_t size = std::size_t{patch[at + 3]} << 8 | patch[at + 4];
    at += 5 + (size == 0 ? 3 : size);
  }
  return offsets;
}

TEST(Ips, RunsBecomeRunRecordsAndNearbyChangesOneRecord) {
  const bytes image = vark_test::random_bytes(0x10000, 9);
  const vark::patch::ips_result padded = vark::patch::make_ips(image, with(image, 0x400, bytes(300, 0xFF)));
  ASSERT_EQ(padded.status, ips_status::ok);
  EXPECT_EQ(padded.patch.size(), 5u + 8 + 3);  // one run record
  bytes two = image;
  two[0x100] ^= 1;
  two[0x104] ^= 1;  // 3 unchanged bytes between: cheaper in one record
  EXPECT_EQ(record_offsets(vark::patch::make_ips(image, two).patch),
            (std::vector<std::uint32_t>{0x100}));
}

TEST(Ips, NoRecordStartsAtTheOffsetThatSpellsEof) {
  const std::uint32_t eof = vark::patch::ips_eof_offset;
  const bytes image = vark_test::random_bytes(eof + 0x100, 10);
  // One byte, a few, and a run of one value, each starting at that offset.
  for (std::size_t size : {1, 3, 40}) {
    bytes target = image;
    for (std::size_t i = 0; i < size; ++i)
      target[eof + i] = size == 40 ? 0xEE : static_cast<std::uint8_t>(image[eof + i] ^ 0xFF);
    ASSERT_NE(target[eof], image[eof]);
    SCOPED_TRACE(size);
    const vark::patch::ips_result r = vark::patch::make_ips(image, target);
    ASSERT_EQ(r.status, ips_status::ok);
    for (std::uint32_t offset : record_offsets(r.patch)) EXPECT_NE(offset, eof);
    const vark_test::applied a = vark_test::apply_ips(image, r.patch);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.out == target);
  }
}

TEST(Ips, RefusesChangesPastSixteenMebibytes) {
  const std::uint32_t limit = vark::patch::ips_limit;
  bytes image(limit + 0x20, 0x00);
  bytes last_reachable = image, past = image;
  last_reachable[limit - 1] = 1;
  past[limit + 3] = 1;
  EXPECT_EQ(vark::patch::make_ips(image, last_reachable).status, ips_status::ok);
  const vark::patch::ips_result refused = vark::patch::make_ips(image, past);
  EXPECT_EQ(refused.status, ips_status::out_of_reach);
  EXPECT_EQ(refused.unreachable, limit + 3u);
  // A change just below the limit joined with one past it is refused too.
  past[limit - 2] = 1;
  EXPECT_EQ(vark::patch::make_ips(image, past).unreachable, limit + 3u);
  // Cutting to a size the 3-byte field cannot hold.
  EXPECT_EQ(vark::patch::make_ips(image, bytes(image.begin(), image.begin() + limit)).status,
            ips_status::out_of_reach);
}

}  // namespace
