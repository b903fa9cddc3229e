// The project engine: SHA-1, the manifest's text and reading, the notes a
// person adds kept across rewrites, placing blocks, and the build's cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "project/cache.h"
#include "project/manifest.h"
#include "project/project.h"
#include "project/sha1.h"
#include "encoder/encoder.h"
#include "tests/data_gen.h"

namespace project = vark::project;
namespace room = vark::room;

namespace {

std::string sha1_of(const std::string& text) {
  return project::sha1_hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Sha1, KnownDigests) {
  EXPECT_EQ(sha1_of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // 56 bytes: the length no longer fits in the first final chunk.
  EXPECT_EQ(sha1_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1_of(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// The processor's SHA instructions (when this one has them) give the
// portable code's digest at every length around the chunk and its final
// padding, from any alignment.
TEST(Sha1, BothPathsAgree) {
  const std::vector<std::uint8_t> data = vark_test::random_bytes(70000, 5);
  for (std::size_t size = 0; size < 200; ++size)
    for (std::size_t from : {0, 1, 3})
      ASSERT_EQ(project::sha1(data.data() + from, size), project::sha1_portable(data.data() + from, size)) << size;
  EXPECT_EQ(project::sha1(data.data() + 1, 69999), project::sha1_portable(data.data() + 1, 69999));
}

project::manifest sample_manifest() {
  project::manifest m;
  m.image_name = "game.smc";
  m.image_path = "../game.smc";
  m.crc32 = 0x0123ABCD;
  m.sha1 = std::string(40, 'a');
  m.copier_size = 512;
  m.map = vark::snes::mapping::lorom;
  m.table = "game.tbl";
  project::manifest_block b;
  b.offset = 0x8600;
  b.file = "block_008600.bin";
  b.packed_size = 300;
  b.packed_sha1 = std::string(40, 'b');
  b.pointers = {{room::pointer_kind::snes24, 0x1234}};
  b.candidates = {{room::pointer_kind::bank16, 0x2000}};
  m.blocks.push_back(b);
  b.offset = 0x9000;
  b.file = "script.txt";
  b.kind = project::block_kind::text;
  b.text_pointers = "0x0000,3,le16";
  b.pointers.clear();
  b.candidates.clear();
  m.blocks.push_back(b);
  m.free_space = {{0x70200, 0x80200}};
  return m;
}

TEST(Manifest, ReadsBackWhatItWrites) {
  const project::manifest m = sample_manifest();
  const std::string text = project::write_manifest(m);
  const project::read_manifest_result read = project::read_manifest(text);
  ASSERT_TRUE(read) << read.refusal << "\n" << text;
  const project::manifest& r = read.value;
  EXPECT_EQ(r.image_name, "game.smc");
  EXPECT_EQ(r.image_path, "../game.smc");
  EXPECT_EQ(r.crc32, 0x0123ABCDu);
  EXPECT_EQ(r.copier_size, 512u);
  EXPECT_EQ(r.map, vark::snes::mapping::lorom);
  EXPECT_EQ(r.table, "game.tbl");
  ASSERT_EQ(r.blocks.size(), 2u);
  EXPECT_EQ(r.blocks[0].offset, 0x8600u);
  EXPECT_EQ(r.blocks[0].packed_size, 300u);
  ASSERT_EQ(r.blocks[0].pointers.size(), 1u);  // the candidate stays a comment
  EXPECT_EQ(r.blocks[0].pointers[0].at, 0x1234u);
  EXPECT_EQ(r.blocks[1].kind, project::block_kind::text);
  EXPECT_EQ(r.blocks[1].text_pointers, "0x0000,3,le16");
  ASSERT_EQ(r.free_space.size(), 1u);
  EXPECT_EQ(r.free_space[0].begin, 0x70200u);
  EXPECT_EQ(r.free_space[0].end, 0x80200u);
  EXPECT_NE(text.find("# \"bank16@0x2000\","), std::string::npos);
  EXPECT_NE(text.find("snes = \"$01:8400\""), std::string::npos);  // 0x8600 less the copier header
}

// Each refusal names the line at fault.
TEST(Manifest, RefusalsNameTheirLine) {
  const std::string good = project::write_manifest(sample_manifest());
  struct change {
    std::string from, to, words;
  } cases[] = {
      {"kind = \"bin\"", "kind = \"sprite\"", "not bin, tiles or text"},
      {"address = \"0x8600\"", "address = \"zz\"", "not a file offset"},
      {"\"snes24@0x1234\"", "\"snes23@0x1234\"", "not KIND@ADDRESS"},
      {"file = \"block_008600.bin\"", "file = \"../x.bin\"", "must lie inside it"},
      {"file = \"script.txt\"", "file = \"block_008600.bin\"", "a second block in the file"},
      {"\"0x70200-0x801FF\"", "\"0x801FF-0x70200\"", "FROM first"},
      {"snes = \"$01:8400\"", "snes = \"$01:8500\"", "change one to agree"},
      {"packed_size = 300", "packed_size = \"300\"", "whole number"},
      {"crc32 = \"0123abcd\"", "crc32 = \"0123abc\"", "8 hexadecimal digits"},
      {"[image]", "[image", ""},  // not TOML
      {"file = \"script.txt\"", "", "this [[block]] has no 'file'"},
      {"\"0x0000,3,le16\"", "\"0x0000,3,le99\"", "'text_pointers': "},
      {"[image]", "[\xEF\xBB\xB7image]", "a character outside ASCII outside"},  // found by fuzzing
  };
  for (const change& c : cases) {
    std::string text = good;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    // A missing key is named at its table's header.
    const std::size_t named = c.to.empty() ? text.rfind("[[block]]", at) : at;
    std::size_t line = 1;
    for (std::size_t i = 0; i < named; ++i) line += text[i] == '\n';
    const project::read_manifest_result read = project::read_manifest(text);
    ASSERT_FALSE(read) << c.to;
    EXPECT_EQ(read.refusal.rfind("line " + std::to_string(line) + ":", 0), 0u) << read.refusal;
    EXPECT_NE(read.refusal.find(c.words), std::string::npos) << read.refusal;
  }
  EXPECT_EQ(project::read_manifest("").refusal.rfind("line 1: no [image] table", 0), 0u);
  // Outside ASCII in strings, comments and multi-line strings is read.
  std::string notes = good;
  notes.insert(0, "# l\xC3\xA9gende\n");
  notes.insert(notes.find("[text]"), "# \"\xE2\x96\xBC\n");
  EXPECT_TRUE(project::read_manifest(notes)) << project::read_manifest(notes).refusal;
  const std::size_t name_at = notes.find("name = \"") + 8;
  notes.insert(name_at, "caf\xC3\xA9 ");
  const project::read_manifest_result named = project::read_manifest(notes);
  ASSERT_TRUE(named) << named.refusal;
  EXPECT_EQ(named.value.image_name.substr(0, 6), "caf\xC3\xA9 ");
}

// A person's notes survive a rewrite: before a key, after a value that
// stays, in a block known by its address; a block gone leaves its notes at
// the end.  The writer's own notes are not doubled.
TEST(Manifest, RewriteKeepsAPersonsComments) {
  project::manifest m = sample_manifest();
  std::string text = project::write_manifest(m);
  auto insert_before = [&](const std::string& what, const std::string& note) {
    const std::size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos);
    text.insert(at, note);
  };
  insert_before("file = \"script.txt\"", "# the intro text: keep it short\n");
  insert_before("[free_space]", "# bank $0F is ours\n");
  const std::size_t line_end = text.find('\n', text.find("file = \"block_008600.bin\""));
  text.insert(line_end, "  # the title screen");
  m.blocks[0].packed_sha1 = std::string(40, 'c');  // values change
  m.blocks[1].packed_size = 310;
  const std::string fresh = project::write_manifest(m);
  const std::string kept = project::keep_comments(text, fresh);
  EXPECT_TRUE(project::read_manifest(kept)) << kept;
  const std::size_t note = kept.find("# the intro text: keep it short\n");
  ASSERT_NE(note, std::string::npos) << kept;
  EXPECT_EQ(kept.find("file = \"script.txt\"", note), note + 32);
  EXPECT_NE(kept.find("# bank $0F is ours\n[free_space]"), std::string::npos) << kept;
  EXPECT_NE(kept.find("file = \"block_008600.bin\"  # the title screen"), std::string::npos) << kept;
  EXPECT_NE(kept.find("packed_size = 310"), std::string::npos);
  EXPECT_EQ(project::keep_comments(kept, fresh), kept);  // a second rewrite changes nothing
  EXPECT_EQ(project::keep_comments(fresh, fresh), fresh);

  m.blocks.pop_back();  // the block gone: its note at the end
  const std::string shorter = project::keep_comments(kept, project::write_manifest(m));
  EXPECT_NE(shorter.find("# the intro text: keep it short\n"), std::string::npos);
}

}  // namespace

// --- placing blocks that grew -------------------------------------------------------

namespace {

using vark::project::bytes;

// A 128 KiB LoROM image (four banks) with blocks at 0x1000 (bank $00) and
// 0x9000 (bank $01), a snes24 to the first at 0x100, a bank16 to the second
// at 0x200, and the free runs given.
struct placement_case {
  bytes image = vark_test::random_bytes(0x20000, 11);
  project::manifest m;
  project::clean_blocks clean;

  explicit placement_case(std::vector<room::file_range> runs) {
    const std::uint64_t places[] = {0x1000, 0x9000};
    for (std::size_t i = 0; i < 2; ++i) {
      bytes block;
      EXPECT_EQ(vark::edit::pack_block(vark_test::random_bytes(400, 20 + i), block), "");
      std::copy(block.begin(), block.end(), image.begin() + places[i]);
      project::manifest_block b;
      b.offset = places[i];
      b.file = "b" + std::to_string(i) + ".bin";
      b.packed_sha1 = project::sha1_hex(block.data(), block.size());
      m.blocks.push_back(b);
    }
    const std::uint8_t snes24[] = {0x00, 0x90, 0x00}, bank16[] = {0x00, 0x90};
    std::copy(std::begin(snes24), std::end(snes24), image.begin() + 0x100);
    std::copy(std::begin(bank16), std::end(bank16), image.begin() + 0x200);
    m.blocks[0].pointers = {{room::pointer_kind::snes24, 0x100}};
    m.blocks[1].pointers = {{room::pointer_kind::bank16, 0x200}};
    for (const room::file_range& r : runs) std::fill(image.begin() + r.begin, image.begin() + r.end, 0xFF);
    m.free_space = runs;
    m.image_name = "t.smc";
    m.map = vark::snes::mapping::lorom;
    const project::image_hashes h = project::hash_image(image, 0);
    m.crc32 = h.crc32;
    m.sha1 = h.sha1;
    clean = project::read_clean_blocks(image, m, "t.smc");
    EXPECT_TRUE(clean) << clean.refusal;
  }

  // Builds with the blocks grown to `sizes` bytes of new data (0: unchanged).
  project::build_result build(std::vector<std::size_t> sizes, unsigned jobs = 1) {
    std::vector<bytes> inputs = clean.decoded;
    std::vector<const bytes*> changed;
    for (std::size_t i = 0; i < sizes.size(); ++i)
      if (sizes[i]) inputs[i] = vark_test::random_bytes(sizes[i], 40 + i);
    for (std::size_t i = 0; i < sizes.size(); ++i) changed.push_back(&inputs[i]);
    const project::packed_set made = project::pack_all(changed, jobs);
    std::vector<std::optional<bytes>> packed;
    for (const bytes& block : made.blocks) packed.push_back(block);
    return project::build_image(image, project::places_of(m, image.size()), m, clean, inputs, packed, {});
  }
};

// Best fit within one bank, a bank16 block in its own bank, the pointers
// rewritten, a run across banks used only a bank at a time.
TEST(Placement, BestFitKeepsBanks) {
  placement_case t({{0x7C00, 0x8300}, {0x8800, 0x8C00}, {0x10000, 0x18000}});
  const project::build_result r = t.build({700, 700});
  ASSERT_TRUE(r) << r.refusal;
  ASSERT_EQ(r.blocks.size(), 2u);
  EXPECT_TRUE(r.blocks[0].moved && r.blocks[1].moved);
  // 0x7C00-0x7FFF (1 KiB of bank $00) is the smallest piece that fits; the
  // run goes on into bank $01, whose 0x300 bytes there are too few.
  EXPECT_EQ(r.blocks[0].written, 0x7C00u);
  EXPECT_EQ(r.blocks[1].written, 0x8800u);  // bank $01, for its bank16
  EXPECT_EQ(r.image[0x100], 0x00);
  EXPECT_EQ(r.image[0x101], 0xFC);
  EXPECT_EQ(r.image[0x102], 0x00);
  EXPECT_EQ(r.image[0x200], 0x00);
  EXPECT_EQ(r.image[0x201], 0x88);
  EXPECT_EQ(t.build({700, 700}, 3).image, r.image);  // whatever the threads
}

TEST(Placement, NoRoomInTheBankIsRefused) {
  placement_case t({{0x10000, 0x18000}});
  const project::build_result moved = t.build({700, 0});
  ASSERT_TRUE(moved) << moved.refusal;
  EXPECT_EQ(moved.blocks[0].written, 0x10000u);
  const project::build_result refused = t.build({0, 700});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.refusal.find("no free run of its bank (a bank16 pointer reads it)"), std::string::npos)
      << refused.refusal;
  // Shrinking in place frees the tail; an unchanged build is the image.
  EXPECT_EQ(t.build({0, 0}).image, t.image);
  const project::build_result smaller = t.build({0, 100});
  ASSERT_TRUE(smaller);
  EXPECT_FALSE(smaller.blocks[1].moved);
  EXPECT_EQ(smaller.blocks[1].written, 0x9000u);
}

}  // namespace

namespace {

// A confirmed pointer that does not name its block is refused with the
// manifest's line before anything is decided.
TEST(Placement, WrongPointerNamesItsLine) {
  placement_case t({{0x10000, 0x18000}});
  t.m.blocks[0].pointers[0].at = 0x300;
  t.m.blocks[0].line = 17;
  const project::build_result r = t.build({700, 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.refusal.rfind("project.toml line 17: \"snes24@0x300\" is no 24-bit SNES address of the block at 0x1000", 0),
            0u)
      << r.refusal;
}

}  // namespace

namespace {

// A run drawn over a block of the project leaves the block's bytes alone.
TEST(Placement, RunsOverABlockSkipIt) {
  placement_case t({});
  t.m.free_space = {{0x8FF0, 0x9410}};  // the block at 0x9000 takes 400-odd of them
  const project::build_result r = t.build({700, 0});
  ASSERT_FALSE(r);
  EXPECT_NE(r.refusal.find("no free run holds"), std::string::npos) << r.refusal;
  t.m.blocks[0].packed_sha1.clear();
  EXPECT_NE(project::read_clean_blocks(t.image, t.m, "t.smc").refusal.find("has no packed_sha1 yet (extract -f"),
            std::string::npos);
}

}  // namespace

namespace {

// A snes24 match inside another block's packed bytes is offered, commented
// out, not confirmed: rewriting it would corrupt that block.
TEST(Extract, PointersInsideBlocksAreOfferedNotConfirmed) {
  bytes image(0x40000, 0x00);
  const bytes a = vark_test::text_bytes(3000, 1);
  bytes b = vark_test::text_bytes(3000, 2);
  for (std::size_t at = 16; at + 3 < b.size(); at += 97) std::copy_n(bytes{0x00, 0x80, 0x02}.begin(), 3, b.begin() + at);
  const vark::compress_result packed_a = vark::compress(a.data(), a.size());
  const vark::compress_result packed_b = vark::compress(b.data(), b.size());
  std::copy(packed_a.block.begin(), packed_a.block.end(), image.begin() + 0x10000);  // $02:8000
  std::copy(packed_b.block.begin(), packed_b.block.end(), image.begin() + 0x20000);
  std::copy_n(bytes{0x00, 0x80, 0x02}.begin(), 3, image.begin() + 0x100);
  project::extract_choices choices;
  choices.all = true;
  choices.image_name = "t.smc";
  const vark::edit::image_places places{0, vark::snes::mapping::lorom, image.size()};
  const project::extract_result r = project::extract_project(image, places, choices, nullptr);
  ASSERT_TRUE(r.refusal.empty()) << r.refusal;
  const auto block_a = std::find_if(r.value.blocks.begin(), r.value.blocks.end(),
                                    [](const project::manifest_block& m) { return m.offset == 0x10000; });
  ASSERT_NE(block_a, r.value.blocks.end());
  ASSERT_EQ(block_a->pointers.size(), 1u);
  EXPECT_EQ(block_a->pointers[0].at, 0x100u);
  ASSERT_FALSE(block_a->candidates.empty());  // the pattern lies in b's packed literals
  for (const project::pointer_entry& p : block_a->candidates) {
    if (p.kind == room::pointer_kind::snes24) {
      EXPECT_GE(p.at, 0x20000u);
    }
  }
}

}  // namespace

namespace {

// Every cache entry reads back what was kept, and none that is damaged,
// cut short, made for another key or by another version of the program.
TEST(Cache, EntriesReadBackOnlyWhenWhole) {
  const std::string key = std::string(40, 'a'), other = std::string(40, 'b'), tool = "varkestrolium_c 1.0";
  const bytes block = {0x12, 0x34, 0x56, 0x78};
  const bytes entry = project::packed_entry(key, tool, block);
  EXPECT_EQ(project::read_packed_entry(entry, key, tool), block);
  EXPECT_FALSE(project::read_packed_entry(entry, other, tool));
  EXPECT_FALSE(project::read_packed_entry(entry, key, "varkestrolium_c 1.1"));
  EXPECT_FALSE(project::read_packed_entry(block, key, tool));  // no check: as an older version kept it
  for (std::size_t i = 0; i < entry.size(); ++i) {
    bytes damaged = entry;
    damaged[i] ^= 0x40;
    EXPECT_FALSE(project::read_packed_entry(damaged, key, tool)) << i;
    EXPECT_FALSE(project::read_packed_entry(bytes(entry.begin(), entry.begin() + i), key, tool)) << i;
  }

  project::decode_facts facts;
  facts[key] = {6000, other};
  facts[other] = {0, key};
  const std::string text = project::write_decode_facts(facts);
  EXPECT_EQ(project::read_decode_facts(text), facts);
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string damaged = text;
    damaged[i] = damaged[i] == '7' ? '8' : '7';
    const project::decode_facts read = project::read_decode_facts(damaged);
    for (const auto& [packed, fact] : read) EXPECT_EQ(facts.at(packed), fact) << i;  // only lines that check out
  }
  EXPECT_TRUE(project::read_decode_facts("").empty());

  std::vector<vark::found_block> listed(2);
  listed[0] = {0x8000, 40, 1700, 6000, 0x8000 + 1700, 15, vark::content_guess::text};
  listed[1] = {0x3FFFF0, 4, 12, 64, 0x3FFFF0 + 12, 7, vark::content_guess::zeros};
  const std::string list = project::listed_entry(key, tool, listed);
  const auto back = project::read_listed_entry(list, key, tool);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*back)[i].offset, listed[i].offset);
    EXPECT_EQ((*back)[i].token_count, listed[i].token_count);
    EXPECT_EQ((*back)[i].packed_size, listed[i].packed_size);
    EXPECT_EQ((*back)[i].unpacked_size, listed[i].unpacked_size);
    EXPECT_EQ((*back)[i].end, listed[i].end);
    EXPECT_EQ((*back)[i].evidence, listed[i].evidence);
    EXPECT_EQ((*back)[i].content, listed[i].content);
  }
  EXPECT_FALSE(project::read_listed_entry(list, other, tool));
  EXPECT_FALSE(project::read_listed_entry(list, key, "varkestrolium_c 1.1"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string damaged = list;
    damaged[i] = damaged[i] == '7' ? '8' : '7';
    EXPECT_FALSE(project::read_listed_entry(damaged, key, tool)) << i;
    EXPECT_FALSE(project::read_listed_entry(list.substr(0, i), key, tool)) << i;
  }
}

// What the cache knows of the clean blocks decides nothing a decode would
// not: the same blocks change, and the same image is built, whether the
// blocks were decoded or their facts read.
TEST(Cache, KnownDecodesBuildTheSameImage) {
  placement_case t({{0x10000, 0x18000}});
  const project::decode_facts facts = project::facts_of(t.m, t.clean);
  ASSERT_EQ(facts.size(), 2u);
  const project::clean_blocks known = project::read_clean_blocks(t.image, t.m, "t.smc", &facts);
  ASSERT_TRUE(known) << known.refusal;
  EXPECT_EQ(known.decoded_here, std::vector<bool>({false, false}));
  EXPECT_EQ(known.facts, t.clean.facts);
  EXPECT_EQ(known.packed, t.clean.packed);
  std::vector<bytes> inputs = t.clean.decoded;
  inputs[0] = vark_test::random_bytes(700, 40);
  std::vector<std::optional<bytes>> packed(2);
  packed[0].emplace();
  ASSERT_EQ(vark::edit::pack_block(inputs[0], *packed[0]), "");
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string sha1 = project::sha1_hex(inputs[i].data(), inputs[i].size());
    EXPECT_EQ(project::block_changed(known, i, inputs[i], sha1), i == 0);
    EXPECT_EQ(project::block_changed(t.clean, i, inputs[i], sha1), i == 0);
  }
  const auto places = project::places_of(t.m, t.image.size());
  const project::build_result slow = project::build_image(t.image, places, t.m, t.clean, inputs, packed, {});
  const project::build_result fast = project::build_image(t.image, places, t.m, known, inputs, packed, {});
  ASSERT_TRUE(slow && fast) << slow.refusal << fast.refusal;
  EXPECT_EQ(fast.image, slow.image);
  EXPECT_EQ(fast.report, slow.report);
  // A block's input back to its clean bytes keeps the packed bytes extracted.
  const project::build_result back = project::build_image(t.image, places, t.m, known, t.clean.decoded, packed, {});
  ASSERT_TRUE(back) << back.refusal;
  EXPECT_EQ(back.image, t.image);
}

// A plan given the blocks scan lists decides as one that scans for them.
TEST(Cache, ListedBlocksGiveTheSameGuards) {
  placement_case t({{0x10000, 0x18000}});
  const std::vector<vark::found_block> listed = project::listed_blocks(t.image);
  std::vector<bytes> inputs = {vark_test::random_bytes(700, 40), vark_test::random_bytes(300, 41)};
  std::vector<std::optional<bytes>> packed(2);
  for (std::size_t i = 0; i < 2; ++i) {
    packed[i].emplace();
    ASSERT_EQ(vark::edit::pack_block(inputs[i], *packed[i]), "");
  }
  ASSERT_TRUE(vark::edit::scans_whole_image(2, t.image.size()));
  project::build_choices choices;
  const auto places = project::places_of(t.m, t.image.size());
  const project::build_result scanned = project::build_image(t.image, places, t.m, t.clean, inputs, packed, choices);
  choices.listed = &listed;
  const project::build_result given = project::build_image(t.image, places, t.m, t.clean, inputs, packed, choices);
  ASSERT_TRUE(scanned && given) << scanned.refusal << given.refusal;
  EXPECT_EQ(given.image, scanned.image);
  // A run drawn over a block that scan lists and the project does not hold
  // is refused the same way from either.
  bytes other;
  ASSERT_EQ(vark::edit::pack_block(vark_test::random_bytes(500, 42), other), "");
  std::copy(other.begin(), other.end(), t.image.begin() + 0x10000);
  const std::vector<vark::found_block> listed_now = project::listed_blocks(t.image);
  choices.listed = nullptr;
  const project::build_result refused = project::build_image(t.image, places, t.m, t.clean, inputs, packed, choices);
  choices.listed = &listed_now;
  const project::build_result refused_given =
      project::build_image(t.image, places, t.m, t.clean, inputs, packed, choices);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused_given.refusal, refused.refusal);
  EXPECT_NE(refused.refusal.find("that scan lists"), std::string::npos) << refused.refusal;
}

}  // namespace
