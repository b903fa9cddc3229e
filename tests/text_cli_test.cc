// End-to-end tests of text dump and text insert: a script block with a
// pointer table goes out to a UTF-8 file and back, unedited byte for byte,
// grown by half with its table rewritten and the block moved, and every
// refusal leaves the image as it was.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tests/rom_builder.h"
#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vark_test::read_file;
using vark_test::write_file;
using bytes = std::vector<std::uint8_t>;

// Capitals from $80, small letters from $A0, signs from $C0.
const std::string signs = " !?.,";

std::string table_text() {
  std::string text = "# the shop's letters\n";
  char line[16];
  for (int i = 0; i < 26; ++i) {
    std::snprintf(line, sizeof line, "%02X=%c\n%02X=%c\n", 0x80 + i, 'A' + i, 0xA0 + i, 'a' + i);
    text += line;
  }
  for (std::size_t i = 0; i < signs.size(); ++i) {
    std::snprintf(line, sizeof line, "%02zX=%c\n", 0xC0 + i, signs[i]);
    text += line;
  }
  return text + "D0=th\nD1=e \n$F0=[color],1\n*FE\n/FF\n";
}

// The letters of `s` (each in the table) and the end token.
bytes line_bytes(const std::string& s) {
  bytes out;
  for (char c : s)
    out.push_back(static_cast<std::uint8_t>(c >= 'a' ? 0xA0 + (c - 'a') : c >= 'A' ? 0x80 + (c - 'A') : 0xC0 + signs.find(c)));
  out.push_back(0xFF);
  return out;
}

// A table of 4 pointers (the first string named twice, the third before the
// second) and its strings.
bytes script_bytes(const std::vector<std::string>& lines) {
  const std::vector<std::size_t> order = {0, 2, 1, 0};
  bytes data(2 * order.size());
  std::vector<std::size_t> starts;
  for (const std::string& l : lines) {
    starts.push_back(data.size());
    const bytes b = line_bytes(l);
    data.insert(data.end(), b.begin(), b.end());
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    data[2 * i] = static_cast<std::uint8_t>(starts[order[i]]);
    data[2 * i + 1] = static_cast<std::uint8_t>(starts[order[i]] >> 8);
  }
  return data;
}

// Written without the table's pairs ("th", "e "), as the dump shows them.
const std::vector<std::string> shop_lines = {"Welcome, traveller!", "Swords and shields for sale.", "Thanks, do call again."};

// A 128 KiB LoROM image: the packed script at 0x8000 ($01:8000), a snes24
// pointer to it at 0x100, free bytes from 0xC000 ($01:C000).
bytes shop_image() {
  const bytes data = script_bytes(shop_lines);
  const vark::compress_result packed = vark::compress(data.data(), data.size());
  EXPECT_EQ(packed.status, vark::compress_status::ok);
  vark_test::rom_builder rom(0x20000);
  rom.put(0x100, {0x00, 0x80, 0x01}).put(0x8000, packed.block).put(0xC000, bytes(0x3000, 0xFF));
  return rom.header({}).rom();
}

class TextCommands : public vark_test::tool_test {
 protected:
  void SetUp() override {
    tool_test::SetUp();
    write_file(dir / "shop.sfc", shop_image());
    const std::string table = table_text();
    write_file(dir / "shop.tbl", bytes(table.begin(), table.end()));
  }
  vark_test::run_result companion(const std::vector<std::string>& args) { return run_tool("VARKESTROLIUM_C", args); }
  std::string image() { return read_file(dir / "shop.sfc"); }
  std::string script() { return read_file(dir / "shop.txt"); }
  void write_script(const std::string& text) { write_file(dir / "shop.txt", bytes(text.begin(), text.end())); }
  // Dumps the block at `address` into shop.txt.
  void dump(const std::string& address) {
    const vark_test::run_result r =
        companion({"text", "dump", "shop.sfc", address, "--table", "shop.tbl", "--pointers", "0", "-o", "shop.txt", "-f"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The decoded bytes of the block at `address`.
  std::string decoded(const std::string& address) {
    const vark_test::run_result r = companion({"unpack", "-f", "shop.sfc", address, "out.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir / "out.bin");
  }
};

TEST_F(TextCommands, AnUneditedScriptGoesBackUnchanged) {
  const std::string before = image();
  dump("$01:8000");
  EXPECT_NE(script().find("# block: 0x8000 ($01:8000, LoROM)\n"), std::string::npos) << script();
  EXPECT_NE(script().find("@0008 pointers 0, 3\nWelcome, traveller!<end>\n"), std::string::npos) << script();
  EXPECT_LT(script().find("Thanks"), script().find("We sell"));  // pointer order
  const vark_test::run_result r =
      companion({"text", "insert", "shop.txt", "shop.sfc", "$01:8000", "--table", "shop.tbl", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(image(), before);
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["command"], "text insert");
  EXPECT_EQ(report["entries"], 3);
  // Another table file is taken at its word, with a warning.
  fs::copy_file(dir / "shop.tbl", dir / "copy.tbl");
  const vark_test::run_result other =
      companion({"text", "insert", "shop.txt", "shop.sfc", "0x8000", "--table", "copy.tbl", "--dry-run"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.err.find("warning: shop.txt was dumped through shop.tbl, not copy.tbl"), std::string::npos)
      << other.err;
  // The dump without -o goes to standard output, as is.
  const vark_test::run_result printed =
      companion({"text", "dump", "shop.sfc", "0x8000", "--table", "shop.tbl", "--pointers", "0"});
  EXPECT_EQ(printed.out, script());
}

TEST_F(TextCommands, ALongerTranslationMovesTheBlockAndRewritesItsTable) {
  dump("0x8000");
  const std::vector<std::string> longer = {"Welcome, weary traveller, to this shop!",
                                           "Swords, shields and dusty old hats for sale.",
                                           "Thanks, and do call again soon, won't you?"};
  std::string edited = script();
  for (std::size_t i = 0; i < shop_lines.size(); ++i)
    edited.replace(edited.find(shop_lines[i]), shop_lines[i].size(), longer[i]);
  write_script(edited);
  const std::string before = image();
  // "won't" has a letter the table lacks: refused with its place, nothing written.
  vark_test::run_result r = companion({"text", "insert", "shop.txt", "shop.sfc", "0x8000", "--table", "shop.tbl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("shop.txt, line 12, column 36: ''' (U+0027) is in no entry of the table; image untouched"),
            std::string::npos) << r.err;
  EXPECT_EQ(image(), before);
  for (std::string* s : {&edited}) s->replace(s->find("won't"), 5, "will");
  write_script(edited);
  // Too long for its place: insert's own refusal, nothing written.
  r = companion({"text", "insert", "shop.txt", "shop.sfc", "0x8000", "--table", "shop.tbl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(54 too many); image untouched"), std::string::npos) << r.err;
  EXPECT_EQ(image(), before);
  r = companion({"text", "insert", "shop.txt", "shop.sfc", "0x8000", "--table", "shop.tbl", "--to", "0xC000",
                 "--repoint", "0x100", "--pad", "FF"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("encoded 3 entries (4 pointers) of shop.txt through shop.tbl"), std::string::npos) << r.out;
  std::vector<std::string> grown = longer;
  grown[2] = "Thanks, and do call again soon, will you?";
  // Dumped again from its new place, it reads string for string, each
  // string named by the same pointers.
  dump("0xC000");
  EXPECT_NE(script().find(" pointers 0, 3\n" + grown[0] + "<end>\n"), std::string::npos) << script();
  EXPECT_NE(script().find(" pointer 1\n" + grown[2] + "<end>\n"), std::string::npos) << script();
  EXPECT_NE(script().find(" pointer 2\n" + grown[1] + "<end>\n"), std::string::npos) << script();
}

TEST_F(TextCommands, RefusalsLeaveTheImageAsItWas) {
  dump("0x8000");
  const std::string before = image();
  struct refusal_case {
    std::vector<std::string> args;
    std::string message;  // a part of the refusal
  };
  const std::vector<refusal_case> cases = {
      {{"text", "insert", "shop.txt", "shop.sfc", "0xC000", "--table", "shop.tbl", "-f"},
       "shop.txt was dumped from the block at 0x8000"},
      {{"text", "insert", "shop.txt", "shop.sfc", "0x8000"}, "text insert needs the table file: --table T.tbl"},
      {{"text", "insert", "shop.txt", "shop.sfc", "0x8000", "--table", "shop.tbl", "--pointers", "0x10"},
       "--pointers 0x10 is not the pointer table shop.txt was dumped with (0x0000,4,le16)"},
      {{"text", "insert", "shop.tbl", "shop.sfc", "0x8000", "--table", "shop.tbl"},
       "shop.tbl, line 2: text before the first @ line"},
      {{"text", "dump", "shop.sfc", "0x8000", "--table", "shop.sfc"}, "the table shop.sfc cannot be read:\n  line"},
      {{"text", "dump", "shop.sfc", "0x8001", "--table", "shop.tbl", "--pointers", "0"}, "no valid block at 0x8001"},
  };
  for (const refusal_case& c : cases) {
    const vark_test::run_result r = companion(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(image(), before);
}

}  // namespace
