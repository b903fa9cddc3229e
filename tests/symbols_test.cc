// The symbol file engine: labels for the blocks of LoROM and HiROM images,
// with and without a copier header, written in each format and read back
// by a reader of that format; the choice of format and its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symbols/symbols.h"
#include "tests/symbol_readers.h"

namespace {

namespace snes = vark::snes;
using namespace vark::symbols;
using vark_test::read_label;

// Holds both positions of a label because the formats differ: WLA and bsnes-plus files place it by
// SNES address, Mesen files by ROM offset.
struct expected_label {
  std::string name;
  std::uint32_t rom_offset;
  std::uint32_t snes_address;
};

// One image with the blocks given to label_blocks and what must come back: the labels in the order
// of their blocks, and a line for each block that gets none. A block is its file offset, packed
// size, unpacked size and kind, which may be empty.
struct image_case {
  const char* what;
  snes::image_layout layout;
  std::vector<block_place> blocks;
  std::vector<expected_label> labels;
  std::vector<std::string> left_out;
};

// LoROM shows 0x8000 bytes a bank, so 0xF8000 is bank 0x1F at its start, $1F:8000. HiROM adds
// 0xC00000. Offset 0x3FFFF0 falls in bank 0x7F, where the console has work RAM, so the label uses
// the mirror $FF:FFF0. With a copier header, 0x1200 - 512 = 0x1000 gives the address. The HiROM
// blocks are not sorted, and their labels keep the given order.
std::vector<image_case> image_cases() {
  return {
      {"LoROM",
       {snes::mapping::lorom, 0, 0x100000},
       {{0x1000, 861, 1536, "tiles"}, {0x3000, 235, 243, ""}, {0x8000, 40, 400, "text"},
        {0xF8000, 50, 60, "tilemap"}},
       {{"tiles_009000", 0x1000, 0x009000},
        {"block_00B000", 0x3000, 0x00B000},
        {"text_018000", 0x8000, 0x018000},
        {"tilemap_1F8000", 0xF8000, 0x1F8000}},
       {}},
      {"HiROM",
       {snes::mapping::hirom, 0, 0x400000},
       {{0x2DBA3, 100, 300, "text"}, {0x0, 20, 64, "zeros"}, {0x3FFF00, 30, 90, "fill"}},
       {{"text_C2DBA3", 0x2DBA3, 0xC2DBA3}, {"zeros_C00000", 0, 0xC00000}, {"fill_FFFF00", 0x3FFF00, 0xFFFF00}},
       {}},
      // Blocks in the copier header have no address: left out.  The others
      // are named and placed by their ROM offset, past the header.
      {"LoROM with a copier header",
       {snes::mapping::lorom, 512, 0x8000 + 512},
       {{0x100, 40, 50, ""}, {0x1200, 861, 1536, "tiles"}, {0x1200, 861, 1536, "tiles"}},
       {{"tiles_009000", 0x1000, 0x009000}},
       {"0x100: inside the 512-byte copier header", "0x1200: the same block a second time"}},
      {"LoROM past its 4 MiB",
       {snes::mapping::lorom, 0, 0x500000},
       {{0x3FFFF0, 12, 40, ""}, {0x400000, 12, 40, ""}},
       {{"block_FFFFF0", 0x3FFFF0, 0xFFFFF0}},
       {"0x400000: beyond the 4 MiB LoROM reaches"}},
  };
}

// Labels each image once, writes those labels in three formats and reads each text back with the
// reader of its format, so writer and reader must agree on every address and name.
TEST(Symbols, EveryFormatReadsBackTheLabelsOfEachImage) {
  for (const image_case& image : image_cases()) {
    SCOPED_TRACE(image.what);
    const block_labels made = label_blocks(image.blocks, image.layout, "");
    ASSERT_TRUE(made) << made.refusal;
    EXPECT_EQ(made.left_out, image.left_out);
    // This has to stop the test on a mismatch, because the loop below uses one index for both
    // lists.
    ASSERT_EQ(made.labels.size(), image.labels.size());
    // Comments and sizes stay blank in these lists. They are compared separately below, since WLA
    // text is checked for sizes and the other two for comments.
    std::vector<read_label> by_address, by_offset;
    for (std::size_t i = 0; i < image.labels.size(); ++i) {
      EXPECT_EQ(made.labels[i].name, image.labels[i].name);
      by_address.push_back({image.labels[i].snes_address, image.labels[i].name, "", 0});
      by_offset.push_back({image.labels[i].rom_offset, image.labels[i].name, "", 0});
    }
    const std::vector<std::string> heading = block_heading("game.sfc", image.layout.map);

    const symbol_text wla = write_symbols(made.labels, symbol_format::wla, heading);
    ASSERT_TRUE(wla) << wla.refusal;
    const std::vector<read_label> from_wla = vark_test::read_wla(wla.text);
    EXPECT_EQ(from_wla, by_address) << wla.text;
    // The loop is bounded by both lists: if the reader returns too few labels, the comparison
    // above reports it and nothing is read past the end.
    for (std::size_t i = 0; i < from_wla.size() && i < made.labels.size(); ++i)
      EXPECT_EQ(from_wla[i].size, made.labels[i].size) << from_wla[i].name;

    const symbol_text bsnes = write_symbols(made.labels, symbol_format::bsnes, heading);
    ASSERT_TRUE(bsnes) << bsnes.refusal;
    const std::vector<read_label> from_bsnes = vark_test::read_bsnes(bsnes.text);
    EXPECT_EQ(from_bsnes, by_address) << bsnes.text;
    for (std::size_t i = 0; i < from_bsnes.size() && i < made.labels.size(); ++i)
      EXPECT_EQ(from_bsnes[i].comment, made.labels[i].comment);

    const symbol_text mesen = write_symbols(made.labels, symbol_format::mesen, heading);
    ASSERT_TRUE(mesen) << mesen.refusal;
    const std::vector<read_label> from_mesen = vark_test::read_mesen(mesen.text);
    // Mesen labels are compared by ROM offset, so in the image with a copier header the tiles must
    // read 0x1000, not the file offset 0x1200.
    EXPECT_EQ(from_mesen, by_offset) << mesen.text;
    for (std::size_t i = 0; i < from_mesen.size() && i < made.labels.size(); ++i)
      EXPECT_EQ(from_mesen[i].comment, made.labels[i].comment);
  }
}

// Compares the exact text, including section names, blank lines and letter case, which a round
// trip through a reader need not notice.
TEST(Symbols, TheLinesAreWrittenAsEachDebuggerWritesThem) {
  const block_labels made =
      label_blocks({{0x1000, 861, 1536, "tiles"}, {0x3000, 235, 243, ""}}, snes::image_layout{snes::mapping::lorom, 0, 0x8000}, "");
  // The definitions give the packed size as eight hex digits: 861 is 0000035d and 235 is 000000eb.
  // Addresses are written in small hex digits, while the names keep capitals, as in 00:b000
  // block_00B000.
  EXPECT_EQ(write_symbols(made.labels, symbol_format::wla, {"a heading"}).text,
            "; a heading\n\n"
            "[labels]\n00:9000 tiles_009000\n00:b000 block_00B000\n\n"
            "[definitions]\n0000035d _sizeof_tiles_009000\n000000eb _sizeof_block_00B000\n");
  // The heading was passed but does not appear: the Mesen text consists of label lines alone. A
  // block without a kind has a comment that starts at its packed size, with no comma in front.
  EXPECT_EQ(write_symbols(made.labels, symbol_format::mesen, {"a heading"}).text,
            "SnesPrgRom:1000:tiles_009000:tiles, 861 packed bytes, 1536 unpacked\n"
            "SnesPrgRom:3000:block_00B000:235 packed bytes, 243 unpacked\n");
  // Without a heading the text starts directly at [labels]. The comments form a section of their
  // own and repeat the address of each label.
  EXPECT_EQ(write_symbols(made.labels, symbol_format::bsnes).text,
            "[labels]\n00:9000 tiles_009000\n00:b000 block_00B000\n\n"
            "[comments]\n00:9000 tiles, 861 packed bytes, 1536 unpacked\n00:b000 235 packed bytes, 243 unpacked\n");
}

TEST(Symbols, CommentsStayOnTheirLineAndNamesMustBeIdentifiers) {
  // A ';' would cut a bsnes-plus comment short, a line break any comment.
  const std::vector<label> odd = {{"start", 0x10, 0x008010, 4, "one; two\nthree"}};
  // The ';' becomes a comma and the line break a space, so "one; two\nthree" reads back as "one,
  // two three". The heading has a ';' as well, which must not disturb the reader.
  EXPECT_EQ(vark_test::read_bsnes(write_symbols(odd, symbol_format::bsnes, {"x;y"}).text).at(0).comment,
            "one, two three");
  EXPECT_EQ(vark_test::read_mesen(write_symbols(odd, symbol_format::mesen).text).at(0).comment,
            "one, two three");

  // An empty name, a leading digit, a space, a dash and a colon. Space and colon also separate the
  // fields of WLA and Mesen lines, so such a name could not be read back.
  for (const char* bad : {"", "9lives", "two words", "dash-ed", "colon:name"}) {
    const symbol_text made = write_symbols({{bad, 0, 0x8000, 1, ""}}, symbol_format::wla);
    EXPECT_FALSE(made) << bad;
    EXPECT_NE(made.refusal.find("is not an identifier"), std::string::npos) << made.refusal;
  }
  // The two labels have different addresses, so the repeated name alone is the reason for the
  // refusal.
  const symbol_text twice =
      write_symbols({{"same", 0, 0x8000, 1, ""}, {"same", 4, 0x8004, 1, ""}}, symbol_format::mesen);
  EXPECT_EQ(twice.refusal, "the label name 'same' is given twice");
  // An empty list is no error: the result still counts as made.
  EXPECT_TRUE(write_symbols({}, symbol_format::wla));
}

TEST(Symbols, AnImageWithoutAKnownMapIsRefused) {
  // The third argument says why the map is unknown, and the refusal ends with it word for word.
  const block_labels made = label_blocks({{0x1000, 10, 40, ""}}, std::nullopt, "no internal header found; give --map");
  EXPECT_FALSE(made);
  EXPECT_EQ(made.refusal,
            "symbols name SNES addresses, and the image's memory map is not known: no internal header "
            "found; give --map");
}

TEST(Symbols, TheFormatComesFromTheOptionElseTheName) {
  // The option is passed as a pointer, null when it is not given. These named strings outlive the
  // table that points to them.
  const std::string wla = "wla", mesen = "mesen", bsnes = "bsnes", bogus = "nocash";
  // The name decides when the option is null, whatever its letter case. "game.cpu.sym" also ends
  // in .sym, so the longer ending has to win. "-" and an empty name give WLA, "sym" lacks the dot,
  // and in "game.mlb.bak" the known ending is not last. A given option overrides the name.
  struct choice_case {
    const char* name;
    const std::string* option;
    std::optional<symbol_format> chosen;  // none: refused
  } cases[] = {
      {"game.sym", nullptr, symbol_format::wla},
      {"GAME.SYM", nullptr, symbol_format::wla},
      {"game.cpu.sym", nullptr, symbol_format::bsnes},
      {"dir.x/Game.CPU.Sym", nullptr, symbol_format::bsnes},
      {"game.mlb", nullptr, symbol_format::mesen},
      {"-", nullptr, symbol_format::wla},
      {"", nullptr, symbol_format::wla},
      {"game.txt", nullptr, std::nullopt},
      {"sym", nullptr, std::nullopt},
      {"game.mlb.bak", nullptr, std::nullopt},
      {"game.txt", &bsnes, symbol_format::bsnes},
      {"game.sym", &mesen, symbol_format::mesen},
      {"game.mlb", &wla, symbol_format::wla},
      {"game.sym", &bogus, std::nullopt},
  };
  for (const choice_case& each : cases) {
    const format_choice chosen = choose_format(each.name, each.option);
    SCOPED_TRACE(std::string(each.name) + " " + (each.option ? *each.option : "(no option)"));
    // Whether a format was chosen is settled first; the format itself is compared just for the
    // cases that expect one.
    ASSERT_EQ(static_cast<bool>(chosen), each.chosen.has_value()) << chosen.refusal;
    if (each.chosen) {
      EXPECT_EQ(chosen.format, *each.chosen);
    }
  }
  EXPECT_EQ(choose_format("labels.txt", nullptr).refusal,
            "cannot tell the format of the symbol file 'labels.txt' from its name: end it in .sym (WLA), "
            ".cpu.sym (bsnes-plus) or .mlb (Mesen), or give --symbols-format wla, mesen or bsnes");
  // A wrong option is refused even though the name x.sym alone would have given WLA.
  EXPECT_EQ(choose_format("x.sym", &bogus).refusal, "--symbols-format takes wla, mesen or bsnes, not 'nocash'");
}

}  // namespace
