// BPS and IPS writers: every patch applied to its source gives its target,
// through appliers written apart from the writers; the format's numbers,
// CRC32s, run records, the "EOF" offset and the 16 MiB reach of IPS.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "patch/apply.h"
#include "patch/bps.h"
#include "patch/ips.h"
#include "tests/data_gen.h"
#include "tests/patch_appliers.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using vark::patch::ips_status;

// Round-trip tests take their source and target pairs from change_cases, write a patch, apply it
// and compare the whole output with the target, first through the test appliers and later through
// the library's own apply functions. Edited targets come mostly from small helpers that take a
// byte vector by value and return the changed copy, so the original image stays usable for
// comparison. The second half builds broken patches by hand, splicing headers, action numbers and
// payloads together, and checks both the kind of each refusal and its words. The tests share no
// mutable state and can run in any order.
bytes with(bytes b, std::size_t at, const bytes& put) {
  // Grows only when the new bytes run past the end: putting 1000 bytes at offset 70000 of a
  // 70000-byte image gives 71000, while an edit inside the image keeps its size.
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
  // XOR with a nonzero value changes each chosen byte whatever it held. The step gives 71
  // single-byte changes, the last at 69890, with 996 untouched bytes between neighbours.
  for (std::size_t i = 100; i < scattered.size(); i += 997) scattered[i] ^= 0x5A;
  bytes moved = with(image, 0x400, bytes(300, 0xFF));  // a padded old block...
  moved = with(moved, 0x9000, vark_test::random_bytes(700, 4));  // ...and its new place
  // The image is 70000 bytes because an IPS record's 2-byte size holds at most 65,535, so a wholly
  // new target cannot fit in one record. Adding 1 to a byte wraps from 255 to 0, so that case is a
  // real change for any value. The grown case appends zeros, which a writer must still record for
  // the size to come out right.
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
  // The bound by parts: 4 bytes of magic, three header numbers of at most 3 bytes, one action
  // number of 4 and three CRC32s. The size 1048576 takes 3 bytes, and a source read of the whole
  // image has the number 1048575 << 2 = 4194300, which takes 4.
  EXPECT_LE(vark::patch::make_bps(image, image).size(), 4u + 3 * 3 + 4 + 12);
  // 300 padded bytes and 700 new ones: about the new ones, and a few more.
  const bytes moved = with(with(image, 0x400, bytes(300, 0xFF)), 0x9000,
                           vark_test::random_bytes(700, 4));
  // The 60 spare bytes must hold the header, the CRC32s and the action numbers. They could not
  // also hold 300 literal bytes of 0xFF, so the padding has to be encoded as a repeat.
  EXPECT_LE(vark::patch::make_bps(image, moved).size(), 700u + 60);
}

TEST(Bps, NumbersAndChecksumsAreTheFormats) {
  // Seven bits go in each byte, lowest first, and the top bit marks the last byte. After each byte
  // that is not the last, 1 is taken from what remains, so no value has two encodings. For 16512:
  // the low bits give 0x00 and leave 129 - 1 = 128; its low bits give 0x00 and leave 1 - 1 = 0,
  // written as 0x80.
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
  // After the magic come the source size 4, the target size 5 and a metadata length of 0, each in
  // one byte with its top bit set.
  EXPECT_EQ(bytes(patch.begin(), patch.begin() + 7), (bytes{'B', 'P', 'S', '1', 0x84, 0x85, 0x80}));
  // Reads a little-endian CRC32 that starts `from_end` bytes before the end. The last byte is
  // widened to unsigned before its shift so that it cannot land in the sign bit of an int.
  auto crc_at = [&](std::size_t from_end) {
    const std::uint8_t* p = patch.data() + patch.size() - from_end;
    return std::uint32_t{p[0]} | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
  };
  EXPECT_EQ(crc_at(12), vark::patch::crc32_of(source.data(), source.size()));
  EXPECT_EQ(crc_at(8), vark::patch::crc32_of(target.data(), target.size()));
  // The patch's own CRC32 covers everything before it, the source and target CRC32s included, so
  // it has to be written last.
  EXPECT_EQ(crc_at(4), vark::patch::crc32_of(patch.data(), patch.size() - 4));

  // The applier refuses a patch whose bytes were damaged, or another source.
  bytes damaged = patch;
  // Byte 7 is the first byte after the 7-byte header, so the damage falls in the actions.
  damaged[7] ^= 1;
  EXPECT_FALSE(vark_test::apply_bps(source, damaged).ok);
  // This source has the recorded size of 4 bytes and differs only in its last one, so the size
  // alone cannot give it away.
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
  // Skips the five bytes of "PATCH". The walk has no bounds checks of its own, so it needs a
  // complete patch that ends in EOF.
  std::size_t at = 5;
  for (;;) {
    // Offsets and sizes in IPS are big-endian, unlike the CRC32s of BPS.
    const std::uint32_t offset = std::uint32_t{patch[at]} << 16 | patch[at + 1] << 8 | patch[at + 2];
    if (offset == vark::patch::ips_eof_offset) break;
    offsets.push_back(offset);
    // A size of 0 marks a run record, whose payload is a 2-byte count and one value. It therefore
    // takes 5 + 3 = 8 bytes, while an ordinary record takes 5 plus its size.
    const std::size_t size = std::size_t{patch[at + 3]} << 8 | patch[at + 4];
    at += 5 + (size == 0 ? 3 : size);
  }
  return offsets;
}

TEST(Ips, RunsBecomeRunRecordsAndNearbyChangesOneRecord) {
  const bytes image = vark_test::random_bytes(0x10000, 9);
  const vark::patch::ips_result padded = vark::patch::make_ips(image, with(image, 0x400, bytes(300, 0xFF)));
  ASSERT_EQ(padded.status, ips_status::ok);
  // "PATCH" takes 5 bytes and EOF 3. The run record's 8 are a 3-byte offset, a zero 2-byte size, a
  // 2-byte count of 300 and the value 0xFF.
  EXPECT_EQ(padded.patch.size(), 5u + 8 + 3);  // one run record
  bytes two = image;
  two[0x100] ^= 1;
  // One record over 0x100 to 0x104 costs 5 + 5 = 10 bytes; two records of one byte each would cost
  // 6 + 6 = 12.
  two[0x104] ^= 1;  // 3 unchanged bytes between: cheaper in one record
  EXPECT_EQ(record_offsets(vark::patch::make_ips(image, two).patch),
            (std::vector<std::uint32_t>{0x100}));
}

TEST(Ips, NoRecordStartsAtTheOffsetThatSpellsEof) {
  const std::uint32_t eof = vark::patch::ips_eof_offset;
  // The extra 0x100 bytes keep even the 40-byte change inside the image, so no case here also
  // grows it.
  const bytes image = vark_test::random_bytes(eof + 0x100, 10);
  // One byte, a few, and a run of one value, each starting at that offset.
  for (std::size_t size : {1, 3, 40}) {
    bytes target = image;
    for (std::size_t i = 0; i < size; ++i)
      target[eof + i] = size == 40 ? 0xEE : static_cast<std::uint8_t>(image[eof + i] ^ 0xFF);
    // XOR with 0xFF is sure to change a byte, but the run writes a fixed 0xEE that the random
    // image might already hold. The first byte must differ, or the change would not start at the
    // offset under test.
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
  // The image runs past the limit in both source and target, which shows that size alone is no
  // reason to refuse: only a change out there is.
  bytes image(limit + 0x20, 0x00);
  bytes last_reachable = image, past = image;
  // The highest offset a 3-byte field can hold.
  last_reachable[limit - 1] = 1;
  past[limit + 3] = 1;
  EXPECT_EQ(vark::patch::make_ips(image, last_reachable).status, ips_status::ok);
  const vark::patch::ips_result refused = vark::patch::make_ips(image, past);
  EXPECT_EQ(refused.status, ips_status::out_of_reach);
  // The offset reported is that of the changed byte itself, not of the limit.
  EXPECT_EQ(refused.unreachable, limit + 3u);
  // A change just below the limit joined with one past it is refused too.
  past[limit - 2] = 1;
  EXPECT_EQ(vark::patch::make_ips(image, past).unreachable, limit + 3u);
  // Cutting to a size the 3-byte field cannot hold.
  EXPECT_EQ(vark::patch::make_ips(image, bytes(image.begin(), image.begin() + limit)).status,
            ips_status::out_of_reach);
}

}  // namespace

// --- applying patches ---------------------------------------------------------

namespace {

namespace patch = vark::patch;
using patch::apply_refusal;

void put_le32(bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t crc(const bytes& b) { return patch::crc32_of(b.data(), b.size()); }

// A BPS patch from `source_size` to `target_size` bytes with `actions`, its
// source and target CRC32s those of `source` and `target`, and its own right.
bytes bps_with(std::uint64_t source_size, std::uint64_t target_size, const bytes& actions,
               const bytes& source, const bytes& target) {
  // The sizes are passed apart from the source and target bytes, so a test can make them disagree
  // with the actions. With both sizes below 128 the header is 4 + 1 + 1 + 1 = 7 bytes, which is
  // why many refusals below name byte 7.
  bytes out = {'B', 'P', 'S', '1'};
  patch::put_bps_number(out, source_size);
  patch::put_bps_number(out, target_size);
  patch::put_bps_number(out, 0);
  out.insert(out.end(), actions.begin(), actions.end());
  put_le32(out, crc(source));
  put_le32(out, crc(target));
  // crc(out) is computed before anything is appended, so it covers the two CRC32s above. Being
  // right, it lets a broken patch get past the damage check and reach the fault under test.
  put_le32(out, crc(out));
  return out;
}

// The number of an action of `kind` (0 to 3) and `length` bytes.
bytes action(unsigned kind, std::uint64_t length) {
  bytes out;
  patch::put_bps_number(out, (length - 1) << 2 | kind);
  return out;
}

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Also serves for the offsets of copy actions, where the lowest bit is the sign and the rest the
// distance: 61 << 1 means +61, and 3 means -1.
bytes number(std::uint64_t value) {
  bytes out;
  patch::put_bps_number(out, value);
  return out;
}

// `size` must not exceed the length of `b`.
bytes cut(const bytes& b, std::size_t size) { return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(size)); }

// Changes one bit, so the byte is sure to differ; `at` must lie inside `b`.
bytes flipped(bytes b, std::size_t at) {
  b[at] ^= 0x10;
  return b;
}

}  // namespace

TEST(Apply, EveryPatchMadeAppliesBackToItsTarget) {
  for (const change_case& c : change_cases()) {
    SCOPED_TRACE(c.name);
    // Going through apply_patch rather than a format's own function also tests that the format is
    // told from the patch's first bytes.
    const patch::apply_result b = patch::apply_patch(patch::make_bps(c.source, c.target), c.source);
    ASSERT_TRUE(b.ok()) << b.refusal;
    EXPECT_TRUE(b.image == c.target);
    EXPECT_EQ(b.kind, patch::patch_kind::bps);
    EXPECT_FALSE(b.source_differs);
    const patch::apply_result i = patch::apply_patch(patch::make_ips(c.source, c.target).patch, c.source);
    ASSERT_TRUE(i.ok()) << i.refusal;
    EXPECT_TRUE(i.image == c.target);
  }
}

// Every way a BPS patch can be wrong, refused by kind and named in words.
TEST(Apply, RefusesEveryBrokenBpsPatch) {
  const bytes source = vark_test::random_bytes(64, 20);
  bytes target = source;
  target[10] ^= 0xFF;
  const bytes good = patch::make_bps(source, target);
  const bytes s = source, t = target;
  // One action byte and four data bytes, so an action after it starts at byte 7 + 5 = 12.
  const bytes literal = action(1, 4) + bytes{1, 2, 3, 4};
  struct refusal_case {
    const char* name;
    bytes patch;
    apply_refusal expected;
    std::string words;  // found in the refusal
  };
  // The order of checks matters here. A cut patch also fails its own CRC32 but must be called
  // truncated. The patch recording a 4-byte source is applied to 64 bytes yet must be called
  // corrupt, so its actions are judged before the source is matched. Offsets sit just over an
  // edge: a copy of 4 bytes from 61 ends at 65 of 64, and a target copy from 4 starts at the first
  // byte not yet made. Ten bytes of 0x7F already carry 70 bits.
  const refusal_case cases[] = {
      {"another format", bytes{'P', 'K', 3, 4} + good, apply_refusal::not_a_patch, "PATCH is not a BPS or IPS patch"},
      {"only the magic", {'B', 'P', 'S', '1'}, apply_refusal::truncated, "truncated at byte 4: it ends inside its header"},
      {"cut by one byte", cut(good, good.size() - 1), apply_refusal::truncated,
       "truncated at byte " + std::to_string(good.size() - 1)},
      {"cut before its CRC32s", cut(good, good.size() - 12), apply_refusal::truncated, "truncated"},
      {"cut in half", cut(good, good.size() / 2), apply_refusal::truncated, "truncated"},
      {"a byte damaged", flipped(good, good.size() / 2), apply_refusal::damaged, "is damaged: the CRC32 of its bytes is $"},
      {"its own CRC32 damaged", flipped(good, good.size() - 1), apply_refusal::damaged, "is damaged"},
      {"a source read past the source", bps_with(4, 8, action(0, 8), cut(s, 4), cut(s, 8)),
       apply_refusal::corrupt, "the source read at byte 7 reads past the end of the source (4 bytes)"},
      {"an action past the target", bps_with(64, 4, action(0, 5), s, cut(s, 4)), apply_refusal::corrupt,
       "the action at byte 7 runs past the end of the target (4 bytes)"},
      {"a target read past the patch", bps_with(64, 64, action(1, 64) + bytes(10, 0), s, t),
       apply_refusal::truncated, "truncated"},
      {"a source copy before the source", bps_with(64, 4, action(2, 4) + number(3), s, cut(s, 4)),
       apply_refusal::corrupt, "the source copy at byte 7 starts outside the source"},
      {"a source copy past the source", bps_with(64, 4, action(2, 4) + number(61 << 1), s, cut(s, 4)),
       apply_refusal::corrupt, "the source copy at byte 7 reads past the end of the source (64 bytes)"},
      {"a target copy of nothing made", bps_with(64, 4, action(3, 4) + number(0), s, cut(s, 4)),
       apply_refusal::corrupt, "the target copy at byte 7 starts outside the bytes made so far"},
      {"a target copy ahead of the bytes made", bps_with(64, 8, literal + action(3, 4) + number(4 << 1), s, cut(s, 8)),
       apply_refusal::corrupt, "the target copy at byte 12 starts outside the bytes made so far"},
      {"a number past 64 bits", bps_with(64, 4, bytes(10, 0x7F) + bytes{0x80}, s, cut(s, 4)),
       apply_refusal::corrupt, "the number at byte 7 is too large for 64 bits"},
      {"bytes after the last action", bps_with(64, 4, literal + action(0, 1), s, {1, 2, 3, 4}),
       apply_refusal::corrupt, "1 byte follows the action that completes the target, at byte 12"},
      {"a wrong target CRC32", bps_with(64, 64, action(0, 64), s, t), apply_refusal::corrupt,
       "the image it makes has CRC32 " + patch::crc_text(crc(s)) + ", not the " + patch::crc_text(crc(t)) +
           " it records"},
      {"another source", patch::make_bps(t, s), apply_refusal::wrong_source,
       "the patch PATCH is for an image with CRC32 " + patch::crc_text(crc(t)) + "; IMAGE has " +
           patch::crc_text(crc(s)) + " (varkestrolium_c patch apply PATCH IMAGE -o OUT --ignore-crc applies it"},
      {"a source of another size", patch::make_bps(cut(s, 60), s), apply_refusal::wrong_source,
       "is for an image of 60 bytes with CRC32 " + patch::crc_text(crc(cut(s, 60))) + "; IMAGE has 64 bytes, CRC32"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    const patch::apply_result r = patch::apply_patch(c.patch, source);
    EXPECT_EQ(r.refused, c.expected);
    EXPECT_NE(r.refusal.find(c.words), std::string::npos) << r.refusal;
    // A refusal must not hand back a partly made image.
    EXPECT_TRUE(r.image.empty());
    // The independent applier refuses each too, but for the wrong source sizes it can't read.
    EXPECT_FALSE(vark_test::apply_bps(source, c.patch).ok);
  }
}

TEST(Apply, IgnoreCrcAppliesToAnotherSourceAndSaysSo) {
  const bytes source = vark_test::random_bytes(300, 21);
  bytes other = source, target = source;
  other[5] ^= 1;       // a byte the patch reads from the source
  target[200] ^= 0xAA;
  const bytes p = patch::make_bps(source, target);
  patch::apply_options options;
  // Lifts the match against the recorded source, and lets the result differ from the recorded
  // target. The patch's own CRC32 still has to be right.
  options.ignore_crc = true;
  const patch::apply_result r = patch::apply_bps(p, other, options);
  ASSERT_TRUE(r.ok()) << r.refusal;
  EXPECT_TRUE(r.source_differs);
  // Byte 5 comes through from the other source and byte 200 from the patch, so the result equals
  // neither the source nor the target the patch was made from.
  bytes expected = other;
  expected[200] = target[200];
  EXPECT_TRUE(r.image == expected);
  EXPECT_NE(r.target_crc, *r.expected_target_crc);
  EXPECT_NE(patch::apply_report_text(r, options).find("the patch records " + patch::crc_text(crc(target)) +
                                                      ": this is not the image it was made to make"),
            std::string::npos);
  // Damaged or broken patches are refused all the same.
  EXPECT_EQ(patch::apply_bps(flipped(p, 20), other, options).refused, apply_refusal::damaged);
  // With the source check lifted, reads still have to be bounded by the image actually given, here
  // 10 bytes. The first action is at byte 9 because a size of 300 takes two bytes: 4 + 2 + 2 + 1.
  const patch::apply_result short_source = patch::apply_bps(p, bytes(10, 0), options);
  EXPECT_EQ(short_source.refused, apply_refusal::corrupt);
  EXPECT_NE(short_source.refusal.find("does not fit IMAGE: the source read at byte 9 reads past the end of "
                                      "the source (10 bytes)"),
            std::string::npos)
      << short_source.refusal;
}

TEST(Apply, RefusesEveryBrokenIpsPatch) {
  const bytes image(0x100, 0x11);
  auto ips = [](const bytes& records) { return bytes{'P', 'A', 'T', 'C', 'H'} + records; };
  // Writes 0xAB 0xCD at offset 0x10. The record is 7 bytes long, so with "PATCH" before it the
  // next one starts at byte 12.
  const bytes record = {0x00, 0x00, 0x10, 0x00, 0x02, 0xAB, 0xCD};
  const bytes eof = {'E', 'O', 'F'};
  struct refusal_case {
    const char* name;
    bytes patch;
    apply_refusal expected;
    std::string words;
  };
  // Both 16 MiB cases go over by a single byte: 2 bytes from 0xFFFFFF, and a run of 0x101 from
  // 0xFFFF00, each have their last byte at 0x1000000. The run cut short lacks only its value byte.
  // After EOF, either nothing or exactly three bytes may follow.
  const refusal_case cases[] = {
      {"no EOF", ips(record), apply_refusal::truncated, "truncated at byte 12: it ends without EOF"},
      {"a record cut short", ips(cut(record, 6)), apply_refusal::truncated, "truncated at byte 11: it ends inside a record"},
      {"a size cut short", ips(cut(record, 4)), apply_refusal::truncated, "inside a record"},
      {"a run record cut short", ips({0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x05}), apply_refusal::truncated, "inside a record"},
      {"a run of nothing", ips(bytes{0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x55} + eof), apply_refusal::corrupt,
       "the run record at byte 5 repeats its byte 0 times"},
      {"past 16 MiB", ips(bytes{0xFF, 0xFF, 0xFF, 0x00, 0x02, 1, 2} + eof), apply_refusal::corrupt,
       "the record at byte 5 writes up to 0x1000000, past the first 16 MiB that IPS reaches"},
      {"a run past 16 MiB", ips(bytes{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01, 0x77} + eof), apply_refusal::corrupt,
       "past the first 16 MiB"},
      {"bytes after EOF", ips(record + eof + bytes{1, 2}), apply_refusal::corrupt, "2 bytes follow EOF, where only a 3-byte size may"},
      {"too short for either magic", bytes{'P', 'A', 'T', 'C'}, apply_refusal::not_a_patch, "not a BPS or IPS patch"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    const patch::apply_result r = patch::apply_patch(c.patch, image);
    EXPECT_EQ(r.refused, c.expected);
    EXPECT_NE(r.refusal.find(c.words), std::string::npos) << r.refusal;
  }
  // What a patch may do: records, runs, growing the image and cutting it.
  const patch::apply_result r = patch::apply_ips(
      ips(record + bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0xEE} + eof + bytes{0x00, 0x01, 0x02}), image);
  ASSERT_TRUE(r.ok()) << r.refusal;
  bytes expected = image;
  expected[0x10] = 0xAB;
  expected[0x11] = 0xCD;
  expected.resize(0x102, 0xEE);
  EXPECT_TRUE(r.image == expected);
  EXPECT_EQ(r.records, 2u);
  EXPECT_EQ(r.cut_to, 0x102u);
}

// A 512-byte copier header: a patch for the image without it applies past
// it and the result keeps it; --exact takes the bytes as they are; a patch
// made for the headered image applies to all of it.
TEST(Apply, CopierHeadersAreKept) {
  const bytes rom = vark_test::random_bytes(0x8000, 22);
  bytes edited = rom;
  for (std::size_t i = 0x1000; i < 0x1100; ++i) edited[i] = 0xFF;
  const bytes header(512, 0x5A);
  // The header moves each ROM byte 512 places on, so the edit at ROM offset 0x1000 lies at 0x1200
  // in the headered file.
  const bytes headered = header + rom, headered_edited = header + edited;
  patch::apply_options exact;
  exact.exact = true;

  // Both formats are tried because they tell the applier different things: BPS records the size
  // and CRC32 of its source, while IPS records neither, so there the header has to be recognised
  // from the image.
  for (const bytes& p : {patch::make_bps(rom, edited), patch::make_ips(rom, edited).patch}) {
    SCOPED_TRACE(p[0] == 'B' ? "BPS" : "IPS");
    const patch::apply_result kept = patch::apply_patch(p, headered);
    ASSERT_TRUE(kept.ok()) << kept.refusal;
    EXPECT_TRUE(kept.header_kept);
    EXPECT_TRUE(kept.image == headered_edited);
    // The source size counts only the bytes the patch was applied to, without the 512 of the
    // header.
    EXPECT_EQ(kept.source_size, rom.size());
    const patch::apply_result plain = patch::apply_patch(p, rom);
    EXPECT_FALSE(plain.header_kept);
    EXPECT_TRUE(plain.image == edited);
  }
  // Taken whole, the file is 0x8200 bytes where the patch records 0x8000, so the source cannot
  // match. The refusal has to point to the way that would work.
  const patch::apply_result refused = patch::apply_bps(patch::make_bps(rom, edited), headered, exact);
  EXPECT_EQ(refused.refused, apply_refusal::wrong_source);
  EXPECT_NE(refused.refusal.find("without --exact it applies to the bytes past the header"), std::string::npos)
      << refused.refusal;
  // IPS with --exact: the records' offsets are the file's.
  const patch::apply_result ips_exact = patch::apply_ips(patch::make_ips(rom, edited).patch, headered, exact);
  ASSERT_TRUE(ips_exact.ok());
  EXPECT_FALSE(ips_exact.header_kept);
  bytes at_file_offsets = headered;
  std::fill(at_file_offsets.begin() + 0x1000, at_file_offsets.begin() + 0x1100, 0xFF);
  EXPECT_TRUE(ips_exact.image == at_file_offsets);
  // Made for the headered image: applied to all of it, with or without --exact.
  const bytes whole = patch::make_bps(headered, headered_edited);
  for (const patch::apply_options& options : {patch::apply_options{}, exact}) {
    const patch::apply_result r = patch::apply_bps(whole, headered, options);
    ASSERT_TRUE(r.ok()) << r.refusal;
    EXPECT_FALSE(r.header_kept);
    EXPECT_TRUE(r.image == headered_edited);
  }
}
