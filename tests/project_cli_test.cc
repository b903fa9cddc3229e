// extract and build end to end, on generated images: a 2 MiB LoROM image
// and a 4 MiB HiROM image with a copier header, each holding blocks of
// every kind (machine code, tiles, a script, and a script packed by a
// packer greedier than ours: literals only), a snes24 pointer to each, and
// a run of $FF to move a block into.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "room/checksum.h"
#include "room/pointers.h"
#include "snes/mapping.h"
#include "tests/block_builder.h"
#include "tests/data_gen.h"
#include "tests/patch_appliers.h"
#include "tests/rom_builder.h"
#include "tests/scan_image.h"
#include "tests/tool_runner.h"

namespace {

using vark_test::bytes;
namespace fs = std::filesystem;

// Text through an ASCII table: lower case, space, comma, full stop, a line
// break and an end token.
const char table_text[] =
    "20= \n2C=,\n2E=.\n61=a\n62=b\n63=c\n64=d\n65=e\n66=f\n67=g\n68=h\n69=i\n6A=j\n6B=k\n6C=l\n"
    "6D=m\n6E=n\n6F=o\n70=p\n71=q\n72=r\n73=s\n74=t\n75=u\n76=v\n77=w\n78=x\n79=y\n7A=z\n*0A\n/00\n";

struct test_image {
  bytes image;
  std::uint32_t copier = 0;
  vark::snes::mapping map = vark::snes::mapping::lorom;
  std::vector<std::uint64_t> blocks;  // file offsets: code, tiles, script, greedy script
  std::vector<std::uint64_t> pointers;  // file offsets of a snes24 to each
};

bytes packed(const bytes& data) { return vark::compress(data.data(), data.size()).block; }

test_image make_image(std::size_t size, vark::snes::mapping map, std::uint32_t copier) {
  test_image t;
  t.copier = copier;
  t.map = map;
  bytes rom = vark_test::random_bytes(size, 7);
  const std::vector<bytes> blocks = {
      packed(vark_test::code_bytes(3000, 1)), packed(vark_test::tile_bytes(2048, 2)),
      packed(vark_test::script_bytes(1500, 3)),
      vark_test::literal_block(600, [](unsigned i) { return vark_test::script_bytes(600, 4)[i]; })};
  const std::uint64_t places[] = {0x10000, 0x20000, 0x30000, 0x38000};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::copy(blocks[i].begin(), blocks[i].end(), rom.begin() + static_cast<std::ptrdiff_t>(places[i]));
    const std::uint32_t snes = vark::snes::snes_address_of(places[i], map).value;
    const std::uint64_t at = 0x8100 + 3 * i;
    rom[at] = static_cast<std::uint8_t>(snes);
    rom[at + 1] = static_cast<std::uint8_t>(snes >> 8);
    rom[at + 2] = static_cast<std::uint8_t>(snes >> 16);
    t.blocks.push_back(copier + places[i]);
    t.pointers.push_back(copier + at);
  }
  std::fill(rom.end() - 0x10000, rom.end(), 0xFF);  // the free space: the last 64 KiB
  vark_test::rom_header header;
  header.at = map == vark::snes::mapping::lorom ? vark_test::lorom_header_at : vark_test::hirom_header_at;
  header.map_byte = map == vark::snes::mapping::lorom ? vark_test::lorom_map_byte : vark_test::hirom_map_byte;
  rom = vark_test::rom_builder(rom).header(header).rom();
  t.image = bytes(copier, 0);
  t.image.insert(t.image.end(), rom.begin(), rom.end());
  return t;
}

bytes file_bytes(const fs::path& path) {
  const std::string text = vark_test::read_file(path);
  return bytes(text.begin(), text.end());
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

class ProjectCli : public vark_test::tool_test {
 protected:
  vark_test::run_result c(const std::vector<std::string>& args) { return run_tool("VARKESTROLIUM_C", args); }

  // Writes the image and the table, extracts into proj/ and adds the block
  // that scan does not list (the literals-only one) by hand, with a note.
  void extract(const test_image& t) {
    vark_test::write_file(dir / "game.smc", t.image);
    vark_test::write_file(dir / "game.tbl", bytes(table_text, table_text + sizeof table_text - 1));
    vark_test::run_result r = c({"extract", "game.smc", "proj", "--table", "game.tbl"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string manifest = vark_test::read_file(dir / "proj/project.toml");
    manifest += "\n# added by hand: the greedy block\n[[block]]\naddress = \"" + hex(t.blocks[3]) +
                "\"\nfile = \"greedy.txt\"\nkind = \"text\"\npointers = [\"snes24@" + hex(t.pointers[3]) + "\"]\n";
    vark_test::write_file(dir / "proj/project.toml", bytes(manifest.begin(), manifest.end()));
    r = c({"extract", "game.smc", "proj", "-f"});  // the table the project keeps
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::string manifest() { return vark_test::read_file(dir / "proj/project.toml"); }

  // The script extract writes for the block at `offset`.
  static std::string file_for(std::uint64_t offset) {
    char name[32];
    std::snprintf(name, sizeof name, "block_%06llX.txt", static_cast<unsigned long long>(offset));
    return name;
  }

  // Makes the script of the block at `offset` longer by `words` words.
  void grow_script(const std::string& file, std::size_t words) {
    std::string script = vark_test::read_file(dir / "proj" / file);
    std::string more;
    for (std::size_t i = 0; i < words; ++i) more += " and the hero " + std::to_string(i * 7919 % 1000) + "th";
    const std::size_t end = script.find("<end>");
    ASSERT_NE(end, std::string::npos);
    std::string letters;
    for (char ch : more) letters += ch >= '0' && ch <= '9' ? static_cast<char>('a' + (ch - '0')) : ch;
    script.insert(end, letters);
    vark_test::write_file(dir / "proj" / file, bytes(script.begin(), script.end()));
  }
};

TEST_F(ProjectCli, UnchangedProjectBuildsTheCleanImageByteForByte) {
  for (const test_image& t : {make_image(2 << 20, vark::snes::mapping::lorom, 0),
                              make_image(4 << 20, vark::snes::mapping::hirom, 512)}) {
    SCOPED_TRACE(t.copier ? "HiROM with a copier header" : "LoROM");
    fs::remove_all(dir / "proj");
    extract(t);
    const std::string m = manifest();
    EXPECT_NE(m.find("kind = \"tiles\""), std::string::npos) << m;
    EXPECT_NE(m.find("kind = \"text\""), std::string::npos);
    EXPECT_NE(m.find("kind = \"bin\""), std::string::npos);
    EXPECT_NE(m.find("copier_header = " + std::to_string(t.copier)), std::string::npos);
    for (std::size_t i = 0; i < t.blocks.size(); ++i) {
      EXPECT_NE(m.find("address = \"" + hex(t.blocks[i]) + "\""), std::string::npos) << i;
      EXPECT_NE(m.find("\"snes24@" + hex(t.pointers[i]) + "\","), std::string::npos) << i;
    }
    EXPECT_NE(m.find("# added by hand: the greedy block"), std::string::npos);
    const vark_test::run_result r = c({"build", "proj", "-o", "built.smc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0 of "), std::string::npos) << r.out;
    EXPECT_EQ(file_bytes(dir / "built.smc"), t.image);
  }
}

TEST_F(ProjectCli, GrownScriptMovesWithItsPointerAndThePatchReplays) {
  const test_image t = make_image(4 << 20, vark::snes::mapping::hirom, 512);
  extract(t);
  grow_script("greedy.txt", 1);          // still fits: packed by us, it shrinks in place
  grow_script(file_for(t.blocks[2]), 300);  // no longer fits
  vark_test::run_result r = c({"build", "proj", "-o", "dry.smc", "--bps", "dry.bps", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "dry.smc"));
  EXPECT_FALSE(fs::exists(dir / "dry.bps"));
  EXPECT_FALSE(fs::exists(dir / "proj/.cache"));
  EXPECT_NE(r.out.find("would be moved from " + hex(t.blocks[2])), std::string::npos) << r.out;

  r = c({"build", "proj", "-o", "one.smc", "--bps", "hack.bps", "--jobs", "1", "--symbols", "hack.mlb"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 of 4 blocks changed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("written in place at " + hex(t.blocks[3])), std::string::npos) << r.out;
  const bytes built = file_bytes(dir / "one.smc");
  ASSERT_EQ(built.size(), t.image.size());
  // Only the moved block's new place, its old bytes, the greedy block, its
  // pointer and the checksum changed; the new place is the free run's start.
  const std::uint64_t free_start = t.image.size() - 0x10000;
  const std::uint32_t new_snes = vark::snes::snes_address_of(free_start - 512, t.map).value;
  const std::uint64_t p = t.pointers[2];
  EXPECT_EQ(built[p] | built[p + 1] << 8 | built[p + 2] << 16, static_cast<int>(new_snes));
  for (std::size_t i : {0, 1, 3})
    EXPECT_EQ(std::vector<std::uint8_t>(built.begin() + t.pointers[i], built.begin() + t.pointers[i] + 3),
              std::vector<std::uint8_t>(t.image.begin() + t.pointers[i], t.image.begin() + t.pointers[i] + 3));
  const std::uint64_t checksum_at = 512 + vark_test::hirom_header_at + 0x1C;
  for (std::size_t i = 0; i < built.size(); ++i) {
    if (built[i] == t.image[i]) continue;
    const bool expected = (i >= p && i < p + 3) || (i >= checksum_at && i < checksum_at + 4) ||
                          (i >= t.blocks[3] && i < t.blocks[3] + 700) || i >= free_start;
    ASSERT_TRUE(expected) << "byte " << hex(i) << " changed";
  }
  const bytes rom_before(t.image.begin() + 512, t.image.end()), rom_after(built.begin() + 512, built.end());
  const vark::room::checksum_check sum = vark::room::check_checksum(rom_after.data(), rom_after.size());
  EXPECT_EQ(sum.state, vark::room::checksum_state::valid);
  // The moved block is labelled where it now lies (Mesen: ROM offsets).
  char moved_label[32];
  std::snprintf(moved_label, sizeof moved_label, "SnesPrgRom:%04llX:",
                static_cast<unsigned long long>(free_start - 512));
  EXPECT_NE(vark_test::read_file(dir / "hack.mlb").find(moved_label), std::string::npos)
      << vark_test::read_file(dir / "hack.mlb");
  const vark_test::applied applied = vark_test::apply_bps(rom_before, file_bytes(dir / "hack.bps"));
  ASSERT_TRUE(applied.ok) << applied.error;
  EXPECT_EQ(applied.out, rom_after);

  // The same bytes with four threads, packing again without the cache.
  fs::remove_all(dir / "proj/.cache");
  r = c({"build", "proj", "-o", "four.smc", "--jobs", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file_bytes(dir / "four.smc"), built);
  // The rebuild takes both blocks from the cache.
  std::size_t kept = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir / "proj/.cache")) kept += e.path().extension() == ".blk";
  EXPECT_EQ(kept, 2u);
  r = c({"build", "proj", "-o", "again.smc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 of 4 blocks changed (0 packed, 2 from the cache)"), std::string::npos) << r.out;
  EXPECT_EQ(file_bytes(dir / "again.smc"), built);
  // One more edit: one block packed.
  grow_script("greedy.txt", 1);
  r = c({"build", "proj", "-o", "again.smc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 of 4 blocks changed (1 packed, 1 from the cache)"), std::string::npos) << r.out;
}

// The cache never changes what a build writes: entries damaged, cut
// short, under another input's name or kept by an older version are left
// out and made again; files edited back to what was extracted keep the
// packed bytes extracted, whatever the cache holds.
TEST_F(ProjectCli, TheCacheNeverChangesTheBytes) {
  const test_image t = make_image(2 << 20, vark::snes::mapping::lorom, 0);
  extract(t);
  const fs::path cache = dir / "proj/.cache";
  const std::string script = file_for(t.blocks[2]);
  const std::string script_before = vark_test::read_file(dir / "proj" / script);
  const std::string greedy_before = vark_test::read_file(dir / "proj/greedy.txt");
  grow_script("greedy.txt", 1);
  grow_script(script, 300);
  vark_test::run_result r = c({"build", "proj", "-o", "ref.smc"});
  ASSERT_EQ(r.status, 0) << r.err;
  const bytes reference = file_bytes(dir / "ref.smc");
  std::vector<fs::path> kept;
  for (const fs::directory_entry& e : fs::directory_iterator(cache))
    if (e.path().extension() == ".blk") kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_TRUE(fs::exists(cache / "decoded.txt"));

  struct damage_case {
    const char* what;
    std::function<void()> damage;
    const char* packing;  // what the report says of the two changed blocks
  };
  auto each_entry = [&](const std::function<void(bytes&)>& edit) {
    for (const fs::path& path : kept) {
      bytes content = file_bytes(path);
      edit(content);
      vark_test::write_file(path, content);
    }
  };
  const damage_case cases[] = {
      {"a byte of each entry flipped", [&] { each_entry([](bytes& b) { b[b.size() / 2] ^= 0x10; }); },
       "(2 packed, 0 from the cache)"},
      {"each entry cut short", [&] { each_entry([](bytes& b) { b.pop_back(); }); },
       "(2 packed, 0 from the cache)"},
      {"each entry without its check, as an older version kept it",
       [&] { each_entry([](bytes& b) { b.erase(b.end() - std::min<std::ptrdiff_t>(20, b.size()), b.end()); }); }, "(2 packed, 0 from the cache)"},
      {"the two entries under each other's names",
       [&] {
         const bytes first = file_bytes(kept[0]);
         vark_test::write_file(kept[0], file_bytes(kept[1]));
         vark_test::write_file(kept[1], first);
       },
       "(2 packed, 0 from the cache)"},
      {"a digit of every decoded fact changed",
       [&] {
         std::string facts = vark_test::read_file(cache / "decoded.txt");
         for (std::size_t at = facts.find('\n'); at + 50 < facts.size(); at = facts.find('\n', at + 1))
           facts[at + 45] = facts[at + 45] == '0' ? '1' : '0';
         vark_test::write_file(cache / "decoded.txt", bytes(facts.begin(), facts.end()));
       },
       "(0 packed, 2 from the cache)"},
      {"the decoded facts gone", [&] { fs::remove(cache / "decoded.txt"); }, "(0 packed, 2 from the cache)"},
  };
  for (const damage_case& d : cases) {
    SCOPED_TRACE(d.what);
    d.damage();
    r = c({"build", "proj", "-o", "out.smc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("2 of 4 blocks changed ") + d.packing), std::string::npos) << r.out;
    EXPECT_EQ(file_bytes(dir / "out.smc"), reference);
    // ... and the cache is whole again.
    r = c({"build", "proj", "-o", "out.smc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 of 4 blocks changed (0 packed, 2 from the cache)"), std::string::npos) << r.out;
    EXPECT_EQ(file_bytes(dir / "out.smc"), reference);
  }

  // Both files edited back: the clean image byte for byte, from the facts
  // kept and from decoding alike.
  vark_test::write_file(dir / "proj" / script, bytes(script_before.begin(), script_before.end()));
  vark_test::write_file(dir / "proj/greedy.txt", bytes(greedy_before.begin(), greedy_before.end()));
  for (bool facts_kept : {true, false}) {
    SCOPED_TRACE(facts_kept ? "facts kept" : "facts gone");
    if (!facts_kept) fs::remove(cache / "decoded.txt");
    r = c({"build", "proj", "-o", "back.smc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0 of 4 blocks changed"), std::string::npos) << r.out;
    EXPECT_EQ(file_bytes(dir / "back.smc"), t.image);
  }
}

TEST_F(ProjectCli, RefusalsLeaveEverythingAsItWas) {
  const test_image t = make_image(2 << 20, vark::snes::mapping::lorom, 0);
  extract(t);
  // A folder with files needs -f; a wrong image is refused by name.
  vark_test::run_result r = c({"extract", "game.smc", "proj"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("proj holds files already"), std::string::npos) << r.err;
  bytes other = t.image;
  other[0x5000] ^= 1;
  vark_test::write_file(dir / "other.smc", other);
  r = c({"build", "proj", "--image", "other.smc", "-o", "out.smc"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("other.smc is not the clean image game.smc"), std::string::npos) << r.err;
  r = c({"build", "proj", "-o", "game.smc"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("is the clean image"), std::string::npos) << r.err;
  // A manifest that does not read names its line.
  std::string m = manifest();
  m.replace(m.find("kind = \"tiles\""), 14, "kind = \"tile\"");
  const std::size_t line = 1 + std::count(m.begin(), m.begin() + m.find("kind = \"tile\""), '\n');
  vark_test::write_file(dir / "proj/project.toml", bytes(m.begin(), m.end()));
  r = c({"build", "proj", "-o", "out.smc"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("project.toml line " + std::to_string(line) + ": 'kind' is \"tile\""), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "out.smc"));
  EXPECT_EQ(file_bytes(dir / "game.smc"), t.image);
}

}  // namespace
