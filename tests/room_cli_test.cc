// End-to-end tests of room for a grown block: free lists runs of a fill
// byte, pointers finds the block's pointers, insert moves the block with
// --to, pads the old one, rewrites the pointers, keeps the checksum valid
// and writes BPS and IPS patches that turn the old image into the new one.
// Every refusal leaves the image as it was.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/block_builder.h"
#include "tests/data_gen.h"
#include "tests/patch_appliers.h"
#include "tests/rom_builder.h"
#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vark_test::read_file;
using vark_test::write_file;
using bytes = std::vector<std::uint8_t>;

// The variable's value is not looked at: being set is enough, whatever it holds. Tests ask this to
// leave out parts that depend on a POSIX shell or would be slow under Wine.
bool on_windows_build() { return std::getenv("VARK_TEST_WINDOWS") != nullptr; }

// Each char converts to an unsigned byte modulo 256, so bytes of 0x80 and above survive even where
// char is signed. Binary files read as strings can therefore be compared with images byte for
// byte.
bytes as_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

// A 128 KiB LoROM image with a valid checksum:
//   0x100  $00:8400 as snes24; 0x110 $80:8400 as snes24; 0x120 $8400 as bank16
//   0x400  the worked example ($00:8400), 17 bytes
//   0x6000-0x7BFF  FF (bank $00)       0xC000-0xCFFF  00 (bank $01)
//   0x17000-0x18FFF  FF, across the boundary of banks $02 and $03
bytes room_image(vark_test::checksum_kind checksum = vark_test::checksum_kind::correct) {
  // The size is a power of two, so checksum_of() sums the bytes once with nothing repeated. What
  // the puts leave uncovered is varied filler, in which a two-byte pointer to the block can turn
  // up by chance; the pointer tests allow for such extra hits.
  vark_test::rom_builder rom(0x20000);
  // Pointers are stored low byte first. In LoROM, $00:8400 is offset 0x8400 - 0x8000 = 0x400,
  // where the block goes, and $80:8400 shows the same byte through the mirror bank. The first run
  // ends at 0x6000 + 0x1C00 - 1 = 0x7BFF, short of the header at 0x7FC0; the last one straddles
  // 0x18000.
  rom.put(0x100, {0x00, 0x84, 0x00})
      .put(0x110, {0x00, 0x84, 0x80})
      .put(0x120, {0x00, 0x84})
      .put(0x400, vark_test::worked_example)
      .put(0x6000, bytes(0x1C00, 0xFF))
      .put(0xC000, bytes(0x1000, 0x00))
      .put(0x17000, bytes(0x2000, 0xFF));
  // The default header sits at 0x7FC0. Its checksum is worked out in rom(), after all the puts, so
  // a test that edits the returned bytes is left with a checksum that no longer matches.
  vark_test::rom_header header;
  header.checksum = checksum;
  return rom.header(header).rom();
}

// Whether the LoROM header at 0x7FC0 holds the image's checksum and its complement.
bool checksum_valid(const bytes& image) {
  // The complement comes first, at header offset 0x1C, and the checksum follows at 0x1E, both low
  // byte first as write_pair() stores them.
  const std::uint16_t complement = static_cast<std::uint16_t>(image[0x7FDC] | image[0x7FDD] << 8);
  const std::uint16_t checksum = static_cast<std::uint16_t>(image[0x7FDE] | image[0x7FDF] << 8);
  // Both halves are needed. An image built with checksum_kind::wrong holds a value and its true
  // complement, so it passes the first condition and fails the second.
  return (checksum ^ complement) == 0xFFFF && checksum == vark_test::rom_builder::checksum_of(image);
}

// The tests and helpers share fixed names inside dir: image.sfc is the image under test and
// out.bin the decoder's output. Commands name files relative to dir, and a test has to write
// image.sfc before it calls image() or decoded_at().
class Room : public vark_test::tool_test {
 protected:
  // The status is handed back unchecked, since many tests expect a refusal with status 1 and then
  // look at err.
  vark_test::run_result companion(const std::vector<std::string>& args) {
    return run_tool("VARKESTROLIUM_C", args);
  }
  // Reads the file anew on each call, so a result kept from before a command still holds the old
  // bytes and can be compared with a later call.
  bytes image() { return as_bytes(read_file(dir / "image.sfc")); }
  // What varkestrolium_d decodes at `offset` of the image, or "refused".
  std::string decoded_at(const std::string& offset) {
    // The status decides before out.bin is read, so a refusal can't pass off the output of an
    // earlier call as its own.
    const vark_test::run_result r = run_tool("VARKESTROLIUM_D", {"image.sfc", "out.bin", offset});
    return r.status == 0 ? read_file(dir / "out.bin") : "refused";
  }
};

// Flattens each run to its offset and a short text, so that a whole report compares in one step:
// 8192 bytes of 255 at 0x17000 over a bank boundary become {0x17000, "8192x255 crossing"}. The
// report's order is kept, which lets the comparison check the sorting too.
std::vector<std::pair<std::uint64_t, std::string>> runs_of(const nlohmann::json& report) {
  std::vector<std::pair<std::uint64_t, std::string>> runs;
  for (const auto& run : report["runs"])
    runs.push_back({run["offset"].get<std::uint64_t>(),
                    std::to_string(run["size"].get<std::uint64_t>()) + "x" +
                        std::to_string(run["byte"].get<unsigned>()) +
                        (run["crosses_bank"].get<bool>() ? " crossing" : "")});
  return runs;
}

TEST_F(Room, FreeListsRunsOfTheFillLargestFirst) {
  write_file(dir / "image.sfc", room_image());
  // The minimum is given in hexadecimal here and in decimal in most rows below; 0x1000 and 4096
  // ask for the same size. The run at 0xC000 is long enough but lies in bank $01, so --bank 00
  // drops it.
  vark_test::run_result r = companion({"free", "image.sfc", "0x1000", "--bank", "00"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "runs of $00 or $FF, 4096 bytes or more in bank $00 (0x0-0x7FFF), largest first:\n"
            "  0x6000-0x7BFF ($00:E000-$00:FBFF, LoROM)  7168 bytes of $FF\n"
            "1 run\n");

  struct row {
    std::vector<std::string> args;
    std::vector<std::pair<std::uint64_t, std::string>> runs;
  };
  // Bank $81 mirrors $01, offsets 0x8000-0xFFFF, hence the run at 0xC000. Bank $02 ends at
  // 0x17FFF, so 4096 of the 8192 bytes at 0x17000 remain: just enough for the minimum, and no
  // longer crossing. A minimum of 8193 is one more than the longest run and gives an empty list,
  // still with status 0. The fill is given both as a separate argument and after an equals sign.
  const row rows[] = {
      {{"4096"}, {{0x17000, "8192x255 crossing"}, {0x6000, "7168x255"}, {0xC000, "4096x0"}}},
      {{"4096", "--fill", "ff"}, {{0x17000, "8192x255 crossing"}, {0x6000, "7168x255"}}},
      {{"4096", "--fill=00"}, {{0xC000, "4096x0"}}},
      {{"0x100", "--bank", "$81"}, {{0xC000, "4096x0"}}},
      {{"4096", "--bank", "02"}, {{0x17000, "4096x255"}}},  // cut at the bank's end
      {{"8193"}, {}},
  };
  // Here --json stands before the minimum size, so options have to be accepted ahead of it. A
  // failed comparison names just the row's first argument, which four rows share; the printed runs
  // tell them apart.
  for (const row& c : rows) {
    std::vector<std::string> args = {"free", "image.sfc", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = companion(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runs_of(nlohmann::json::parse(r.out)), c.runs) << c.args[0];
  }
}

TEST_F(Room, PointersListsEveryKind) {
  write_file(dir / "image.sfc", room_image());
  vark_test::run_result r = companion({"pointers", "image.sfc", "$00:8400", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  std::vector<std::pair<std::uint64_t, std::string>> found;
  // Keeps the area of the three planted pointers, which end at 0x121. Chance matches in the filler
  // further on would make the full list depend on the filler formula.
  for (const auto& p : report["pointers"])
    if (p["offset"] < 0x200) found.push_back({p["offset"], p["kind"]});
  // Each place appears once: the bytes at 0x100 also begin with 00 84, but are listed as snes24
  // and not a second time as bank16. The mirror address $80:8400 at 0x110 counts as a pointer to
  // the block as well.
  EXPECT_EQ(found, (std::vector<std::pair<std::uint64_t, std::string>>{
                       {0x100, "snes24"}, {0x110, "snes24"}, {0x120, "bank16"}}));
  EXPECT_EQ(report["snes_address"], "$00:8400");

  r = companion({"pointers", "image.sfc", "0x400"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind() with position 0 can match only at the start, so a result of 0 means the output begins
  // with this text. Whatever the filler adds after the planted pointers stays unchecked.
  EXPECT_EQ(r.out.rfind("pointers to 0x400 ($00:8400, LoROM) in image.sfc:\n"
                        "  0x100 ($00:8100, LoROM)  snes24   $00:8400  24-bit SNES address\n"
                        "  0x110 ($00:8110, LoROM)  snes24   $80:8400  24-bit SNES address\n"
                        "  0x120 ($00:8120, LoROM)  bank16   $8400     16-bit address in its bank\n",
                        0),
            0u)
      << r.out;
}

// --kind and --bank keep some places; the likely ones come first; the
// report counts the places by kind.
TEST_F(Room, PointersKeepKindsAndBanksLikelyOnesFirst) {
  bytes rom = room_image();
  // A table of bank16 pointers into bank $00 at 0x8000 ($01:8000), and a
  // lone one at 0x8100; the lone one comes first by place, last by rank.
  const bytes table = {0x00, 0x80, 0x00, 0x84, 0x40, 0x84, 0x00, 0x88};
  // The entries are $8000, $8400, $8440 and $8800, so the one that names the block is the second,
  // at 0x8002, in a table of four.
  std::copy(table.begin(), table.end(), rom.begin() + 0x8000);
  rom[0x8100] = 0x00;
  rom[0x8101] = 0x84;
  // With 0x99 as the third byte, the place reads as $99:8400 in 24 bits, which is not the block,
  // so it can count as a bank16 pointer alone.
  rom[0x8102] = 0x99;
  write_file(dir / "image.sfc", rom);
  vark_test::run_result r = companion({"pointers", "image.sfc", "$00:8400", "--kind", "bank16",
                                       "--bank", "01", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json report = nlohmann::json::parse(r.out);
  std::vector<std::string> found;
  // Builds one line per pointer with the offset in decimal: the table's entry becomes "32770
  // bank16 likely 4" and the lone pointer "33024 bank16 0".
  for (const auto& p : report["pointers"])
    found.push_back(std::to_string(p["offset"].get<std::uint64_t>()) + " " + p["kind"].get<std::string>() +
                    (p["likely"].get<bool>() ? " likely " : " ") + std::to_string(p["table_entries"].get<int>()));
  // Stops the test before front() is called on an empty vector, which would be undefined. The
  // table's entry and the lone pointer make two; filler may add more.
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found.front(), std::to_string(0x8002) + " bank16 likely 4");
  EXPECT_EQ(report["bank"], "$01");
  // With --kind bank16, the count for that kind has to equal the length of the list. The snes24
  // count must be present as 0: a missing key would read as null, which does not equal 0.
  EXPECT_EQ(report["counts"]["bank16"], found.size());
  EXPECT_EQ(report["counts"]["snes24"], 0);
  EXPECT_EQ(report["likely"], 1);
  EXPECT_NE(std::find(found.begin(), found.end(), std::to_string(0x8100) + " bank16 0"), found.end());
  // Bank $01 of a LoROM image is offsets 0x8000 to 0xFFFF, so chance matches elsewhere must have
  // been dropped.
  for (const auto& p : report["pointers"]) {
    EXPECT_GE(p["offset"].get<std::uint64_t>(), 0x8000u);
    EXPECT_LT(p["offset"].get<std::uint64_t>(), 0x10000u);
  }

  r = companion({"pointers", "image.sfc", "$00:8400", "--kind", "snes24,bank16", "--bank", "00"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("pointers to 0x400 ($00:8400, LoROM) in image.sfc in bank $00 (0x0-0x7FFF):\n"
                        "  0x100 ($00:8100, LoROM)  snes24   $00:8400  24-bit SNES address\n"
                        "  0x110 ($00:8110, LoROM)  snes24   $80:8400  24-bit SNES address\n",
                        0),
            0u)
      << r.out;
  // The number of bank16 places is left out of both searches because the filler contributes to it;
  // the two snes24 pointers are fixed.
  EXPECT_NE(r.out.find(" places: 2 snes24, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" bank16; 2 likely, listed first (snes24, or in a table)\n"), std::string::npos)
      << r.out;

  // These messages are compared whole, up to the newline. In the first row the valid snes24 does
  // not save the list: the unknown second item refuses it all.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--kind", "snes24,bank"}, "--kind: 'bank' is no kind of pointer (snes24, bank16, offset24, offset32)"},
           {{"--bank", "1x"}, "--bank takes a bank in hexadecimal ($00 to $FF), not '1x'"},
           {{"--bank", "7E"}, "bank $7E shows no byte of the image (LoROM)"}}) {
    std::vector<std::string> full = {"pointers", "image.sfc", "0x400"};
    full.insert(full.end(), args.begin(), args.end());
    r = companion(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varkestrolium_c: " + message + "\n");
  }
}

// The whole path for a block that has grown: moved into free room in its
// bank, the old one padded, two pointers rewritten, the checksum kept
// valid, and patches that turn the old image into the new one.
TEST_F(Room, InsertMovesTheBlockAndRepointsIt) {
  // Kept in memory because the insertion overwrites the file, while the count of changed bytes and
  // both patches need the old image.
  const bytes before = room_image();
  write_file(dir / "image.sfc", before);
  // These 900 bytes pack into 482, far more than the 17 of the old block. The first insert,
  // without --to, must therefore fail, and its hint has to name 482 as the size to look for.
  const bytes text = vark_test::text_bytes(900, 7);
  write_file(dir / "edit.bin", text);
  vark_test::run_result r = companion({"insert", "edit.bin", "image.sfc", "$00:8400"});
  ASSERT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(varkestrolium_c free image.sfc 482 lists room to move it to with --to; -f takes "
                       "the bytes after it, where nothing that scan lists lies)"),
            std::string::npos)
      << r.err;

  // $00:E000 is offset 0x6000, the start of the 7168-byte run of FF. The two pointers are named in
  // different ways, by bare offset and by kind with a SNES address; $00:8110 is offset 0x110.
  r = companion({"insert", "edit.bin", "image.sfc", "$00:8400", "--to", "$00:E000", "--pad", "FF",
                 "--repoint", "0x100", "--repoint=snes24@$00:8110", "--bps", "edit.bps", "--ips",
                 "edit.ips", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["moved"], true);
  EXPECT_EQ(report["offset"], 0x400);
  EXPECT_EQ(report["written_offset"], 0x6000);
  EXPECT_EQ(report["written_snes_address"], "$00:E000");
  EXPECT_EQ(report["freed_offset"], 0x400);
  EXPECT_EQ(report["freed_size"], 17);
  EXPECT_EQ(report["padded"], 0xFF);
  EXPECT_EQ(report["repointed"].size(), 2u);
  // The second pointer keeps its own mirror bank: $80:8400 becomes $80:E000, not $00:E000.
  EXPECT_EQ(report["repointed"][1]["new_value"], 0x80E000);
  EXPECT_EQ(report["checksum"], "recomputed");

  const bytes after = image();
  EXPECT_EQ(decoded_at("0x6000"), std::string(text.begin(), text.end()));
  EXPECT_EQ(bytes(after.begin() + 0x400, after.begin() + 0x411), bytes(17, 0xFF));
  EXPECT_EQ(bytes(after.begin() + 0x100, after.begin() + 0x103), (bytes{0x00, 0xE0, 0x00}));
  EXPECT_EQ(bytes(after.begin() + 0x110, after.begin() + 0x113), (bytes{0x00, 0xE0, 0x80}));
  EXPECT_EQ(bytes(after.begin() + 0x120, after.begin() + 0x122), (bytes{0x00, 0x84}));  // not asked
  EXPECT_TRUE(checksum_valid(after));
  EXPECT_EQ(report["checksum_value"], after[0x7FDE] | after[0x7FDF] << 8);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
  // An upper limit for stray writes: the 17 padded bytes, the new block, two pointers of 3 bytes,
  // and 4 bytes of checksum and complement. The count can be lower, since a written byte may equal
  // the old one, as the pointers' low byte 00 does.
  EXPECT_LE(changed, 17 + report["block_size"].get<std::size_t>() + 6 + 4);

  for (const char* patch : {"edit.bps", "edit.ips"}) {
    const bytes p = as_bytes(read_file(dir / patch));
    const vark_test::applied a = std::string(patch) == "edit.bps" ? vark_test::apply_bps(before, p)
                                                                   : vark_test::apply_ips(before, p);
    ASSERT_TRUE(a.ok) << patch << ": " << a.error;
    EXPECT_TRUE(a.out == after) << patch;
  }
}

TEST_F(Room, InsertSaysWhatBecameOfTheBytes) {
  write_file(dir / "image.sfc", room_image());
  // The arithmetic behind the expected text: 8 of 9 bytes is 88.9%, and 17 - 8 leaves 9 freed
  // bytes, 0x408 to 0x410.
  write_file(dir / "short.bin", as_bytes("ABCABCABC"));  // 8 bytes packed: 9 freed
  vark_test::run_result r = companion({"insert", "short.bin", "image.sfc", "400"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The checksum line's values depend on the filler, so the end of the expected text is cut from
  // the output itself. If that line were missing, find() would return npos and substr() would
  // throw, which fails the test.
  EXPECT_EQ(r.out,
            "input 9 bytes, block 8 bytes, ratio 88.9%, written at 0x400 ($00:8400, LoROM) over "
            "the 17-byte block\n"
            "  wrote 8 bytes: 0x400-0x407 ($00:8400-$00:8407, LoROM)\n"
            "  freed 9 bytes after it: 0x408-0x410 ($00:8408-$00:8410, LoROM), left as they were "
            "(--pad FF or --pad 00 fills them)\n" +
                std::string(r.out.substr(r.out.find("  checksum recomputed: "))));
  EXPECT_TRUE(checksum_valid(image()));

  // The insertion above changed the file, so the next one starts from a fresh image with the
  // 17-byte block in place.
  write_file(dir / "image.sfc", room_image());
  r = companion({"insert", "short.bin", "image.sfc", "400", "--pad", "00", "--no-checksum"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("0x408-0x410 ($00:8408-$00:8410, LoROM), filled with $00\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  checksum left as it was in the internal header at 0x7FC0 ($00:FFC0, "
                       "LoROM) (--no-checksum)\n"),
            std::string::npos)
      << r.out;
  // The end iterator at 0x411 is exclusive, so this covers the nine freed bytes. The checksum must
  // now fail: the bytes changed while the header kept the old sum.
  const bytes padded = image();
  EXPECT_EQ(bytes(padded.begin() + 0x408, padded.begin() + 0x411), bytes(9, 0x00));
  EXPECT_FALSE(checksum_valid(image()));

  // A checksum that was wrong before stays as it was.
  const bytes wrong = room_image(vark_test::checksum_kind::wrong);
  write_file(dir / "image.sfc", wrong);
  r = companion({"insert", "short.bin", "image.sfc", "400"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  checksum left as it was: the internal header at 0x7FC0 ($00:FFC0, LoROM) "
                       "records $"),
            std::string::npos)
      << r.out;
  const bytes kept = image();
  // Compares the four stored bytes themselves, because checksum_valid() would also be false for
  // some other wrong value.
  EXPECT_EQ(bytes(kept.begin() + 0x7FDC, kept.begin() + 0x7FE0),
            bytes(wrong.begin() + 0x7FDC, wrong.begin() + 0x7FE0));
}

TEST_F(Room, RefusalsLeaveTheImageAsItWas) {
  const bytes original = room_image();
  write_file(dir / "image.sfc", original);
  write_file(dir / "edit.bin", vark_test::text_bytes(900, 7));
  write_file(dir / "notes.txt", as_bytes("not a patch"));
  const std::vector<std::string> insert = {"insert", "edit.bin", "image.sfc", "$00:8400"};
  struct refusal {
    // The message is a prefix of what follows the program's name on stderr, so a row may stop
    // where the rest is of no interest.
    std::vector<std::string> args;
    std::string message;
  };
  // The new block takes 482 bytes, or 0x1E2. From 0x3F8 it would reach 0x5D9 and run over the old
  // block at 0x400; at 0x1FFFF one byte of the image is left. The values $6A and $A6 come from
  // rom_builder's filler, so a new filler formula changes that message: at 0x5000 the shifted
  // product's low byte 0x3A, XORed with 0x50, gives 0x6A.
  const refusal cases[] = {
      {{"--to", "$00:D000"}, "the 482 bytes at 0x5000-0x51E1 ($00:D000-$00:D1E1, LoROM) are not "
                             "free: not one value throughout ($6A at 0x5000, $A6 at 0x5001); image "
                             "untouched (varkestrolium_c free image.sfc 482 lists room, -f writes "
                             "anyway)"},
      {{"--to", "0x3F8"}, "the new place 0x3F8-"},
      {{"--to", "0x400"}, "--to names the old block's own place; image untouched (leave --to out "
                          "to write over it)"},
      {{"--to", "0x1FFFF"}, "the new block takes "},
      {{"--repoint", "0x100"}, "--repoint needs --to: without it the block stays at 0x400 "
                               "($00:8400, LoROM); image untouched"},
      {{"--to", "$00:E000", "--repoint", "0x104"},
       "--repoint 0x104: the bytes at 0x104 hold no pointer to 0x400 ($00:8400, LoROM) "
       "(varkestrolium_c pointers image.sfc 0x400 lists them); image untouched"},
      {{"--to", "$01:C000", "--repoint", "0x100,0x120"},
       "--repoint 0x120: the 16-bit address in its bank at 0x120 ($00:8120, LoROM) can't name "
       "0xC000 ($01:C000, LoROM): it lies in another bank than 0x400 ($00:8400, LoROM) "
       "(varkestrolium_c free image.sfc 482 --bank 00 finds room in the old bank); image "
       "untouched"},
      {{"--to", "$00:E000", "--repoint", "0x100,0x100"},
       "--repoint 0x100: the 24-bit SNES address at 0x100 ($00:8100, LoROM) overlaps 0x100-0x102 "
       "($00:8100-$00:8102, LoROM), the new block, the old one or another pointer; image "
       "untouched"},
      {{"--to", "$00:E000", "--repoint", "hex24@0x100"},
       "--repoint hex24@0x100: 'hex24' is no kind of pointer (snes24, bank16, offset24, offset32)"},
      {{"--to", "$00:E000", "--pad", "0x100"},
       "--pad takes a byte in hexadecimal (FF, 00, $FF, 0xFF), not '0x100'"},
      {{"--to", "$00:E000", "--bps", "image.sfc"},
       "the BPS patch file image.sfc is the image; image untouched"},
      {{"--to", "$00:E000", "--ips", "notes.txt"},
       "notes.txt exists and is not an IPS patch; image untouched (name another file)"},
      {{"--to", "$7E:0000"}, "--to: address '$7E:0000' is in WRAM ($7E:0000-$7F:FFFF) (LoROM)"},
  };
  // The image is not rewritten between rows, so each one starts from what the last left. The
  // checks don't end the loop; after a row that did change the image, later rows can fail as a
  // consequence.
  for (const refusal& c : cases) {
    std::vector<std::string> args = insert;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const vark_test::run_result r = companion(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err.rfind("varkestrolium_c: " + c.message, 0), 0u) << r.err;
    EXPECT_TRUE(image() == original) << c.message;
  }
  // The file refused as a patch target must have kept its content as well.
  EXPECT_EQ(read_file(dir / "notes.txt"), "not a patch");

  // -f writes at --to whatever lies there; --pad then needs a valid old block.
  vark_test::run_result r = companion({"insert", "-f", "edit.bin", "image.sfc", "5000", "--to",
                                       "$00:E000", "--pad", "FF"});
  // The address 5000 is read as hexadecimal. Filler lies there, not a block, so -f has no size to
  // give --pad.
  EXPECT_EQ(r.err, "varkestrolium_c: --pad needs the old block's size, but there is no valid "
                   "block at 0x5000 ($00:D000, LoROM) (it would decode to 65,536 bytes or more); "
                   "image untouched\n");
  EXPECT_TRUE(image() == original);
  // Here -f accepts the occupied place refused in the first row. The command changes the image, so
  // it has to come after the comparisons with original.
  r = companion({"insert", "-f", "edit.bin", "image.sfc", "$00:8400", "--to", "$00:D000"});
  EXPECT_EQ(r.status, 0) << r.err;

  if (on_windows_build()) return;  // the same parsing on both builds; Wine is slow to start

  // Checks the status and that something is printed, without fixing the wording. The cases are a
  // size of zero or with a stray letter, an unknown fill, banks out of range or without image
  // bytes, and an address in WRAM.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"free", "image.sfc", "0"}, {"free", "image.sfc", "12x"},
           {"free", "image.sfc", "16", "--fill", "none"}, {"free", "image.sfc", "16", "--bank", "7E"},
           {"free", "image.sfc", "16", "--bank", "100"}, {"pointers", "image.sfc", "$7F:0000"}}) {
    r = companion(args);
    EXPECT_EQ(r.status, 1) << args[2];
    EXPECT_NE(r.err, "") << args[2];
  }
}

// Patches describe the image written, so they come after it: an image that
// cannot be written leaves no patch, and a patch that cannot be written
// leaves the new image and says so.
TEST_F(Room, PatchesAreWrittenOnlyAfterTheImage) {
  if (on_windows_build()) return;  // file-size limits are a POSIX shell's
  write_file(dir / "image.sfc", room_image());
  write_file(dir / "edit.bin", as_bytes("HELLO"));
  const bytes original = image();
  // The limit counts blocks of 512 bytes, or 1024 in some shells, so it is 8 KiB at most, far
  // below the 128 KiB image. Writing past it raises SIGXFSZ, which by default ends the process;
  // the expected message needs the tool to outlive that and report the failed write.
  vark_test::run_result r = run_shell(
      "ulimit -f 8; " + tool_command("VARKESTROLIUM_C", {"insert", "edit.bin", "image.sfc", "0x400",
                                                         "--bps", "p.bps", "--ips", "p.ips"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varkestrolium_c: cannot write the new content of image.sfc: File too large\n");
  EXPECT_TRUE(image() == original);
  EXPECT_FALSE(fs::exists(dir / "p.bps") || fs::exists(dir / "p.ips"));

  // No directory named missing exists, so the patch can't be created. The status is 1 although the
  // image was written, which is why the output and the decoded block are checked as well.
  r = companion({"insert", "edit.bin", "image.sfc", "0x400", "--bps", "missing/p.bps"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("varkestrolium_c: image.sfc was written, but not its patch: cannot write "
                        "missing/p.bps", 0), 0u) << r.err;
  EXPECT_NE(r.out.find("wrote 8 bytes"), std::string::npos) << r.out;
  EXPECT_EQ(decoded_at("400"), "HELLO");
}

// An IPS patch can't reach past 16 MiB: refused before anything is written.
TEST_F(Room, IpsPatchesStopAtSixteenMebibytes) {
  if (on_windows_build()) GTEST_SKIP() << "a 17 MiB image is slow to write under Wine";
  // The image is 17 MiB of zeros, and the block sits 0x100 bytes past the 16 MiB mark. IPS records
  // hold 24-bit offsets, so 0xFFFFFF is the highest place they can name.
  bytes big(0x1100000, 0x00);
  std::copy(vark_test::worked_example.begin(), vark_test::worked_example.end(),
            big.begin() + 0x1000100);
  write_file(dir / "image.sfc", big);
  write_file(dir / "edit.bin", as_bytes("ABCABCABC"));
  vark_test::run_result r =
      companion({"insert", "edit.bin", "image.sfc", "1000100", "--ips", "edit.ips"});
  EXPECT_EQ(r.err, "varkestrolium_c: an IPS patch reaches the first 16 MiB only, and this "
                   "insertion changes the byte at 0x1000100; image untouched (--bps has no such "
                   "limit)\n");
  EXPECT_FALSE(fs::exists(dir / "edit.ips"));
  // The refusal left the image alone, so the same insertion can run again, and big is still the
  // right source for the BPS patch.
  r = companion({"insert", "edit.bin", "image.sfc", "1000100", "--bps", "edit.bps"});
  ASSERT_EQ(r.status, 0) << r.err;
  const vark_test::applied a = vark_test::apply_bps(big, as_bytes(read_file(dir / "edit.bps")));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.out == image());
}

}  // namespace
