// End-to-end tests of varkestrolium_c symbols and scan --symbols on the
// sample image: the labels of the blocks scan lists, read back by a reader
// of each format, with and without a copier header; the format chosen by
// the file's name or --symbols-format, and the refusals.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/symbol_readers.h"
#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vark_test::read_file;
using vark_test::read_label;

// Each test works on a copy of the sample image in the fixture's own directory, so commands can
// use bare file names, and a run that names the image as its own output cannot harm the one in the
// source tree. SetUp hides the one of tool_test, so it has to call that itself.
class SymbolsCli : public vark_test::tool_test {
 protected:
  void SetUp() override {
    tool_test::SetUp();
    fs::copy_file(fs::path(VARK_SOURCE_DIR) / "examples" / "sample.smc", dir / "sample.smc");
  }
  std::string file(const char* name) { return read_file(dir / name); }
};

// The sample's blocks: scan lists the tiles and the script; --all adds the
// two blocks assembled by hand.
const std::vector<read_label> listed = {{0x009000, "tiles_009000", "", 0}, {0x00B000, "block_00B000", "", 0}};
// The same two blocks as a Mesen file places them, by offset in the ROM. In LoROM, $00:9000 lies
// at 0x9000 - 0x8000 = 0x1000. The names still carry the SNES address.
const std::vector<read_label> listed_offsets = {{0x1000, "tiles_009000", "", 0}, {0x3000, "block_00B000", "", 0}};

TEST_F(SymbolsCli, WritesTheBlocksScanListsInEachFormat) {
  // Without -o and without a format, the symbols go to standard output in the WLA format.
  vark_test::run_result r = run_tool("VARKESTROLIUM_C", {"symbols", "sample.smc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(vark_test::read_wla(r.out), listed) << r.out;

  // The ending .mlb alone selects Mesen here. With --all the two blocks assembled by hand join the
  // two listed ones, which makes 4 labels.
  r = run_tool("VARKESTROLIUM_C", {"symbols", "sample.smc", "-o", "sample.mlb", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote 4 labels (Mesen) to sample.mlb\n");
  // Comparing vectors also checks the order, so the labels must come by rising offset. 0x200 gives
  // text_008200, as 0x200 + 0x8000 = 0x8200.
  const std::vector<read_label> all = {{0x200, "text_008200", "", 0},
                                       {0x400, "block_008400", "", 0},
                                       listed_offsets[0],
                                       listed_offsets[1]};
  EXPECT_EQ(vark_test::read_mesen(file("sample.mlb")), all) << file("sample.mlb");

  // scan writes the same labels beside its list.
  r = run_tool("VARKESTROLIUM_C", {"scan", "sample.smc", "--symbols", "sample.cpu.sym"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One search string spans both lines, so the note about the symbols must directly follow the
  // count that ends the list.
  EXPECT_NE(r.out.find("2 blocks of 32 or more unpacked bytes\nwrote 2 labels (bsnes-plus) to sample.cpu.sym\n"),
            std::string::npos)
      << r.out;
  // The expected labels have empty comments, so this comparison speaks for address and name; the
  // comment gets a check of its own below.
  const std::vector<read_label> from_bsnes = vark_test::read_bsnes(file("sample.cpu.sym"));
  EXPECT_EQ(from_bsnes, listed) << file("sample.cpu.sym");
  EXPECT_EQ(from_bsnes.at(0).comment, "tiles, 861 packed bytes, 1536 unpacked");

  // The name labels.txt tells no format, so the run depends on --symbols-format. With --json the
  // note about the written file becomes a "symbols" object in the report.
  r = run_tool("VARKESTROLIUM_C", {"scan", "sample.smc", "--json", "--symbols", "labels.txt", "--symbols-format", "wla"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"symbols\": {\"output\": \"labels.txt\", \"format\": \"wla\", \"labels\": 2"), std::string::npos)
      << r.out;
  EXPECT_EQ(vark_test::read_wla(file("labels.txt")), listed);
}

TEST_F(SymbolsCli, ACopierHeaderMovesNoLabel) {
  std::string image = file("sample.smc");
  // 512 bytes in front move each block by 0x200 in the file: the tiles go from 0x1000 to 0x1200.
  // ROM offsets and SNES addresses are counted past the header, so the expected labels stay the
  // same.
  image.insert(0, 512, '\0');
  vark_test::write_file(dir / "headered.smc", std::vector<std::uint8_t>(image.begin(), image.end()));
  vark_test::run_result r = run_tool("VARKESTROLIUM_C", {"symbols", "headered.smc", "--symbols-format", "mesen"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vark_test::read_mesen(r.out), listed_offsets) << r.out;
  r = run_tool("VARKESTROLIUM_C", {"symbols", "headered.smc", "-o", "headered.sym"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vark_test::read_wla(file("headered.sym")), listed);

  // A block in the copier header (the sample's text block copied there) has
  // no address: it is left out, and a note says so.
  image.replace(0x100, 17, image.substr(512 + 0x200, 17));
  // The text block lies at ROM offset 0x200, so the copy was taken from 512 + 0x200 = 0x400 in
  // this file. Its 17 bytes now also stand at 0x100, below the header's end at 0x200.
  vark_test::write_file(dir / "headered.smc", std::vector<std::uint8_t>(image.begin(), image.end()));
  r = run_tool("VARKESTROLIUM_C", {"symbols", "headered.smc", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Five blocks are found, the four known ones and the copy in the header, and four of them get a
  // label.
  EXPECT_EQ(vark_test::read_wla(r.out).size(), 4u) << r.out;
  // The symbols themselves are on standard output, so the note goes to standard error and the
  // symbol text still reads back cleanly. The exit status stays 0.
  EXPECT_EQ(r.err, "varkestrolium_c: warning: 1 block without a label:\n  0x100: inside the 512-byte copier header\n");
  // Here the labels go to a file, so scan puts the same note on standard output, after its list.
  r = run_tool("VARKESTROLIUM_C", {"scan", "headered.smc", "--all", "--symbols", "headered.mlb"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote 4 labels (Mesen) to headered.mlb\n1 block without a label:\n"
                       "  0x100: inside the 512-byte copier header\n"),
            std::string::npos)
      << r.out;
  // The first label is the real text block at ROM offset 0x200: neither its place in the file,
  // 0x400, nor the copy at 0x100.
  EXPECT_EQ(vark_test::read_mesen(file("headered.mlb")).at(0).address, 0x200u);
}

TEST_F(SymbolsCli, KeepsFilesAndRefusesWhatItCannotTell) {
  // Each case holds a whole command line and the complete text expected on standard error, so a
  // changed word in a message fails here.
  struct refusal_case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"symbols", "sample.smc", "-o", "labels.txt"},
       "varkestrolium_c: cannot tell the format of the symbol file 'labels.txt' from its name: end it in .sym "
       "(WLA), .cpu.sym (bsnes-plus) or .mlb (Mesen), or give --symbols-format wla, mesen or bsnes; nothing "
       "written\n"},
      {{"scan", "sample.smc", "--symbols", "labels.txt"},
       "varkestrolium_c: cannot tell the format of the symbol file 'labels.txt' from its name: end it in .sym "
       "(WLA), .cpu.sym (bsnes-plus) or .mlb (Mesen), or give --symbols-format wla, mesen or bsnes; nothing "
       "written\n"},
      {{"symbols", "sample.smc", "--symbols-format", "nocash"},
       "varkestrolium_c: --symbols-format takes wla, mesen or bsnes, not 'nocash'; nothing written\n"},
      {{"scan", "sample.smc", "--symbols-format", "wla"},
       "varkestrolium_c: --symbols-format is the format of the --symbols FILE; give --symbols too\n"},
      {{"scan", "sample.smc", "--symbols", "-"},
       "varkestrolium_c: scan prints its list on standard output; give --symbols a file, or print the symbols "
       "alone with varkestrolium_c symbols sample.smc\n"},
      {{"symbols", "sample.smc", "-o", "sample.smc", "--symbols-format", "wla"},
       "varkestrolium_c: the symbol file sample.smc is the image; nothing written\n"},
      {{"symbols", "zeros.bin", "-o", "zeros.sym"},
       "varkestrolium_c: symbols name SNES addresses, and the image's memory map is not known: no internal "
       "header found; give --map; nothing written\n"},
  };
  // 32 KiB of zeros hold no internal header, so the memory map stays unknown. The output name
  // zeros.sym does tell a format, which leaves the map as the reason for the refusal.
  vark_test::write_file(dir / "zeros.bin", std::vector<std::uint8_t>(0x8000));
  for (const refusal_case& each : cases) {
    const vark_test::run_result r = run_tool("VARKESTROLIUM_C", each.args);
    // The third argument marks the failing case in the output; each case has at least four.
    EXPECT_EQ(r.status, 1) << each.args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, each.message);
  }
  // Checked once after the loop, since two of the cases name labels.txt and either could have left
  // it behind.
  EXPECT_FALSE(fs::exists(dir / "labels.txt"));
  EXPECT_FALSE(fs::exists(dir / "zeros.sym"));
  EXPECT_EQ(fs::file_size(dir / "sample.smc"), fs::file_size(fs::path(VARK_SOURCE_DIR) / "examples" / "sample.smc"));

  // An existing file is kept unless -f is given; --dry-run writes nothing.
  vark_test::run_result r = run_tool("VARKESTROLIUM_C", {"symbols", "sample.smc", "-o", "game.sym", "--dry-run"});
  // The dry run still counts the labels and settles the format; it stops short of creating the
  // file.
  EXPECT_EQ(r.out, "would write 2 labels (WLA) to game.sym (--dry-run: nothing written)\n");
  EXPECT_FALSE(fs::exists(dir / "game.sym"));
  r = run_tool("VARKESTROLIUM_C", {"scan", "sample.smc", "--symbols", "game.sym", "--dry-run"});
  EXPECT_NE(r.out.find("\nwould write 2 labels (WLA) to game.sym (--dry-run: nothing written)\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir / "game.sym"));
  // The content is plainly no symbol file, so reading "kept" back after the refusal shows that the
  // file was not rewritten.
  vark_test::write_file(dir / "game.sym", {'k', 'e', 'p', 't'});
  r = run_tool("VARKESTROLIUM_C", {"scan", "sample.smc", "--symbols", "game.sym"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-f replaces it"), std::string::npos) << r.err;
  EXPECT_EQ(file("game.sym"), "kept");
  r = run_tool("VARKESTROLIUM_C", {"scan", "sample.smc", "--symbols", "game.sym", "-f"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole file must read as the listed labels, so nothing of the old content may remain.
  EXPECT_EQ(vark_test::read_wla(file("game.sym")), listed);
}

}  // namespace
