// End-to-end tests of diff and patch apply: diff lists exactly the ranges
// that differ and the blocks there, and writes patches that the project's
// patch apply and the tests' own appliers turn OLD into NEW with; patch
// apply refuses a wrong image, a truncated and a damaged patch, writing
// nothing, and keeps a copier header.
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "encoder/encoder.h"
#include "tests/data_gen.h"
#include "tests/patch_appliers.h"
#include "tests/rom_builder.h"
#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vark_test::read_file;
using vark_test::write_file;
using bytes = std::vector<std::uint8_t>;
using range = std::pair<std::uint64_t, std::uint64_t>;  // offset, size

bytes as_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

// A 128 KiB LoROM image with a packed block of text at 0x4000 ($00:C000).
bytes old_image() {
  const bytes text = vark_test::text_bytes(3000, 40);
  return vark_test::rom_builder(0x20000)
      .put(0x4000, vark::compress(text.data(), text.size()).block)
      .header(vark_test::rom_header{})
      .rom();
}

// The old image with changes of every shape: one byte, the first byte, a
// run, two runs one unchanged byte apart, a byte of the block's stream.
bytes new_image(const bytes& old) {
  bytes changed = old;
  for (std::size_t at : {std::size_t{0}, std::size_t{0x123}, std::size_t{0x4040}}) changed[at] ^= 0xFF;
  for (std::size_t at = 0x2000; at < 0x2004; ++at) changed[at] ^= 0x01;
  changed[0x2005] ^= 0x01;
  for (std::size_t at = 0x9000; at < 0x9100; ++at) changed[at] = static_cast<std::uint8_t>(~old[at]);
  return changed;
}

// The runs of differing bytes, found the plain way.
std::vector<range> expected_ranges(const bytes& a, const bytes& b) {
  std::vector<range> ranges;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (!ranges.empty() && ranges.back().first + ranges.back().second == i) ++ranges.back().second;
    else ranges.push_back({i, 1});
  }
  return ranges;
}

class Patch : public vark_test::tool_test {
 protected:
  void SetUp() override {
    tool_test::SetUp();
    before = old_image();
    after = new_image(before);
    write_file(dir / "old.sfc", before);
    write_file(dir / "new.sfc", after);
  }
  vark_test::run_result companion(const std::vector<std::string>& args) {
    return run_tool("VARKESTROLIUM_C", args);
  }
  bytes file(const char* name) { return as_bytes(read_file(dir / name)); }

  bytes before, after;
};

TEST_F(Patch, DiffListsExactlyTheRangesThatDifferAndTheBlocksThere) {
  const vark_test::run_result r = companion({"diff", "old.sfc", "new.sfc", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  std::vector<range> listed;
  for (const auto& each : report["ranges"]) {
    listed.push_back({each["offset"].get<std::uint64_t>(), each["size"].get<std::uint64_t>()});
    EXPECT_EQ(each["in"], "both");
  }
  const std::vector<range> expected = expected_ranges(before, after);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(report["ranges"][2]["snes_address"], "$00:A000");
  ASSERT_EQ(report["blocks"].size(), 1u);
  EXPECT_EQ(report["blocks"][0]["offset"], 0x4000);
  EXPECT_FALSE(report["blocks"][0]["old"].is_null());

  const vark_test::run_result text = companion({"diff", "old.sfc", "new.sfc"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("old.sfc and new.sfc: 131072 bytes each; " + std::to_string(expected.size()) +
                               " ranges differ, ",
                           0),
            0u)
      << text.out;
  for (const char* line : {"\n  0x0 ($00:8000, LoROM)  1 byte\n",
                           "\n  0x2000-0x2003 ($00:A000-$00:A003, LoROM)  4 bytes\n",
                           "\n  0x2005 ($00:A005, LoROM)  1 byte\n",
                           "\n  0x9000-0x90FF ($01:9000-$01:90FF, LoROM)  256 bytes\n",
                           "\nblocks that scan lists where they differ:\n  0x4000 ($00:C000, LoROM): in old.sfc "})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;

  // Sizes that differ: the bytes only one image holds are a range of their own.
  bytes longer = before;
  longer.resize(before.size() + 0x8000, 0xFF);
  write_file(dir / "longer.sfc", longer);
  const nlohmann::json grown = nlohmann::json::parse(companion({"diff", "old.sfc", "longer.sfc", "--json"}).out);
  ASSERT_EQ(grown["ranges"].size(), 1u);
  EXPECT_EQ(grown["ranges"][0]["offset"], 0x20000);
  EXPECT_EQ(grown["ranges"][0]["size"], 0x8000);
  EXPECT_EQ(grown["ranges"][0]["in"], "new");
  const vark_test::run_result same = companion({"diff", "old.sfc", "old.sfc"});
  EXPECT_EQ(same.out, "old.sfc and old.sfc: 131072 bytes each; identical\n");
}

// The patches diff writes turn OLD into NEW: through patch apply, and
// through the tests' own appliers.
TEST_F(Patch, DiffPatchesApplyBackToTheNewImage) {
  vark_test::run_result r = companion({"diff", "old.sfc", "new.sfc", "--bps", "edit.bps", "--ips", "edit.ips"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n  BPS patch edit.bps written: "), std::string::npos) << r.out;
  const vark_test::applied bps = vark_test::apply_bps(before, file("edit.bps"));
  ASSERT_TRUE(bps.ok) << bps.error;
  EXPECT_TRUE(bps.out == after);
  const vark_test::applied ips = vark_test::apply_ips(before, file("edit.ips"));
  ASSERT_TRUE(ips.ok) << ips.error;
  EXPECT_TRUE(ips.out == after);

  for (const char* patch : {"edit.bps", "edit.ips"}) {
    r = companion({"patch", "apply", patch, "old.sfc", "-o", "out.sfc", "-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file("out.sfc") == after) << patch;
  }
  EXPECT_EQ(r.out.rfind("IPS patch edit.ips applied to old.sfc: ", 0), 0u) << r.out;

  // A patch file may be neither image, nor an existing file of another kind.
  write_file(dir / "notes.txt", as_bytes("not a patch"));
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"--bps", "old.sfc"}, "the BPS patch file old.sfc is the old image; nothing written"},
      {{"--ips", "notes.txt"}, "notes.txt exists and is not an IPS patch; nothing written (name another file)"},
      {{"--bps", "edit.ips"}, "edit.ips exists and is not a BPS patch; nothing written (name another file)"},
  };
  for (const auto& [options, message] : refusals) {
    std::vector<std::string> args = {"diff", "old.sfc", "new.sfc"};
    args.insert(args.end(), options.begin(), options.end());
    r = companion(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varkestrolium_c: " + message + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(dir / "notes.txt"), "not a patch");
  EXPECT_TRUE(file("old.sfc") == before);
}

// Every refusal of patch apply says what is wrong and writes nothing.
TEST_F(Patch, PatchApplyRefusesWithWordsAndWritesNothing) {
  ASSERT_EQ(companion({"diff", "old.sfc", "new.sfc", "--bps", "edit.bps"}).status, 0);
  const bytes good = file("edit.bps");
  write_file(dir / "cut.bps", bytes(good.begin(), good.end() - 20));
  bytes damaged = good;
  damaged[good.size() / 2] ^= 0x04;
  write_file(dir / "damaged.bps", damaged);
  write_file(dir / "notes.txt", as_bytes("not a patch"));
  struct refusal {
    std::vector<std::string> args;
    std::string message;  // the start of the message
  };
  const refusal refusals[] = {
      {{"edit.bps", "new.sfc", "-o", "out.sfc"},
       "the patch edit.bps is for an image with CRC32 $"},
      {{"cut.bps", "old.sfc", "-o", "out.sfc"},
       "the patch cut.bps is truncated at byte " + std::to_string(good.size() - 20) + ": "},
      {{"damaged.bps", "old.sfc", "-o", "out.sfc"}, "the patch damaged.bps is damaged: the CRC32 of its bytes is $"},
      {{"notes.txt", "old.sfc", "-o", "out.sfc"},
       "notes.txt is not a BPS or IPS patch: it starts with neither BPS1 nor PATCH; nothing written"},
      {{"edit.bps", "old.sfc", "-o", "old.sfc"}, "the output file is the image; nothing written"},
      {{"edit.bps", "old.sfc", "-o", "edit.bps"}, "the output file is the patch; nothing written"},
      {{"edit.bps", "old.sfc"}, "patch apply needs -o OUT"},
  };
  for (const refusal& each : refusals) {
    std::vector<std::string> args = {"patch", "apply"};
    args.insert(args.end(), each.args.begin(), each.args.end());
    const vark_test::run_result r = companion(args);
    SCOPED_TRACE(each.message);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("varkestrolium_c: " + each.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir / "out.sfc"));
  }
  EXPECT_TRUE(file("old.sfc") == before && file("edit.bps") == good);

  // The wrong image is named with both CRC32s, and the command that applies it anyway.
  const vark_test::run_result wrong = companion({"patch", "apply", "edit.bps", "new.sfc", "-o", "out.sfc"});
  EXPECT_NE(wrong.err.find("; new.sfc has $"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("(varkestrolium_c patch apply edit.bps new.sfc -o out.sfc --ignore-crc applies it all "
                           "the same); nothing written\n"),
            std::string::npos)
      << wrong.err;
  // An existing OUT is kept unless -f; --dry-run writes nothing.
  write_file(dir / "out.sfc", as_bytes("keep"));
  EXPECT_EQ(companion({"patch", "apply", "edit.bps", "old.sfc", "-o", "out.sfc"}).status, 1);
  const vark_test::run_result dry = companion({"patch", "apply", "edit.bps", "old.sfc", "-o", "out.sfc", "-f", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(read_file(dir / "out.sfc"), "keep");
}

// A patch for the image without a copier header applies to a headered
// image past its header, which the result keeps; --exact refuses it.
TEST_F(Patch, AHeaderedImageKeepsItsHeader) {
  ASSERT_EQ(companion({"diff", "old.sfc", "new.sfc", "--bps", "edit.bps", "--ips", "edit.ips"}).status, 0);
  bytes header(512, 0);
  header[0] = 0x80;  // the page count a copier writes
  bytes headered = header;
  headered.insert(headered.end(), before.begin(), before.end());
  bytes headered_after = header;
  headered_after.insert(headered_after.end(), after.begin(), after.end());
  write_file(dir / "headered.smc", headered);

  for (const char* patch : {"edit.bps", "edit.ips"}) {
    SCOPED_TRACE(patch);
    const vark_test::run_result r =
        companion({"patch", "apply", patch, "headered.smc", "-o", "out.smc", "-f", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file("out.smc") == headered_after);
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["header_kept"], true);
    EXPECT_EQ(report["source_size"], before.size());
  }
  const vark_test::run_result exact =
      companion({"patch", "apply", "edit.bps", "headered.smc", "-o", "exact.smc", "--exact"});
  EXPECT_EQ(exact.status, 1);
  EXPECT_NE(exact.err.find("without its 512-byte copier header (without --exact it applies to the bytes past "
                           "the header); nothing written"),
            std::string::npos)
      << exact.err;
  EXPECT_FALSE(fs::exists(dir / "exact.smc"));

  // Two headered images: the patch diff writes is for the images without it.
  write_file(dir / "headered_after.smc", headered_after);
  const vark_test::run_result r =
      companion({"diff", "headered.smc", "headered_after.smc", "--bps", "plain.bps"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("the patch is for the images without their 512-byte copier header"), std::string::npos);
  const vark_test::applied plain = vark_test::apply_bps(before, file("plain.bps"));
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_TRUE(plain.out == after);
}

}  // namespace
