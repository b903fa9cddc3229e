// The project engine: SHA-1, the manifest's text and reading, the notes a
// person adds kept across rewrites.
#include <gtest/gtest.h>

#include <string>

#include "project/manifest.h"
#include "project/sha1.h"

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
  };
  for (const change& c : cases) {
    std::string text = good;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    std::size_t line = 1;
    for (std::size_t i = 0; i < at; ++i) line += text[i] == '\n';
    const project::read_manifest_result read = project::read_manifest(text);
    ASSERT_FALSE(read) << c.to;
    EXPECT_EQ(read.refusal.rfind("line " + std::to_string(line) + ":", 0), 0u) << read.refusal;
    EXPECT_NE(read.refusal.find(c.words), std::string::npos) << read.refusal;
  }
  EXPECT_EQ(project::read_manifest("").refusal.rfind("line 1: no [image] table", 0), 0u);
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
