// End-to-end tests of varkestrolium_c text find: a word planted in a packed
// script block and in the raw bytes of a generated image, found by relative
// search and grouped by code; the starter table written for it and searched
// through; and the refusals, which write nothing.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tests/rom_builder.h"
#include "tests/tool_runner.h"

namespace {

using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr int script_base = 0x80;  // the code of 'a' in the script
// All three offsets lie in the first 32 KiB of a LoROM image, so their addresses are in bank $00
// at 0x8000 + offset: the block at $00:9000, the stray word at $00:F000.
constexpr std::size_t block_at = 0x1000, raw_at = 0x6000, stray_at = 0x7000;

// Small letters from `base`, a space as 0x01, anything else as 0x02.
bytes coded(const std::string& text, int base) {
  // From base 0x80, "dragon" becomes 83 91 80 86 8E 8D. Moving the base shifts every letter alike,
  // so the distances between letters that a relative search compares stay the same. Spaces and
  // other characters keep their codes whatever the base.
  bytes out;
  for (char c : text)
    out.push_back(static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? base + (c - 'a') : c == ' ' ? 1 : 2));
  return out;
}

// Every offset of `data` where `word` lies.
std::vector<std::size_t> occurrences(const bytes& data, const bytes& word) {
  // Each search resumes one byte after the last hit, so overlapping hits would be counted too.
  std::vector<std::size_t> found;
  for (auto at = data.begin(); (at = std::search(at, data.end(), word.begin(), word.end())) != data.end(); ++at)
    found.push_back(static_cast<std::size_t>(at - data.begin()));
  return found;
}

// Keeps the unpacked script and the finished image in memory beside the file, so the tests work
// out the expected offsets from the very bytes the tool searches.
class TextFindCli : public vark_test::tool_test {
 protected:
  // A 128 KiB LoROM image: a packed script block at 0x1000 that says
  // "dragon" from 'a' = $80, "dragon" raw at 0x6000 with the same codes and
  // at 0x7000 from $40, "knight" raw from $20 and from $30 (a tie), and
  // "wizard" raw once from $20, then twice from $30, and a kana word.
  void SetUp() override {
    tool_test::SetUp();
    std::string text;
    const char* const lines[] = {"the dragon sleeps under the old mountain.", "a knave hides the gold.",
                                 "wake the dragon and run.", "the village waits for spring rain."};
    // A round is 42 + 24 + 25 + 35 = 126 bytes, each line with its space. "dragon" stands at 4 and
    // 75 of a round, so six rounds give 12 hits at 0x4, 0x4B, 0x82, 0xC9 and so on.
    for (int round = 0; round < 6; ++round)
      for (const char* line : lines) text += std::string(line) + " ";
    script = coded(text, script_base);
    vark_test::rom_builder rom(0x20000);
    // The script is stored packed, so most of its words can be found just by decoding the block.
    rom.put(block_at, vark::compress(script.data(), script.size()).block);
    rom.put(raw_at, coded("dragon", script_base)).put(stray_at, coded("dragon", 0x40));
    rom.put(0x6100, coded("knight", 0x20)).put(0x6200, coded("knight", 0x30));
    // The places in the order are さ 10, く 7 and ら 38. The や row counts three letters, not five,
    // which puts ら at 35 + 3. The bytes are 1A 17 36.
    rom.put(0x6800, {0x10 + 10, 0x10 + 7, 0x10 + 38});  // さくら in gojuon order from $10
    // The single hit from $20 comes first in the image, before the two from $30, so order of
    // appearance and number of hits favour different codes.
    rom.put(0x6400, coded("wizard", 0x20)).put(0x6500, coded("wizard", 0x30)).put(0x6600, coded("wizard", 0x30));
    image = rom.header(vark_test::rom_header{}).rom();
    vark_test::write_file(dir / "image.sfc", image);
  }

  // Puts the subcommand and the image in front of the arguments. The list is taken by value, so
  // the caller's copy stays as it was.
  vark_test::run_result find(std::vector<std::string> args) {
    args.insert(args.begin(), {"text", "find", "image.sfc"});
    return run_tool("VARKESTROLIUM_C", args);
  }

  bytes script, image;
};

TEST_F(TextFindCli, ListsHitsGroupedByCodeLikeliestFirst) {
  vark_test::run_result r = find({"dragon", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  const bytes word = coded("dragon", script_base);
  const std::vector<std::size_t> in_script = occurrences(script, word);
  // The packed block can hold the word as literals, which a search of the raw image finds as well.
  // How many there are depends on the encoder, so they are counted here instead of being written
  // as a number.
  const std::vector<std::size_t> in_image = occurrences(image, word);  // 0x6000, and literals of the block
  ASSERT_EQ(in_script.size(), 12u);
  // One group for each code of 'a': $80 for the script and the raw word at 0x6000, $40 for the
  // stray one.
  ASSERT_EQ(report["groups"].size(), 2u) << r.out;
  const nlohmann::json& likeliest = report["groups"][0];
  EXPECT_EQ(likeliest["base"], script_base);
  // The decoded block and the raw image are the two places, however many hits each holds.
  EXPECT_EQ(likeliest["places"], 2);
  ASSERT_EQ(likeliest["hits"].size(), in_script.size() + in_image.size()) << r.out;
  // Hits in the block come before raw ones, by rising offset. For these, "offset" counts in the
  // decoded bytes, while "block_offset" says where the packed block starts in the image.
  for (std::size_t i = 0; i < in_script.size(); ++i) {
    EXPECT_EQ(likeliest["hits"][i]["place"], "block");
    EXPECT_EQ(likeliest["hits"][i]["block_offset"], block_at);
    EXPECT_EQ(likeliest["hits"][i]["block_snes_address"], "$00:9000");
    EXPECT_EQ(likeliest["hits"][i]["offset"], in_script[i]);
  }
  for (std::size_t i = 0; i < in_image.size(); ++i) {
    const nlohmann::json& hit = likeliest["hits"][in_script.size() + i];
    EXPECT_EQ(hit["place"], "raw");
    EXPECT_EQ(hit["offset"], in_image[i]);
  }
  const nlohmann::json& stray = report["groups"][1];
  EXPECT_EQ(stray["base_text"], "$40");
  ASSERT_EQ(stray["hits"].size(), 1u);
  EXPECT_EQ(stray["hits"][0]["offset"], stray_at);
  EXPECT_EQ(stray["hits"][0]["snes_address"], "$00:F000");
  // The last 1 is the stray word from $40.
  EXPECT_EQ(report["hit_count"], in_script.size() + in_image.size() + 1);

  // The listing says the same: a line for the block (its first 8 offsets),
  // one a raw hit, and how to write a table.
  r = find({"dragon"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string raw_lines;
  for (std::size_t at : in_image) {
    char line[64];
    // Adding 0x8000 gives the address because these hits lie below 0x8000, in bank $00: 0x6000
    // prints as $00:6000 + $8000, that is $00:E000.
    std::snprintf(line, sizeof line, "  raw 0x%zX ($00:%04zX, LoROM)\n", at, 0x8000 + at);
    raw_lines += line;
  }
  const std::string hits = std::to_string(in_script.size() + in_image.size());
  // Of the 12 hits in the block the listing shows 8 offsets and counts the other 4. The raw lines
  // and totals are put together from the counted hits, so the comparison holds whatever literals
  // the encoder leaves.
  EXPECT_EQ(r.out, "'dragon' by relative search in image.sfc: " + std::to_string(in_script.size() + in_image.size() + 1) +
                       " hits, 2 codes of 'a'\n"
                       "a=$80: " + hits + " hits in 2 places\n"
                       "  block 0x1000 ($00:9000, LoROM), decoded offsets 0x4, 0x4B, 0x82, 0xC9, 0x100, "
                       "0x147, 0x17E, 0x1C5 and 4 more\n" + raw_lines +
                       "a=$40: 1 hit in 1 place\n"
                       "  raw 0x7000 ($00:F000, LoROM)\n"
                       "searched the decoded bytes of 1 block (those scan lists) and the raw image\n"
                       "likeliest: a=$80 (" + hits + " hits in 2 places); varkestrolium_c text find image.sfc "
                       "dragon --write-table image.tbl writes its starter table\n");

  // More hits win over an earlier first hit.
  r = find({"wizard", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json wizard = nlohmann::json::parse(r.out);
  ASSERT_EQ(wizard["groups"].size(), 2u) << r.out;
  // $30 leads with its two hits, at 0x6500 and 0x6600, although the hit from $20 at 0x6400 comes
  // earlier.
  EXPECT_EQ(wizard["groups"][0]["base_text"], "$30");
  EXPECT_EQ(wizard["groups"][0]["hits"].size(), 2u);

  // Kana words, hiragana or katakana, in gojuon order.
  const std::pair<const char*, const char*> kana_words[] = {{"さくら", "あ"}, {"サクラ", "ア"}};
  // Both scripts share one order, so either spelling has the same distances and finds the same
  // three bytes. The listing names the base by the first letter of the script that was typed.
  for (const auto& [kana, first] : kana_words) {
    r = find({kana});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string(first) + "=$10: 1 hit in 1 place\n  raw 0x6800 ($00:E800, LoROM)\n"),
              std::string::npos)
        << r.out;
  }

  // Finding nothing is no error.
  r = find({"wyvern"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "no place in image.sfc holds 'wyvern' by relative search");
}

TEST_F(TextFindCli, WritesStarterTableAndSearchesThroughIt) {
  // The whole starter table expected: 26 lines from 80=a to 99=z, as 0x80 + 25 = 0x99.
  std::string table;
  for (int i = 0; i < 26; ++i) {
    char line[8];
    std::snprintf(line, sizeof line, "%02X=%c\n", script_base + i, 'a' + i);
    table += line;
  }
  // The dry run comes before the real one, while script.tbl does not exist yet, so finding no file
  // afterwards shows that nothing was written.
  vark_test::run_result r = find({"dragon", "--write-table", "script.tbl", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "script.tbl"));
  EXPECT_NE(r.out.find("would write script.tbl: a starter table of 26 letters from a=$80 (the likeliest "
                       "of 2 codes found; --base chooses another) (--dry-run: nothing written)\n"),
            std::string::npos)
      << r.out;
  // No --base is needed, as $80 has more hits than $40.
  r = find({"dragon", "--write-table", "script.tbl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vark_test::read_file(dir / "script.tbl"), table);

  // Kept without -f; --base chooses another code, replacing it with -f.
  r = find({"dragon", "--write-table", "script.tbl", "--base", "40"});
  // The refusal is about the existing file: the base 40 itself is one that was found. The table
  // from $80 must still be there unchanged.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-f replaces it"), std::string::npos) << r.err;
  EXPECT_EQ(vark_test::read_file(dir / "script.tbl"), table);
  // The base may be written with or without the $, and is hexadecimal either way.
  r = find({"dragon", "--write-table", "stray.tbl", "--base", "$40", "-f"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vark_test::read_file(dir / "stray.tbl").substr(0, 10), "40=a\n41=b\n");

  // Through the table: exactly the script's codes, not those from $40.
  r = find({"dragon", "--table", "script.tbl", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["search"], "table");
  // The word through the table, byte for byte what coded gives from 0x80: 'd' is the fourth
  // letter, so 0x83.
  EXPECT_EQ(report["encoded"], nlohmann::json({0x83, 0x91, 0x80, 0x86, 0x8E, 0x8D}));
  ASSERT_EQ(report["groups"].size(), 1u);
  const bytes word = coded("dragon", script_base);
  // The expected hits are the 12 in the decoded script and those in the raw image. The word at
  // 0x7000 has the same distances but other bytes, so a search through the table must pass over
  // it.
  const std::size_t expected = occurrences(script, word).size() + occurrences(image, word).size();
  EXPECT_EQ(report["hit_count"], expected);
  r = find({"dragon", "--table", "script.tbl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "'dragon' through script.tbl (83 91 80 86 8E 8D) in image.sfc: " +
                                                   std::to_string(expected) + " hits");
  EXPECT_EQ(r.out.find("0x7000"), std::string::npos) << r.out;
}

TEST_F(TextFindCli, RefusalsWriteNothing) {
  // This table knows just a and b, so "abc!" stops at its third character and "a" comes out as a
  // single byte. In twice.tbl the key 80 stands on both lines, so that table is refused when it is
  // read.
  vark_test::write_file(dir / "script.tbl", {'8', '0', '=', 'a', '\n', '8', '1', '=', 'b', '\n'});
  vark_test::write_file(dir / "twice.tbl", {'8', '0', '=', 'a', '\n', '8', '0', '=', 'b', '\n'});
  // Each word meets its refusal at a different stage: the word itself, its length, the table, the
  // search result or the choice of a base. "knight" stands once from $20 and once from $30, so
  // neither code is likelier, and $21 belongs to no hit.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"dr4gon", "--write-table", "out.tbl"},
       "cannot search: word 'dr4gon': '4' (character 3) is no letter relative search knows (A-Z, a-z, "
       "plain hiragana or katakana); write ? for a character of unknown code"},
      {{"ab", "--write-table", "out.tbl"}, "cannot search: word 'ab' has 2 letters: relative search needs "
                                           "at least 3, as fewer match almost anywhere"},
      {{"abc!", "--table", "script.tbl"},
       "cannot search: word 'abc!' through script.tbl, character 3: 'c' (U+0063) is in no entry of the table"},
      {{"a", "--table", "script.tbl"},
       "cannot search: word 'a' through script.tbl is 1 byte ($80): a search needs at least 2, as fewer "
       "are found almost anywhere"},
      {{"ab", "--table", "twice.tbl"}, "cannot read the table twice.tbl:\n  line 2: duplicate key 80 (first on line 1)"},
      {{"ab", "--table", "script.tbl", "--write-table", "out.tbl"},
       "cannot write a starter table: a starter table comes from a relative search, and with --table the "
       "codes are known; search without --table; nothing written"},
      {{"wyvern", "--write-table", "out.tbl"},
       "cannot write a starter table: no place in image.sfc holds 'wyvern' by relative search; nothing written"},
      {{"knight", "--write-table", "out.tbl"},
       "cannot write a starter table: no code of 'a' is likeliest: $20 and $30 have 1 hit in 1 place each; "
       "choose one with --base: varkestrolium_c text find image.sfc knight --write-table out.tbl --base 20; "
       "nothing written"},
      {{"knight", "--write-table", "out.tbl", "--base", "21"},
       "cannot write a starter table: no hit gives 'a' the code $21 (--base); the hits give it $20 and $30; "
       "nothing written"},
      {{"knight", "--base", "20"}, "--base chooses the starter table's code: give --write-table too"},
  };
  for (const auto& [args, message] : cases) {
    const vark_test::run_result r = find(args);
    EXPECT_EQ(r.status, 1) << args[0];
    // Compares the whole of standard error, so a refusal may not bring further warnings with it.
    EXPECT_EQ(r.err, "varkestrolium_c: " + message + "\n");
    EXPECT_EQ(r.out, "") << args[0];
    // Checked after every case, since a file left by one would otherwise be blamed on a later one.
    EXPECT_FALSE(fs::exists(dir / "out.tbl")) << args[0];
  }
  // The tie resolved as the refusal says.
  const vark_test::run_result r = find({"knight", "--write-table", "out.tbl", "--base", "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The line ends right after the code: with --base given, the note about the likeliest of several
  // codes is not printed.
  EXPECT_NE(r.out.find("wrote out.tbl: a starter table of 26 letters from a=$20\n"), std::string::npos) << r.out;
}

}  // namespace
