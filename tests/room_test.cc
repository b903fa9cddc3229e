// Room in an image: runs of a fill byte, the bytes each bank shows,
// pointers to a byte in every kind and mirror, rewriting them, and the
// internal checksum across an edit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "room/checksum.h"
#include "room/free_space.h"
#include "room/pointers.h"
#include "snes/header.h"
#include "tests/rom_builder.h"

namespace {

using namespace vark::room;
using vark::snes::image_layout;
using vark::snes::mapping;
using bytes = std::vector<std::uint8_t>;

// Overwrites bytes in place and never resizes, so at + b.size() must not exceed image.size(); past
// that, std::copy would write outside the vector. The tests plant right up to this limit, such as
// two bytes at 0xFFFE of a 0x10000-byte image.
void put(bytes& image, std::size_t at, const bytes& b) {
  std::copy(b.begin(), b.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// --- Free runs ----------------------------------------------------------------

// 0x1000 bytes of varied filler with runs of 00 (0x100 at 0x100), FF (0x300
// at 0x400), 0x37 (0x200 at 0x800) and FF (0x100 at 0xF00, to the end).
bytes image_with_runs() {
  bytes image(0x1000);
  // Neighbouring filler bytes differ by 7 modulo 256, so untouched filler has no run longer than
  // one byte. The planted runs start and end at multiples of 0x100, where the filler before is FA
  // (0xFF * 7 + 1 = 0x6FA) and the filler after is 01. Neither equals a planted value, so the run
  // lengths stay exact.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
  put(image, 0x100, bytes(0x100, 0x00));
  put(image, 0x400, bytes(0x300, 0xFF));
  put(image, 0x800, bytes(0x200, 0x37));
  put(image, 0xF00, bytes(0x100, 0xFF));
  return image;
}

// Runs of equal length come in offset order: those at 0x100 and 0xF00 are both 0x100 bytes long.
// The minimum is inclusive, so 0x100 keeps them while 0x101 leaves just the 0x300-byte run. A
// default fill_rule accepts 00 and FF but passes over 37.
TEST(FreeRuns, ListsRunsOfTheFillLargestFirst) {
  const bytes image = image_with_runs();
  struct row {
    const char* name;
    fill_rule fill;
    std::uint64_t min_size;
    file_range within;
    std::vector<std::uint64_t> offsets;  // of the runs, in order
  };
  const file_range all{0, image.size()};
  // A range clips a run before its size is judged. From 0x500 the FF run keeps 0x200 of its 0x300
  // bytes and still comes first. From 0xF80 only 0x80 bytes remain before the image ends, under
  // the minimum of 0x100, so that row expects nothing.
  const row rows[] = {
      {"00 or FF", {}, 0x100, all, {0x400, 0x100, 0xF00}},
      {"larger than two", {}, 0x101, all, {0x400}},
      {"FF only", {fill_kind::one_byte, 0xFF}, 0x100, all, {0x400, 0xF00}},
      {"37 only", {fill_kind::one_byte, 0x37}, 0x10, all, {0x800}},
      {"any byte", {fill_kind::any_byte, 0}, 0x100, all, {0x400, 0x800, 0x100, 0xF00}},
      {"clipped by a range", {}, 0x100, {0x500, 0x1000}, {0x500, 0xF00}},
      {"a range past the end", {}, 0x100, {0xF80, 0x2000}, {}},
      {"none so long", {}, 0x301, all, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::uint64_t> offsets;
    for (const free_run& run : find_free_runs(image.data(), image.size(), r.fill, r.min_size, r.within))
      offsets.push_back(run.offset);
    EXPECT_EQ(offsets, r.offsets);
  }
  // This range lies wholly inside the FF run, so the run is cut at both ends to 0x600 - 0x500 =
  // 0x100 bytes. With a minimum of 1, a stray one-byte run would show up as a second entry.
  const std::vector<free_run> clipped =
      find_free_runs(image.data(), image.size(), {}, 1, {0x500, 0x600});
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0].size, 0x100u);
  EXPECT_EQ(clipped[0].byte, 0xFF);
}

TEST(FreeRuns, OneValueThroughout) {
  const bytes image = image_with_runs();
  // Starts at 0, so the FF checked below must have been stored by the successful call.
  std::uint8_t value = 0;
  EXPECT_TRUE(is_one_value(image.data(), image.size(), 0x400, 0x300, value));
  EXPECT_EQ(value, 0xFF);
  // A single byte counts as one value, and a range may end exactly at the image's end: 0xFFF + 1 =
  // 0x1000.
  EXPECT_TRUE(is_one_value(image.data(), image.size(), 0xFFF, 1, value));
  // Offset 0x3FF still holds filler (FA), followed by fifteen bytes of the FF run, so the range
  // mixes two values.
  EXPECT_FALSE(is_one_value(image.data(), image.size(), 0x3FF, 0x10, value));
  EXPECT_FALSE(is_one_value(image.data(), image.size(), 0xF00, 0x101, value));  // past the end
  // An empty range has no value to report, so the answer is false even at an offset inside a run.
  EXPECT_FALSE(is_one_value(image.data(), image.size(), 0x400, 0, value));
  EXPECT_FALSE(is_one_value(image.data(), image.size(), 0x2000, 1, value));
}

// --- Banks ----------------------------------------------------------------------

TEST(Banks, EachBankShowsItsContiguousBytes) {
  struct row {
    mapping map;
    std::uint32_t copier;
    std::uint64_t file_size;
    std::uint8_t bank;
    std::uint64_t begin, end;  // end 0: empty
  };
  // A LoROM bank shows 0x8000 bytes, so bank 3 begins at 3 * 0x8000 = 0x18000; a HiROM bank spans
  // 0x10000, so $C1 begins at 0x10000. A copier header shifts both ends by 512: bank 1 goes from
  // 0x8000 to 0x8200. The results are file offsets, not ROM offsets.
  const row rows[] = {
      {mapping::lorom, 0, 0x20000, 0x00, 0x0, 0x8000},
      {mapping::lorom, 0, 0x20000, 0x80, 0x0, 0x8000},      // FastROM mirror
      {mapping::lorom, 0, 0x20000, 0x03, 0x18000, 0x20000},
      {mapping::lorom, 0, 0x20000, 0x04, 0, 0},             // past the end
      {mapping::lorom, 512, 0x20200, 0x01, 0x8200, 0x10200},
      {mapping::lorom, 0, 0x1C000, 0x03, 0x18000, 0x1C000}, // the last bank cut short
      {mapping::lorom, 0, 0x20000, 0x7E, 0, 0},             // work RAM
      {mapping::hirom, 0, 0x40000, 0xC1, 0x10000, 0x20000},
      {mapping::hirom, 0, 0x40000, 0x01, 0x18000, 0x20000}, // only the upper half shows
      {mapping::hirom, 0, 0x40000, 0x41, 0x10000, 0x20000},
      {mapping::exhirom, 0, 0x420000, 0x40, 0x400000, 0x410000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << vark::snes::mapping_name(r.map) << " bank " << int{r.bank});
    // The file size includes the copier header, as in 0x20200 for 0x20000 bytes of ROM. Leaving it
    // out would cut the last bank short by 512 bytes.
    const file_range range = bank_range(r.bank, image_layout{r.map, r.copier, r.file_size});
    // An empty range is expected as exactly 0 to 0, whether the bank lies past the end or shows no
    // ROM.
    EXPECT_EQ(range.begin, r.end ? r.begin : 0);
    EXPECT_EQ(range.end, r.end);
  }
}

TEST(Banks, RunsThatCrossABankBoundary) {
  const image_layout lorom{mapping::lorom, 0, 0x20000};
  // The end is exclusive: 0x7000 + 0x1000 = 0x8000 stops on the LoROM boundary without crossing
  // it. One more byte crosses, and a run of no bytes does not.
  EXPECT_FALSE(crosses_bank(0x7000, 0x1000, lorom));
  EXPECT_TRUE(crosses_bank(0x7000, 0x1001, lorom));
  EXPECT_FALSE(crosses_bank(0x7000, 0, lorom));
  const image_layout hirom{mapping::hirom, 0, 0x20000};
  // The same run is fine in HiROM, whose boundary is at 0x10000, not 0x8000. The next check starts
  // at 0xF000 and ends at 0x10001, one byte over.
  EXPECT_FALSE(crosses_bank(0x7000, 0x1001, hirom));
  EXPECT_TRUE(crosses_bank(0xF000, 0x1001, hirom));
  const image_layout copier{mapping::lorom, 512, 0x10200};
  EXPECT_TRUE(crosses_bank(0x100, 0x200, copier));  // from the copier header into the ROM
}

// --- Pointers -------------------------------------------------------------------

std::vector<std::pair<std::uint64_t, pointer_kind>> places(const std::vector<pointer_hit>& hits) {
  // Keeps the order of the hits, so comparing the result also checks how the search sorts them.
  std::vector<std::pair<std::uint64_t, pointer_kind>> out;
  for (const pointer_hit& hit : hits) out.push_back({hit.at, hit.kind});
  return out;
}

TEST(Pointers, FindsEveryKindAndMirror) {
  // A LoROM block at ROM offset 0x8400: $01:8400, or $81:8400.
  bytes image(0x10000, 0x55);
  put(image, 0x10, {0x00, 0x84, 0x01});        // snes24 $01:8400
  put(image, 0x20, {0x00, 0x84, 0x81});        // snes24 $81:8400
  // Filler follows, so three bytes here read as $55:8400 or as offset 0x558400. Neither names the
  // target, which leaves the 16-bit reading alone.
  put(image, 0x30, {0x00, 0x84});              // bank16 $8400
  // As a 24-bit SNES address this is $00:8400, ROM offset 0x400, so it is no snes24. The fourth
  // byte is filler 0x55, which rules out offset32 as well.
  put(image, 0x40, {0x00, 0x84, 0x00});        // offset24 0x8400
  put(image, 0x50, {0x00, 0x84, 0x00, 0x00});  // offset32 0x8400
  put(image, 0x60, {0x00, 0x84, 0x02});        // $02:8400 names another byte: bank16 only
  put(image, 0xFFFE, {0x00, 0x84});            // bank16 in the last two bytes
  const pointer_target target{0x8400, mapping::lorom};
  using k = pointer_kind;
  // Hits are sorted by offset, then by kind. A longer reading hides the shorter one it contains:
  // snes24 hides bank16, and offset32 hides offset24. A bank16 is still listed beside a file
  // offset, because the two interpret the bytes differently; hence two hits at both 0x40 and 0x50.
  const std::vector<std::pair<std::uint64_t, pointer_kind>> expected = {
      {0x10, k::snes24}, {0x20, k::snes24}, {0x30, k::bank16}, {0x40, k::bank16},
      {0x40, k::offset24}, {0x50, k::bank16}, {0x50, k::offset32}, {0x60, k::bank16},
      {0xFFFE, k::bank16}};
  EXPECT_EQ(places(find_pointers(image.data(), image.size(), target)), expected);
  EXPECT_EQ(pointers_at(image.data(), image.size(), 0x50, target).size(), 2u);
  // One byte further on, the first two bytes read $0184, so a pointer is not found at a misaligned
  // start. An offset beyond the image likewise gives an empty list.
  EXPECT_TRUE(pointers_at(image.data(), image.size(), 0x11, target).empty());
  EXPECT_TRUE(pointers_at(image.data(), image.size(), 0x20000, target).empty());

  // Hidden kinds are still found when asked for by kind.
  EXPECT_TRUE(pointer_of_kind_at(image.data(), image.size(), 0x10, k::bank16, target));
  EXPECT_TRUE(pointer_of_kind_at(image.data(), image.size(), 0x50, k::offset24, target));
  EXPECT_FALSE(pointer_of_kind_at(image.data(), image.size(), 0x30, k::snes24, target));
  // Only two bytes are left at 0xFFFE, so a three-byte kind cannot fit and the answer is false.
  EXPECT_FALSE(pointer_of_kind_at(image.data(), image.size(), 0xFFFE, k::snes24, target));

  // Without a map, only offsets.
  EXPECT_EQ(places(find_pointers(image.data(), image.size(), {0x8400, std::nullopt})),
            (std::vector<std::pair<std::uint64_t, pointer_kind>>{{0x40, k::offset24},
                                                                  {0x50, k::offset32}}));
}

// The order of the addresses is part of what is checked. LoROM offset 0x8400 is bank 1 plus 0x400,
// shown from $8000 up, hence $01:8400 and its mirror at $81. HiROM 0x12345 falls in the lower half
// of its bank, which banks $01 and $81 do not show; 0x1A345 falls in the upper half and gains
// both.
TEST(Pointers, MirrorsOfEachMap) {
  EXPECT_EQ(snes_addresses_of(0x8400, mapping::lorom),
            (std::vector<std::uint32_t>{0x018400, 0x818400}));
  EXPECT_EQ(snes_addresses_of(0x12345, mapping::hirom),
            (std::vector<std::uint32_t>{0xC12345, 0x412345}));
  EXPECT_EQ(snes_addresses_of(0x1A345, mapping::hirom),
            (std::vector<std::uint32_t>{0xC1A345, 0x01A345, 0x41A345, 0x81A345}));
  // LoROM offsets end at 0x80 banks * 0x8000 = 0x400000, so this one has no address.
  EXPECT_TRUE(snes_addresses_of(0x400000, mapping::lorom).empty());
  // A LoROM offset in banks $40-$6F is read through their low halves too.
  EXPECT_EQ(snes_addresses_of(0x200400, mapping::lorom).size(), 4u);
}

TEST(Pointers, RepointKeepsTheKindAndMirror) {
  using k = pointer_kind;
  // Both offsets lie in LoROM bank 1: 0xE000 - 0x8000 = 0x6000, which the bank shows at $E000. A
  // 16-bit pointer can therefore follow the move.
  const pointer_target from{0x8400, mapping::lorom}, to{0xE000, mapping::lorom};
  struct row {
    const char* name;
    pointer_hit old;
    pointer_target to;
    bytes expected;  // empty: refused
    repoint_refusal why;
  };
  // Bytes are written low first. Offset 0x10000 is LoROM bank 2, so an old pointer through $81
  // becomes $82:8000, while a bank16 has no bank byte to change and is refused. Three bytes hold
  // offsets up to 0xFFFFFF, so 0x1000000 needs an offset32.
  const row rows[] = {
      {"snes24", {0, k::snes24, 0x018400}, to, {0x00, 0xE0, 0x01}, repoint_refusal::none},
      {"snes24 FastROM", {0, k::snes24, 0x818400}, to, {0x00, 0xE0, 0x81}, repoint_refusal::none},
      {"snes24 to another bank", {0, k::snes24, 0x818400}, {0x10000, mapping::lorom},
       {0x00, 0x80, 0x82}, repoint_refusal::none},
      {"bank16 same bank", {0, k::bank16, 0x8400}, to, {0x00, 0xE0}, repoint_refusal::none},
      {"bank16 another bank", {0, k::bank16, 0x8400}, {0x10000, mapping::lorom}, {},
       repoint_refusal::other_bank},
      {"offset24", {0, k::offset24, 0x8400}, to, {0x00, 0xE0, 0x00}, repoint_refusal::none},
      {"offset24 past 16 MiB", {0, k::offset24, 0x8400}, {0x1000000, mapping::exhirom}, {},
       repoint_refusal::too_far},
      {"offset32 past 16 MiB", {0, k::offset32, 0x8400}, {0x1000000, std::nullopt},
       {0x00, 0x00, 0x00, 0x01}, repoint_refusal::none},
      {"snes24 beyond the map", {0, k::snes24, 0x018400}, {0x400000, mapping::lorom}, {},
       repoint_refusal::no_snes_address},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const repointed made = repoint(r.old, from, r.to);
    // The reason and the bytes are checked together: a refusal gives a reason and no bytes, a
    // success gives bytes and none as its reason.
    EXPECT_EQ(made.why, r.why);
    EXPECT_EQ(made.bytes, r.expected);
  }
  // HiROM: a 16-bit address read with bank $C1 may name the lower half.
  const repointed lower = repoint({0, k::bank16, 0xA345}, {0x1A345, mapping::hirom},
                                  {0x11000, mapping::hirom});
  // Offset 0x11000 is $C1:1000, in the same 64 KiB bank as the old target, so the low word $1000
  // suffices.
  EXPECT_EQ(lower.bytes, (bytes{0x00, 0x10}));
}

// Likely places: a snes24, or an entry of a table of 4 or more pointers of
// its kind, a pointer's size apart, naming bytes within 4 KiB of the block.
TEST(Pointers, LikelyOnesFirstTablesJudgedByTheirNeighbours) {
  // A LoROM block at ROM offset 0x8400 ($01:8400); filler 0x55 (a bank16
  // $5555 reads no ROM).
  bytes image(0x20000, 0x55);
  put(image, 0x100, {0x00, 0x84});                                        // lone bank16
  // The entries name 0x9000, 0x8400, 0x8880 and 0x9110, the farthest 0xD10 from the block. The
  // pointer to the block is the second entry, at 0x202, so neighbours on both sides must be
  // counted.
  put(image, 0x200, {0x00, 0x90, 0x00, 0x84, 0x80, 0x88, 0x10, 0x91});     // table of 4 bank16
  put(image, 0x300, {0x00, 0x84, 0x80, 0x88, 0x10, 0x91});                 // only 3
  // $C000 is ROM offset 0xC000, 0x3C00 from the block, so it does not count and three entries
  // remain.
  put(image, 0x400, {0x00, 0xC0, 0x00, 0x84, 0x80, 0x88, 0x10, 0x91});     // $C000: too far
  put(image, 0x500, {0x00, 0x84, 0x01, 0x00, 0x90, 0x01});                 // snes24 and one more
  // The second entry, at 0x603, names the block as offset24. Its low two bytes also read as bank16
  // $8400, but steps of two bytes from there find no table, so that reading is listed as unlikely.
  put(image, 0x600, {0x10, 0x80, 0x00, 0x00, 0x84, 0x00, 0x10, 0x88, 0x00,
                     0x10, 0x89, 0x00, 0x10, 0x8A, 0x00});                 // offset24 table of 5
  put(image, 0x1FFFE, {0x00, 0x84});                                      // at the end
  pointer_query query;
  query.target = {0x8400, mapping::lorom};
  const pointer_list list = list_pointers(image.data(), image.size(), query);
  std::vector<std::tuple<std::uint64_t, pointer_kind, bool, std::size_t>> got;
  for (const ranked_pointer& p : list.places)
    got.push_back({p.hit.at, p.hit.kind, p.likely, p.table_entries});
  using k = pointer_kind;
  // The likely places come first, with the snes24 at 0x500 ahead of the bank16 at 0x202 despite
  // its higher offset. The unlikely ones follow by offset. A count of 0 means no table was
  // credited, even for the three entries at 0x300.
  const std::vector<std::tuple<std::uint64_t, pointer_kind, bool, std::size_t>> expected = {
      {0x500, k::snes24, true, 0},   {0x202, k::bank16, true, 4},  {0x603, k::offset24, true, 5},
      {0x100, k::bank16, false, 0},  {0x300, k::bank16, false, 0}, {0x402, k::bank16, false, 0},
      {0x603, k::bank16, false, 0},  {0x1FFFE, k::bank16, false, 0}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(list.likely, 3u);
  // Counts run in the order snes24, bank16, offset24, offset32 and include unlikely places: 1 + 6
  // + 1 + 0 = 8. The text leaves out a kind that has none.
  EXPECT_EQ(list.counts, (std::array<std::size_t, 4>{1, 6, 1, 0}));
  EXPECT_EQ(pointer_counts_text(list), "8 places: 1 snes24, 6 bank16, 1 offset24");

  // Kinds and a range of places; a pointer must lie wholly inside it.
  query.kinds = kind_bit(k::bank16) | kind_bit(k::snes24);
  // The end is exclusive, so the two bytes at 0x1FFFE, which reach 0x20000, no longer fit. The
  // lone pointer at 0x100 lies before the start.
  query.within = {0x200, 0x1FFFF};
  const pointer_list kept = list_pointers(image.data(), image.size(), query);
  std::vector<std::uint64_t> at;
  for (const ranked_pointer& p : kept.places) at.push_back(p.hit.at);
  EXPECT_EQ(at, (std::vector<std::uint64_t>{0x500, 0x202, 0x300, 0x402, 0x603}));
  EXPECT_EQ(pointer_counts_text(kept), "5 places: 1 snes24, 4 bank16");
  // The pointer at 0x100 starts exactly at the exclusive end, so nothing is left.
  query.within = {0, 0x100};
  EXPECT_EQ(pointer_counts_text(list_pointers(image.data(), image.size(), query)), "no place");
}

TEST(Pointers, KindsByName) {
  struct row {
    const char* list;
    pointer_kinds kinds;
    const char* error;
  };
  using k = pointer_kind;
  // Names are matched whole and in lower case. One bad name fails the whole list: the result is 0
  // even when a good name came before it, and the message quotes the bad one.
  const row rows[] = {
      {"snes24", kind_bit(k::snes24), ""},
      {"bank16,offset32", kind_bit(k::bank16) | kind_bit(k::offset32), ""},
      {"snes24,bank16,offset24,offset32", all_pointer_kinds, ""},
      {"snes24,bank", 0, "'bank' is no kind of pointer (snes24, bank16, offset24, offset32)"},
      {"snes24,", 0, "'' is no kind of pointer (snes24, bank16, offset24, offset32)"},
      {"", 0, "'' is no kind of pointer (snes24, bank16, offset24, offset32)"},
      {"SNES24", 0, "'SNES24' is no kind of pointer (snes24, bank16, offset24, offset32)"},
  };
  for (const row& r : rows) {
    // A fresh string for each row, so a message left from an earlier row cannot satisfy a later
    // one.
    std::string error;
    EXPECT_EQ(parse_pointer_kinds(r.list, error), r.kinds) << r.list;
    EXPECT_EQ(error, r.error) << r.list;
  }
}

// --- Checksum -------------------------------------------------------------------

TEST(Checksum, RecomputedAfterAnEditIsValidAgain) {
  struct row {
    const char* name;
    std::size_t size;
    vark_test::rom_header header;
  };
  vark_test::rom_header hirom;
  hirom.at = vark_test::hirom_header_at;
  hirom.map_byte = vark_test::hirom_map_byte;
  const row rows[] = {
      {"LoROM", 0x20000, {}},
      {"LoROM of 96 KiB", 0x18000, {}},  // the last 32 KiB count twice
      {"HiROM", 0x20000, hirom},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bytes rom = vark_test::rom_builder(r.size).header(r.header).rom();
    checksum_check before = check_checksum(rom.data(), rom.size());
    ASSERT_EQ(before.state, checksum_state::valid);
    EXPECT_EQ(before.header_at, r.header.at);
    // The edits keep clear of the header, so the recorded checksum stays as it was and goes stale.
    // The last byte is flipped too; in the 96 KiB image it belongs to the part that counts twice.
    for (std::size_t i = 0x100; i < 0x400; ++i) rom[i] = 0xFF;
    rom[r.size - 1] ^= 0x40;
    EXPECT_EQ(check_checksum(rom.data(), rom.size()).state, checksum_state::not_valid);
    // The header position comes from the check made before the edit.
    const std::uint16_t written = write_checksum(rom.data(), rom.size(), before.header_at);
    const checksum_check after = check_checksum(rom.data(), rom.size());
    EXPECT_EQ(after.state, checksum_state::valid);
    EXPECT_EQ(after.recorded, written);
    // The sum is taken again with the new checksum in place. That works because a checksum and its
    // complement add up to the same byte total whatever the value, so storing them does not change
    // the sum.
    EXPECT_EQ(written, vark::snes::rom_checksum(rom.data(), rom.size()));
  }
}

TEST(Checksum, WrongOrMissingHeaders) {
  vark_test::rom_header wrong;
  wrong.checksum = vark_test::checksum_kind::wrong;
  const bytes rom = vark_test::rom_builder(0x10000).header(wrong).rom();
  const checksum_check check = check_checksum(rom.data(), rom.size());
  EXPECT_EQ(check.state, checksum_state::not_valid);
  EXPECT_NE(check.recorded, check.computed);
  // The same byte throughout offers no header to recognise, which is a different state from a
  // header with a wrong checksum.
  const bytes plain(0x10000, 0x12);
  EXPECT_EQ(check_checksum(plain.data(), plain.size()).state, checksum_state::no_header);
  // Passes a size of 10 for the same buffer: too short to hold a header, which is reported as no
  // header.
  EXPECT_EQ(check_checksum(plain.data(), 10).state, checksum_state::no_header);
}

}  // namespace
