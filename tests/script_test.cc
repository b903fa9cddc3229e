// Scripts: dumping decoded bytes through a table, reading the edited file
// back, and laying the strings and their pointer table out again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/script.h"

namespace {

using bytes = std::vector<std::uint8_t>;
namespace text = vark::text;

// Capitals from $80, small letters from $A0, a few signs and DTE pairs.
std::string table_source() {
  std::string source = "# a made-up game's table\n";
  // Each round prints "80=A" and "A0=a" with their line breaks, ten characters and a NUL, which
  // fits in 16.
  char line[16];
  for (int i = 0; i < 26; ++i) {
    std::snprintf(line, sizeof line, "%02X=%c\n%02X=%c\n", 0x80 + i, 'A' + i, 0xA0 + i, 'a' + i);
    source += line;
  }
  // F0 takes one parameter byte, FE is the line break and FF ends a string. The pairs shorten
  // text: "Hello there!<end>" takes 12 bytes, not 13, because D0 covers "th".
  return source + "C0= \nC1=!\nC2=?\nC3=.\nC4=@\nD0=th\nD1=e \n$F0=[color],1\n*FE\n/FF\n";
}

text::table_file table() {
  const text::parsed_table parsed = text::parse_table(table_source());
  EXPECT_TRUE(parsed) << (parsed.errors.empty() ? "" : parsed.errors.front());
  return parsed.file;
}

// Uses EXPECT because ASSERT needs a function returning void. After a refusal the test is marked
// failed but runs on with whatever bytes came back.
bytes encode_ok(const std::string& script) {
  const text::encoded out = text::encode(table(), script);
  EXPECT_TRUE(out) << out.refusal;
  return out.bytes;
}

// Decoded bytes with a table of `texts.size()` le16 pointers at 0; `order`
// names, per pointer, the text it points to (shared and out of order), and
// texts no pointer names still follow their neighbours.
bytes pointer_block(const std::vector<std::string>& texts, const std::vector<std::size_t>& order) {
  // The table's room is reserved first, so data.size() is already each text's offset from the
  // block's start. With five pointers the first text starts at 10, $000A.
  bytes data(2 * order.size());
  std::vector<std::size_t> starts;
  for (const std::string& t : texts) {
    starts.push_back(data.size());
    const bytes b = encode_ok(t);
    data.insert(data.end(), b.begin(), b.end());
  }
  // Pointers are filled in only now that every start is known, low byte first. The high byte is
  // cut to 8 bits, so a block must stay under 64 KiB.
  for (std::size_t i = 0; i < order.size(); ++i) {
    data[2 * i] = static_cast<std::uint8_t>(starts[order[i]]);
    data[2 * i + 1] = static_cast<std::uint8_t>(starts[order[i]] >> 8);
  }
  return data;
}

text::script_origin origin(const bytes& data) {
  return {"game.smc", 0x8000, "($01:8000, LoROM)", "game.tbl", 100, data.size()};
}

// An empty layout dumps the block as plain strings; with a layout, the pointer table is read from
// the same bytes.
std::string dump_ok(const bytes& data, const std::optional<text::pointer_layout>& layout) {
  const text::dumped_script dumped = text::dump_script(table(), data.data(), data.size(), origin(data), layout);
  EXPECT_TRUE(dumped) << dumped.refusal;
  return dumped.text;
}

// Reads the script text, then encodes and lays it out with the same table the dump used. The exact
// comparisons in the tests rely on this mode choosing the same codes as encode_ok, such as D0 for
// "th".
text::built_script build(const std::string& script_text) {
  const text::read_script_result read = text::read_script(script_text);
  EXPECT_TRUE(read) << read.refusal;
  return text::build_script(table(), read.value, text::encode_mode::shortest);
}

// Only the offset is given, so the count has to be worked out from the block; for the game texts
// it comes to 5, with le16 pointers.
text::pointer_layout at_zero() {
  text::pointer_layout layout;
  EXPECT_EQ(text::parse_pointer_layout("0", layout), "");
  return layout;
}

const std::vector<std::string> game_texts = {
    "Hello there!<end>",
    "[color $02]Sold out!<end>",
    "Who is it?\nThe door is shut.<end>",
    "No one here.<end>",  // named by no pointer
    "Rest a while?<end>",
};
// The dump order follows from this: text 0, text 2, text 3 trailing after it, text 1, then text 4.
const std::vector<std::size_t> game_order = {0, 2, 1, 0, 4};  // 0 shared, 2 before 1

TEST(Script, PointerTableDumpsInPointerOrderAndBuildsBackExactly) {
  const bytes data = pointer_block(game_texts, game_order);
  const std::string script = dump_ok(data, at_zero());
  EXPECT_NE(script.find("# block: 0x8000 ($01:8000, LoROM)\n"), std::string::npos);
  EXPECT_NE(script.find("# pointers: 0x0000,5,le16\n"), std::string::npos);
  EXPECT_NE(script.find("@000A pointers 0, 3\nHello there!<end>\n\n"), std::string::npos) << script;
  // Pointer order: the door (pointer 1) comes before the shop (pointer 2),
  // and the string no pointer names follows the door.
  const std::size_t door = script.find("Who is it?\nThe door"), shop = script.find("Sold out"),
                    nobody = script.find("No one here");
  EXPECT_LT(door, nobody);
  EXPECT_LT(nobody, shop);
  const text::built_script built = build(script);
  ASSERT_TRUE(built) << built.refusal;
  // The script lists text 2 before text 1, yet the bytes must match, so building has to put
  // strings back in their order in the block, not in script order.
  EXPECT_EQ(built.bytes, data);
}

TEST(Script, LongerTextsMoveTheStringsAndTheirPointers) {
  const bytes data = pointer_block(game_texts, game_order);
  std::string script = dump_ok(data, at_zero());
  // Half as long again: every string grows.
  for (const char* word : {"Hello there!", "Sold out!", "No one here.", "Rest a while?"}) {
    // The words go in before the visible text, which for the shop string is after its color code;
    // that is why grown[1] is spelled out by hand below.
    const std::size_t at = script.find(word);
    ASSERT_NE(at, std::string::npos);
    script.insert(at, "Oh dear! ");
  }
  const text::built_script built = build(script);
  ASSERT_TRUE(built) << built.refusal;
  std::vector<std::string> grown;
  // Text 2, the door, gets no insertion and keeps its length, but it still moves, since the
  // strings before it grew.
  for (std::size_t i = 0; i < game_texts.size(); ++i) grown.push_back((i == 2 ? "" : "Oh dear! ") + game_texts[i]);
  grown[1] = "[color $02]Oh dear! Sold out!<end>";
  // pointer_block lays the grown texts out independently, so this checks the moved pointers as
  // well as the strings.
  EXPECT_EQ(built.bytes, pointer_block(grown, game_order));
}

TEST(Script, WithoutPointersEachStringIsAnEntry) {
  bytes data = encode_ok("Hello!<end>Bye!<end>");
  data.push_back(0x07);  // a byte the table lacks, after the last end token
  const std::string script = dump_ok(data, std::nullopt);
  // "Hello!<end>" is 7 bytes and "Bye!<end>" 5, hence entries at 0007 and 000C. The unknown byte
  // is written as a hex code so that it can be read back.
  EXPECT_NE(script.find("@0000\nHello!<end>\n\n@0007\nBye!<end>\n\n@000C\n<$07>\n\n"), std::string::npos) << script;
  EXPECT_EQ(build(script).bytes, data);
}

TEST(Script, TextsThatLookLikeTheLayoutAreKeptApart) {
  // A line that starts with "@A" and a string that ends with a line break.
  const bytes data = encode_ok("Hi\n@A<end>Bye\n");
  const std::string script = dump_ok(data, std::nullopt);
  // The <|> mark keeps a text line starting with @ from being read as an entry line; it adds no
  // byte, as the round trip shows.
  EXPECT_NE(script.find("Hi\n<|>@A<end>"), std::string::npos) << script;
  EXPECT_EQ(build(script).bytes, data);
  // CRLF line ends, from an editor, read the same.
  std::string crlf;
  for (char c : script) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(build(crlf).bytes, data);
}

TEST(Script, ACarriageReturnThatALineWouldLoseIsWrittenAsMarks) {
  // A table whose "A" ends with a carriage return (the line's own CR LF
  // aside), as a table saved with CR line ends inside an entry gives.
  const text::parsed_table parsed = text::parse_table("41=A\r\r\n42=B\n*0A\n");
  ASSERT_TRUE(parsed);
  struct row {
    bytes data;
    bool text_kept;  // the CR stays in the script as text
  };
  for (const row& r : {row{{0x41, 0x42}, true}, row{{0x42, 0x41}, false}, row{{0x41, 0x0A, 0x42}, false}}) {
    const text::dumped_script dumped =
        text::dump_script(parsed.file, r.data.data(), r.data.size(), origin(r.data), std::nullopt);
    ASSERT_TRUE(dumped) << dumped.refusal;
    EXPECT_EQ(dumped.text.find("A\r") != std::string::npos, r.text_kept) << dumped.text;
    const text::read_script_result read = text::read_script(dumped.text);
    ASSERT_TRUE(read) << read.refusal;
    const text::built_script built = text::build_script(parsed.file, read.value, text::encode_mode::shortest);
    ASSERT_TRUE(built) << built.refusal << "\n" << dumped.text;
    EXPECT_EQ(built.bytes, r.data);
  }
}

TEST(Script, PointersOutsideTheStringsAreKept) {
  bytes data = pointer_block({"Hi!<end>"}, {0, 0});
  // Pointer 1 now holds 0, below the first string at offset 4, so it can belong to no entry; its
  // value is noted in the dump and written back unchanged.
  data[2] = 0x00, data[3] = 0x00;  // pointer 1 names the table itself
  const std::string script = dump_ok(data, [] {
    text::pointer_layout l;
    text::parse_pointer_layout("0,2", l);
    return l;
  }());
  EXPECT_NE(script.find("# pointer 1 kept: $0000\n"), std::string::npos) << script;
  EXPECT_EQ(build(script).bytes, data);
}

TEST(Script, LayoutsAreReadOrRefused) {
  struct layout_case {
    const char* given;
    std::string refusal_start;  // "" when read
  };
  // After the offset come an optional count and an optional kind, and the count may be left out
  // alone, as in "4,le16". A count of 0, an unknown kind or a fourth field is refused.
  const std::vector<layout_case> cases = {
      {"0", ""}, {"0x10,8,be16", ""}, {"4,le16", ""}, {"", "the pointer table's offset"},
      {"0,0", "the pointer table needs at least 1"}, {"0,3,le24", "the pointers' kind"},
      {"0,1,le16,9", "the pointer table is AT"},
  };
  for (const layout_case& c : cases) {
    text::pointer_layout layout;
    EXPECT_EQ(text::parse_pointer_layout(c.given, layout).substr(0, c.refusal_start.size()), c.refusal_start) << c.given;
  }
  const bytes data = pointer_block(game_texts, game_order);
  const text::resolved_layout inferred = text::resolve_layout(at_zero(), data.data(), data.size());
  ASSERT_TRUE(inferred);
  EXPECT_EQ(*inferred.layout.count, 5u);
  // Read as le16, the first pointer would be $FFFF, far outside these 3 bytes, so no count can be
  // inferred.
  const bytes junk = {0xFF, 0xFF, 0x80};
  EXPECT_EQ(text::resolve_layout(at_zero(), junk.data(), junk.size()).refusal.substr(0, 12), "no pointer a");
}

TEST(Script, BadScriptsAreRefusedWithTheirLine) {
  const bytes data = pointer_block(game_texts, game_order);
  const std::string good = dump_ok(data, at_zero());
  // Changes the first match in a copy of the good script, so each case differs from a valid file
  // in one place.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct bad_case {
    std::string script;
    std::string refusal;  // its start
    bool when_read;       // refused by read_script, else by build_script
  };
  const std::vector<bad_case> cases = {
      {"Hello\n" + good, "line 1: text before the first @ line", true},
      {replaced("pointers 0, 3", "pointers 0, 0"), "line 8: pointer 0 is named already on line 8", true},
      {replaced("pointers 0, 3", "pointer 0"), "pointer 3 is named by no @ line", true},
      {replaced("pointers 0, 3", "pointers 0, 3, 9"), "line 8: pointer 9 is not in the table of 5", true},
      {replaced("pointers 0, 3", "pointers zero"), "line 8: an @ line is @OFFSET", true},
      {replaced("@000A", "@0002"), "line 8: an entry at 0x0002 lies in the pointer table", true},
      {replaced("Hello there", "Hello thére"), "line 9, column 9: 'é' (U+00E9) is in no entry", false},
      {replaced("Hello there!<end>", "Hello\nthere!%<end>"), "line 10, column 7: '%'", false},
  };
  for (const bad_case& c : cases) {
    const text::read_script_result read = text::read_script(c.script);
    std::string refusal = read.refusal;
    // A script that reads without complaint must fail in the build instead; the check on when_read
    // pins which of the two steps refuses it.
    if (read) refusal = text::build_script(table(), read.value, text::encode_mode::shortest).refusal;
    EXPECT_EQ(static_cast<bool>(read), !c.when_read) << c.refusal;
    EXPECT_EQ(refusal.substr(0, c.refusal.size()), c.refusal);
  }
}

TEST(Script, BytesBeforeTheTableKeepTheirLength) {
  bytes data = encode_ok("AB");
  const bytes rest = pointer_block({"Hi!<end>"}, {0});
  data.insert(data.end(), rest.begin(), rest.end());
  // The block is now AB at 0, the table at 2 and the string at 4. pointer_block counted from its
  // own start and stored 2, so the two bytes in front are added.
  data[2] += 2;  // the pointer counts from the block's start
  text::pointer_layout layout;
  ASSERT_EQ(text::parse_pointer_layout("2,1", layout), "");
  const std::string script = dump_ok(data, layout);
  EXPECT_EQ(build(script).bytes, data);
  std::string longer = script;
  // A third letter would push the pointer table from offset 2 to 3, so the build refuses instead
  // of moving the table.
  longer.replace(longer.find("\nAB\n"), 4, "\nABC\n");
  EXPECT_EQ(build(longer).refusal.substr(0, 50), "the bytes before the pointer table must stay 2 byt");
}

}  // namespace
