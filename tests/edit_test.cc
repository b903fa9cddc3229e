// The edit engine on generated LoROM, HiROM and ExHiROM images, with and
// without a copier header: every plan checked byte for byte, and every
// refusal leaving nothing decided.
#include "edit/edit.h"

#include <gtest/gtest.h>

#include "decoder/decode_loop.h"
#include "encoder/encoder.h"
#include "room/checksum.h"
#include "snes/header.h"
#include "tests/data_gen.h"
#include "tests/patch_appliers.h"
#include "tests/rom_builder.h"

namespace {

namespace edit = vark::edit;
namespace snes = vark::snes;
using bytes = std::vector<std::uint8_t>;

// Sets just the block's offset and its new contents. Callers add a destination, padding, pointers
// or expected bytes to the returned operation.
edit::operation replace(std::uint32_t offset, const bytes& input) {
  edit::operation op;
  op.offset = offset;
  op.input = input;
  return op;
}

// The compress status goes unchecked here, so inputs must be ones the format can hold; the
// 700-byte texts of the fixture are.
bytes packed(const bytes& input) { return vark::compress(input.data(), input.size()).block; }

// `offset` counts from the start of the file, copier header included. Where no valid block is
// found the result is empty, so comparing it with a non-empty input fails instead of decoding
// garbage.
bytes decoded_at(const bytes& image, std::uint64_t offset) {
  const vark::located_block found = vark::locate_block(image.data(), image.size(), offset);
  bytes out;
  if (found.valid()) vark::decode_located(image.data() + offset, found, out);
  return out;
}

// One generated image: block A with a pointer of each kind to it, block B
// right after A, a free run of $FF in A's bank, one in another and one
// across a bank boundary.
struct fixture {
  snes::mapping map;
  bool copier;
  // Both are set in the constructor body. Adding copier_size to a ROM offset gives a file offset.
  std::uint32_t copier_size = 0, bank = 0;  // ROM bytes a bank shows
  bytes text_a = vark_test::text_bytes(700, 1), text_b = vark_test::text_bytes(700, 2);
  // File offsets, copier header included, because that is what operations and reports use. The ROM
  // builder takes offsets without the header, so copier_size is subtracted again wherever one of
  // these is passed to put.
  std::uint32_t a = 0, b = 0, pointer = 0, free_run = 0, across = 0, header = 0, in_bank = 0;
  std::uint32_t bank16 = 0, offset24 = 0, offset32 = 0;  // the other pointers' places
  bytes image;
  edit::image_places places;

  fixture(snes::mapping m, bool with_copier) : map(m), copier(with_copier) {
    // Example for LoROM with a copier header: A's ROM offset is 2 * 0x8000 + 0x100 = 0x10100, and
    // its file offset `a` is 0x10100 + 512 = 0x10300.
    copier_size = copier ? 512 : 0;
    bank = map == snes::mapping::lorom ? 0x8000 : 0x10000;
    // The ExHiROM header lies above the first 4 MB, so that image has to be larger. For the other
    // two 0x80000 is enough: the last free run ends at 5 * 0x10000 + 0x100 = 0x50100 on HiROM.
    const std::size_t size = map == snes::mapping::exhirom ? 0x480000 : 0x80000;
    const std::size_t header_at = map == snes::mapping::lorom   ? vark_test::lorom_header_at
                                  : map == snes::mapping::hirom ? vark_test::hirom_header_at
                                                                : vark_test::exhirom_header_at;
    const std::uint8_t map_byte = map == snes::mapping::lorom   ? vark_test::lorom_map_byte
                                  : map == snes::mapping::hirom ? vark_test::hirom_map_byte
                                                                : vark_test::exhirom_map_byte;
    vark_test::rom_builder rom(size);
    const bytes block_a = packed(text_a), block_b = packed(text_b);
    const std::uint32_t rom_a = 2 * bank + 0x100;
    // No gap is left between A and B, so a new block longer than A's runs into B at once. The
    // refusal cases depend on this.
    rom.put(rom_a, block_a).put(rom_a + block_a.size(), block_b);
    // The second run starts 0x100 before a bank boundary and ends 0x100 after it: on LoROM 0x27F00
    // to 0x28100, around 0x28000. A block placed at its start crosses the boundary if it is longer
    // than 256 bytes.
    rom.put(3 * bank, bytes(0x2000, 0xFF)).put(5 * bank - 0x100, bytes(0x200, 0xFF));
    // Half a bank past the start of A's own bank, so a pointer that holds just 16 bits can still
    // reach a block moved here.
    rom.put(2 * bank + bank / 2, bytes(0x1000, 0xFF));
    // The last value is the size of the file, so it counts the copier header too. The layout taken
    // from `places` below needs these values set first.
    places = {copier_size, map, size + copier_size};
    a = copier_size + rom_a;
    b = a + static_cast<std::uint32_t>(block_a.size());
    free_run = copier_size + 3 * bank;
    in_bank = copier_size + 2 * bank + bank / 2;
    across = copier_size + 5 * bank - 0x100;
    header = static_cast<std::uint32_t>(copier_size + header_at);
    pointer = copier_size + bank + 0x10;
    const auto layout = places.layout();
    const std::uint32_t address = snes::snes_address_at(a, *layout).value;
    // Low byte first, three bytes: the full SNES address of A, bank byte last.
    rom.put(pointer - copier_size, {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address >> 16)});
    // The pointers stand 0x10 apart, and the longest is four bytes, so rewriting one leaves its
    // neighbours alone.
    bank16 = pointer + 0x10;
    offset24 = pointer + 0x20;
    offset32 = pointer + 0x30;
    // The low 16 bits of the address without its bank byte. Such a pointer can name a new place in
    // the same bank, not one elsewhere.
    rom.put(bank16 - copier_size, {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8)});
    // The offset kinds hold A's place in the ROM without the copier header, so rom_a is written
    // here and not `a`.
    rom.put(offset24 - copier_size, {static_cast<std::uint8_t>(rom_a), static_cast<std::uint8_t>(rom_a >> 8),
                                     static_cast<std::uint8_t>(rom_a >> 16)});
    rom.put(offset32 - copier_size, {static_cast<std::uint8_t>(rom_a), static_cast<std::uint8_t>(rom_a >> 8),
                                     static_cast<std::uint8_t>(rom_a >> 16), 0});
    vark_test::rom_header h;
    h.at = header_at;
    h.map_byte = map_byte;
    rom.header(h);
    image = rom.file(copier);
  }

  std::string name() const {
    return std::string(snes::mapping_name(map)) + (copier ? " with a copier header" : "");
  }

  // The sum is taken over the ROM alone; with the 512 copier bytes included it would not match the
  // stored value.
  bool checksum_valid(const bytes& edited) const {
    return vark::room::check_checksum(edited.data() + copier_size, edited.size() - copier_size).state ==
           vark::room::checksum_state::valid;
  }

  // The bytes that differ between the image and `edited`, as ranges.
  std::vector<vark::room::file_range> changes(const bytes& edited) const {
    // Ranges are half-open and in rising order. `edited` must be at least as long as the image,
    // since it is read at each of the image's offsets.
    std::vector<vark::room::file_range> ranges;
    for (std::uint64_t i = 0; i < image.size(); ++i) {
      if (image[i] == edited[i]) continue;
      // A difference right after the last range extends it: bytes 5, 6 and 9 give 5-7 and 9-10.
      if (!ranges.empty() && ranges.back().end == i) ranges.back().end = i + 1;
      else ranges.push_back({i, i + 1});
    }
    return ranges;
  }
};

// Three mappings, each without and with a copier header, make six images.
std::vector<fixture> fixtures() {
  std::vector<fixture> all;
  for (snes::mapping map : {snes::mapping::lorom, snes::mapping::hirom, snes::mapping::exhirom})
    for (bool copier : {false, true}) all.emplace_back(map, copier);
  return all;
}

// Tested byte by byte, because one change may span two allowed ranges that touch, such as a new
// block and the padding right behind it. Asking for a single range that holds the whole change
// would reject that.
bool inside(const std::vector<vark::room::file_range>& allowed, const vark::room::file_range& change) {
  for (std::uint64_t at = change.begin; at < change.end; ++at) {
    bool found = false;
    for (const vark::room::file_range& range : allowed) found |= at >= range.begin && at < range.end;
    if (!found) return false;
  }
  return true;
}

// Each plan is checked from several sides: the new block decodes to the input, the checksum holds,
// each differing byte lies in a reported range, each pointer names the new place, and the patch
// reproduces the image.
TEST(Edit, PlansThatStandChangeOnlyWhatTheirReportSays) {
  for (const fixture& f : fixtures()) {
    SCOPED_TRACE(f.name());
    // Less than half of A's contents, so that the new block fits in A's place and leaves bytes
    // over for the padded case to fill.
    const bytes shorter(f.text_a.begin(), f.text_a.begin() + 300);
    struct plan_case {
      const char* name;
      edit::operation op;
    };
    edit::operation in_place = replace(f.a, shorter);
    edit::operation padded = in_place;
    padded.pad = 0xFF;
    // B's contents go to another bank. The pointer's kind is left open (nullopt), so the plan has
    // to settle it, and the old place is filled with zeros.
    edit::operation moved = replace(f.a, f.text_b);
    moved.to = f.free_run;
    moved.pad = 0x00;
    moved.repoint = {{"pointer", f.pointer, std::nullopt}};
    // The destination stays in A's bank for the sake of the bank16 pointer, which has no bank byte
    // to change. Here the kinds are named and not left to the plan.
    edit::operation every_kind = replace(f.a, f.text_b);
    every_kind.to = f.in_bank;
    for (const auto& [name, at] : std::vector<std::pair<std::string, std::uint32_t>>{
             {"snes24", f.pointer}, {"bank16", f.bank16}, {"offset24", f.offset24}, {"offset32", f.offset32}})
      every_kind.repoint.push_back({name + "@pointer", at, vark::room::pointer_kind_from_name(name)});
    // `expect` holds what the old block should decode to. It is A's true contents here, so the
    // plan must stand.
    edit::operation expected = in_place;
    expected.expect = f.text_a;
    for (const plan_case& c : std::vector<plan_case>{
             {"in place", in_place}, {"padded", padded}, {"moved and repointed", moved},
             {"moved in its bank, a pointer of each kind repointed", every_kind},
             {"expected", expected}}) {
      SCOPED_TRACE(c.name);
      // Default options apart from the patch: force is off, so these plans have to stand on their
      // own.
      edit::plan_options options;
      options.bps = true;
      const edit::plan_result result = edit::plan_edit(f.image, f.places, {c.op}, options);
      ASSERT_TRUE(result.ok()) << result.refusal;
      const edit::operation_report& r = result.operations.at(0);
      EXPECT_EQ(decoded_at(result.image, r.written), c.op.input);
      EXPECT_TRUE(f.checksum_valid(result.image));
      EXPECT_EQ(result.checksum.what, edit::checksum_report::result::recomputed);
      // Every change lies in a range the report names.
      std::vector<vark::room::file_range> allowed = {{r.written, r.written + r.block.size()},
                                                     {result.checksum.header_offset + 0x1C,
                                                      result.checksum.header_offset + 0x20}};
      // This asks whether a pad was given, not what it is, so the pad of 0x00 in the moved case
      // counts as well. The four header bytes allowed above, 0x1C to 0x1F, are the checksum and
      // its complement.
      if (c.op.pad) allowed.push_back(r.freed);
      // The width depends on the kind, so a two-byte pointer does not excuse a change in the byte
      // after it.
      for (const auto& p : r.repoints) allowed.push_back({p.at, p.at + vark::room::pointer_size(p.kind)});
      // Each pointer rewritten now names the new place, in its own kind.
      for (const auto& p : r.repoints)
        EXPECT_TRUE(vark::room::pointer_of_kind_at(result.image.data(), result.image.size(), p.at, p.kind,
                                                   f.places.target_of(r.written)))
            << vark::room::pointer_kind_name(p.kind);
      // Without this count the loops over r.repoints would pass on a report that had dropped a
      // pointer.
      EXPECT_EQ(r.repoints.size(), c.op.repoint.size());
      for (const vark::room::file_range& change : f.changes(result.image))
        EXPECT_TRUE(inside(allowed, change)) << "changed " << change.begin << "-" << change.end;
      // The pad test sits in the loop condition, so without a pad the body does not run and the
      // empty value is not read.
      for (std::uint64_t i = r.freed.begin; c.op.pad && i < r.freed.end; ++i)
        ASSERT_EQ(result.image[i], *c.op.pad);
      // Just the moved case has both a destination and a single pointer. Its new value is worked
      // out here from the free run's address, independently of the report.
      if (c.op.to && c.op.repoint.size() == 1) {
        const std::uint32_t address = snes::snes_address_at(f.free_run, *f.places.layout()).value;
        EXPECT_EQ(r.repoints[0].new_value, address);
        EXPECT_EQ(result.image[f.pointer] | result.image[f.pointer + 1] << 8 | result.image[f.pointer + 2] << 16,
                  static_cast<int>(address));
      }
      // The patch is applied to the original image and must give the planned one byte for byte,
      // checksum included.
      const vark_test::applied patched = vark_test::apply_bps(f.image, *result.bps);
      EXPECT_TRUE(patched.ok && patched.out == result.image) << patched.error;
    }
  }
}

// Force is on for the listed cases, so their refusals show that it does not cover such bytes. What
// does let them through is naming the address of the block or header in options.overwrite.
TEST(Edit, BytesThatBelongToSomethingElseAreRefusedEvenWithForce) {
  for (const fixture& f : fixtures()) {
    SCOPED_TRACE(f.name());
    // Random bytes hardly compress, so these need more room than A has: A's 700 bytes take at most
    // 2 + 88 + 700 = 790 even as plain literals.
    const bytes longer = vark_test::random_bytes(900, 7);
    struct refusal_case {
      const char* name;
      edit::operation op;
      edit::refusal_kind kind;
      std::string refusal;       // the start of the words
      std::uint32_t overwrite;   // the address that lets it through; 0: none does
    };
    edit::operation grow = replace(f.a, longer);
    // About 340 bytes once packed: too long for the 0x100 bytes before the boundary, yet within
    // the 0x200 free ones. Crossing the bank is thus the one thing to object to.
    edit::operation across = replace(f.a, vark_test::random_bytes(300, 8));
    across.to = f.across;
    edit::operation onto_b = replace(f.a, f.text_b);
    onto_b.to = f.b + 0x40;  // past A's end, inside B
    // Sixty random bytes pack to about 70, and the block starts 16 before the header, so it runs
    // into it.
    edit::operation header = replace(f.a, vark_test::random_bytes(60, 9));
    header.to = f.header - 0x10;
    std::vector<refusal_case> cases = {
        {"growing over the next block", grow, edit::refusal_kind::belongs_to_block,
         "the bytes past the old block's end", f.b},
        {"moving onto a listed block", onto_b, edit::refusal_kind::belongs_to_block, "the new place", f.b},
        {"moving over the internal header", header, edit::refusal_kind::internal_header,
         "the new place", f.header},
    };
    // This case needs a copier header to exist, so it is added for those images alone. Its
    // overwrite address is 0 because the header is no place for a block whatever the options.
    if (f.copier) {
      edit::operation copier = replace(f.a, f.text_b);
      copier.to = 0x10;
      cases.push_back({"moving into the copier header", copier, edit::refusal_kind::bad_destination,
                       "--to 0x10 lies in the 512-byte copier header", 0});
    }
    for (const refusal_case& c : cases) {
      SCOPED_TRACE(c.name);
      edit::plan_options options;
      options.force = true;
      edit::plan_result result = edit::plan_edit(f.image, f.places, {c.op}, options);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.refused, c.kind);
      // rfind with position 0 looks at the start alone, so this is a prefix test.
      EXPECT_EQ(result.refusal.rfind(c.refusal, 0), 0u) << result.refusal;
      EXPECT_NE(result.refusal.find("image untouched"), std::string::npos) << result.refusal;
      // A refused plan hands back no image, so a caller cannot write a half-made one.
      EXPECT_TRUE(result.image.empty());
      // In a plan of many operations, which scans the image once for all of
      // them, the same words.
      const std::vector<edit::operation> many(f.image.size() / 0x10000 + 2, c.op);
      // The number of operations grows with the image: 0x80000 / 0x10000 + 2 = 10 here, 74 for
      // ExHiROM. They are copies of one operation, so the wording must match that of the single
      // plan.
      const edit::plan_result of_many = edit::plan_edit(f.image, f.places, many, options);
      EXPECT_EQ(of_many.refusal, result.refusal);
      if (!c.overwrite) continue;
      EXPECT_NE(result.refusal.find("--overwrite"), std::string::npos) << result.refusal;
      // Force is still on, so the address named here is the one difference from the refused plan.
      options.overwrite = {c.overwrite};
      result = edit::plan_edit(f.image, f.places, {c.op}, options);
      EXPECT_TRUE(result.ok()) << result.refusal;
    }
    // A destination across a bank: refused unless -f.
    edit::plan_result result = edit::plan_edit(f.image, f.places, {across}, {});
    // Unlike the cases above, this one is tried without force first, and force alone then lifts
    // the refusal.
    EXPECT_EQ(result.refused, edit::refusal_kind::crosses_bank) << result.refusal;
    edit::plan_options force;
    force.force = true;
    EXPECT_TRUE(edit::plan_edit(f.image, f.places, {across}, force).ok());
  }
}

// A and B touch, so the first half also shows that shortening both in one plan leaves each
// readable at its own offset.
TEST(Edit, OperationsApplyTogetherOrNotAtAll) {
  const fixture f(snes::mapping::lorom, false);
  edit::operation first = replace(f.a, bytes(f.text_a.begin(), f.text_a.begin() + 200));
  edit::operation second = replace(f.b, bytes(f.text_b.begin(), f.text_b.begin() + 200));
  edit::plan_result both = edit::plan_edit(f.image, f.places, {first, second}, {});
  ASSERT_TRUE(both.ok()) << both.refusal;
  EXPECT_EQ(decoded_at(both.image, f.a), first.input);
  EXPECT_EQ(decoded_at(both.image, f.b), second.input);
  EXPECT_TRUE(f.checksum_valid(both.image));
  EXPECT_NE(edit::report_json(both, f.places).text().find("\"operations\": ["), std::string::npos);

  // The second moves onto the bytes the first writes: nothing is decided.
  second.to = f.free_run;
  // Both now go to the same free run. Either would fit there alone, so the refusal comes from the
  // pair.
  first.to = f.free_run;
  const edit::plan_result clash = edit::plan_edit(f.image, f.places, {first, second}, {});
  EXPECT_EQ(clash.refused, edit::refusal_kind::operations_overlap);
  EXPECT_NE(clash.refusal.find("which another block of this edit writes"), std::string::npos) << clash.refusal;
  // The first operation raises no objection itself, yet its report is dropped too.
  EXPECT_TRUE(clash.image.empty() && clash.operations.empty());
}

TEST(Edit, TheChecksumFollowsItsPolicy) {
  const fixture f(snes::mapping::hirom, true);
  const edit::operation op = replace(f.a, bytes(f.text_a.begin(), f.text_a.begin() + 100));
  // With the fix turned off the edit changes the sum but not the stored value, so the checksum of
  // the result must no longer hold.
  edit::plan_options leave;
  leave.fix_checksum = false;
  edit::plan_result result = edit::plan_edit(f.image, f.places, {op}, leave);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.checksum.what, edit::checksum_report::result::left_alone);
  EXPECT_FALSE(f.checksum_valid(result.image));

  bytes broken = f.image;  // a checksum that did not hold before is left so
  // The same bits are flipped in the checksum and in its complement, so the two still complement
  // each other and just the sum is wrong. The check therefore has to add up the ROM to notice.
  broken[f.header + 0x1E] ^= 0x55;
  broken[f.header + 0x1C] ^= 0x55;
  // Default options this time: the fix is not turned off, and the plan still leaves the checksum
  // alone because it did not hold beforehand.
  result = edit::plan_edit(broken, f.places, {op}, {});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.checksum.what, edit::checksum_report::result::not_valid_before);
  EXPECT_NE(edit::report_text(result, f.places, {}).find("before this insertion"), std::string::npos);
}

}  // namespace
