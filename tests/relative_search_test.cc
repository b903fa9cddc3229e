// Relative search: planted words in generated data and in packed blocks of a
// generated image, the words it refuses, and the starter table.
#include "text/relative_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "scan/scan.h"
#include "tests/data_gen.h"
#include "tests/rom_builder.h"

namespace text = vark::text;
using bytes = std::vector<std::uint8_t>;

namespace {

// The plain kana in gojūon order, written out here apart from the engine.
const std::vector<std::string> gojuon = {
    "あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ", "さ", "し", "す", "せ", "そ", "た",
    "ち", "つ", "て", "と", "な", "に", "ぬ", "ね", "の", "は", "ひ", "ふ", "へ", "ほ", "ま", "み",
    "む", "め", "も", "や", "ゆ", "よ", "ら", "り", "る", "れ", "ろ", "わ", "を", "ん"};

// Every (offset, base) where the letters of `places` read base + place,
// tried base by base: the search's answer, found the slow way.
std::vector<std::pair<std::size_t, int>> reference_hits(const bytes& data,
                                                        const std::vector<int>& places) {
  // Brute force that serves as the oracle for find_relative: it shares no code with the engine, so
  // agreement between the two means something. Each offset yields at most one pair, because the
  // first letter that is not a gap already fixes the base.
  std::vector<std::pair<std::size_t, int>> hits;
  // The length is added on the left instead of subtracted on the right, so a word longer than the
  // data ends the loop at once rather than wrapping the unsigned size.
  for (std::size_t offset = 0; offset + places.size() <= data.size(); ++offset)
    for (int base = -64; base < 320; ++base) {
      bool all = true;
      // The sum is compared as an int, without wrapping to a byte. A base may therefore be
      // negative or lie near 0xFF, but a letter whose code would fall outside 0 to 255 cannot
      // match. The bases tried cover every possible answer: the lowest is 0 - 45 for the last
      // kana, the highest 255 for the first letter.
      for (std::size_t i = 0; i < places.size() && all; ++i)
        all = places[i] == text::gap || data[offset + i] == base + places[i];
      if (all) {
        hits.emplace_back(offset, base);
        break;
      }
    }
  return hits;
}

// Reduces the engine's hits to the (offset, base) pairs of reference_hits so that the two lists
// compare with ==, order included.
std::vector<std::pair<std::size_t, int>> found(const bytes& data, const text::search_word& word) {
  std::vector<std::pair<std::size_t, int>> hits;
  for (const text::relative_hit& hit : text::find_relative(data.data(), data.size(), word))
    hits.emplace_back(hit.offset, hit.base);
  return hits;
}

// Writes `places` at data[offset] with `base`, a gap as 0xEE.
void plant(bytes& data, std::size_t offset, const std::vector<int>& places, int base) {
  // The cast wraps a code above 0xFF, and a wrapped letter is no longer a match. A caller that
  // needs its word found must keep base plus the largest place within a byte.
  for (std::size_t i = 0; i < places.size(); ++i)
    data[offset + i] = static_cast<std::uint8_t>(places[i] == text::gap ? 0xEE : base + places[i]);
}

}  // namespace

TEST(RelativeSearchWord, ReadsLettersAndGaps) {
  struct word_case {
    const char* word;
    text::alphabet letters;
    std::vector<int> places;
  };
  const int g = text::gap;
  // A place is the letter's index in its alphabet, counted from 0: H is 7, ひ is 26. Voiced and
  // small kana and the long vowel mark have no place in the plain gojūon, so they become gaps just
  // as '?' does; ポケモン keeps only 8, 34 and 45.
  const word_case cases[] = {
      {"HELLO", text::alphabet::capitals, {7, 4, 11, 11, 14}},
      {"the?end", text::alphabet::small, {19, 7, 4, g, 4, 13, 3}},
      {"ひらがな", text::alphabet::hiragana, {26, 38, g, 20}},
      {"ポケモン", text::alphabet::katakana, {g, 8, 34, 45}},
      {"ヴァルキリー", text::alphabet::katakana, {g, g, 40, 6, 39, g}},
  };
  for (const word_case& c : cases) {
    const text::search_word word = text::parse_word(c.word);
    ASSERT_TRUE(word) << c.word << ": " << word.refusal;
    EXPECT_EQ(word.letters, c.letters) << c.word;
    EXPECT_EQ(word.places, c.places) << c.word;
  }
}

TEST(RelativeSearchWord, RefusesWhatItCannotSearch) {
  struct refusal_case {
    const char* word;
    const char* words;
  };
  // Gaps do not count as letters, so 'A?B' has two and がぎぐ none. A word of one repeated letter
  // would match any run of equal bytes. A gap kana still belongs to its script: ひらガ is refused for
  // mixing, not for being short. Positions count from 1, in characters for letters and in bytes
  // for bad UTF-8. The last three words hold a byte that never occurs in UTF-8, an overlong form
  // and a cut sequence; "C" is a separate literal so that the hex escape does not swallow it.
  const refusal_case cases[] = {
      {"", "word '' has 0 letters: relative search needs at least 3"},
      {"AB", "word 'AB' has 2 letters"},
      {"A?B", "word 'A?B' has 2 letters"},
      {"がぎぐ", "has 0 letters"},
      {"AAAA", "word 'AAAA' repeats one letter"},
      {"さ?さっさ", "repeats one letter"},
      {"HeLLO", "word 'HeLLO' mixes capitals with small letters at 'e' (character 2)"},
      {"ひらカナ", "mixes hiragana with katakana at 'カ' (character 3)"},
      {"ひらガ", "mixes hiragana with katakana at 'ガ' (character 3)"},
      {"ABCあ", "mixes capitals with hiragana"},
      {"ABC1", "word 'ABC1': '1' (character 4) is no letter relative search knows"},
      {"THE END", "' ' (character 4) is no letter"},
      {"AB\xff" "C", "the word is not valid UTF-8 (byte 3)"},
      {"AB\xc0\x81" "C", "not valid UTF-8 (byte 3)"},
      {"AB\xe3\x81", "not valid UTF-8 (byte 3)"},
  };
  for (const refusal_case& c : cases) {
    const text::search_word word = text::parse_word(c.word);
    EXPECT_FALSE(word) << c.word;
    EXPECT_NE(word.refusal.find(c.words), std::string::npos) << c.word << ": " << word.refusal;
  }
}

TEST(RelativeSearch, FindsPlantedWordsAtRandomBases) {
  const char* const words[] = {"HELLO", "dragon", "THE?END", "ひらがな", "カタカナ", "ポケモン",
                               "さくら", "ヴァルキリー"};
  // A fixed seed feeds the filler, the bases and the positions, so a failure repeats on the next
  // run.
  std::mt19937 rng(20261215);
  for (const char* w : words) {
    const text::search_word word = text::parse_word(w);
    ASSERT_TRUE(word) << w;
    const int span = word.letters == text::alphabet::hiragana ||
                             word.letters == text::alphabet::katakana ? 46 : 26;
    for (int round = 0; round < 4; ++round) {
      bytes data = vark_test::random_bytes(3000, rng());
      // Keeps the whole alphabet inside a byte: with 46 kana the base is at most 210, and 210 + 45
      // = 255.
      const int base = static_cast<int>(rng() % (257 - span));
      const std::size_t at = rng() % (data.size() - word.places.size());
      plant(data, at, word.places, base);
      plant(data, data.size() - word.places.size(), word.places, base + 3);  // at the very end
      // Comparing with the oracle also covers chance matches in the filler and the copy at the
      // end. The search for the planted pair then makes sure that the two lists do not agree
      // merely by both missing it.
      const auto hits = found(data, word);
      EXPECT_EQ(hits, reference_hits(data, word.places)) << w;
      EXPECT_NE(std::find(hits.begin(), hits.end(), std::make_pair(at, base)), hits.end()) << w;
    }
  }
}

TEST(RelativeSearch, ReportsTheBaseOfTheAlphabet) {
  // 'H' = 0x27 implies 'A' = 0x20; 'X' = 0x00 implies 'A' = -23, outside a byte.
  const bytes hello = {0x11, 0x27, 0x24, 0x2B, 0x2B, 0x2E, 0x11};
  EXPECT_EQ(found(hello, text::parse_word("HELLO")), (std::vector<std::pair<std::size_t, int>>{{1, 0x20}}));
  EXPECT_EQ(found({0x00, 0x01, 0x02}, text::parse_word("xyz")),
            (std::vector<std::pair<std::size_t, int>>{{0, -23}}));
  // Codes do not wrap past 0xFF; a word longer than the data is not found.
  EXPECT_TRUE(found({0xFE, 0xFF, 0x00}, text::parse_word("ABC")).empty());
  EXPECT_TRUE(found({0x01, 0x02}, text::parse_word("ABC")).empty());
  // A null pointer is accepted when the size is 0.
  EXPECT_TRUE(text::find_relative(nullptr, 0, text::parse_word("ABC")).empty());
  // A refused word finds nothing.
  EXPECT_TRUE(found({0x01, 0x01, 0x01}, text::parse_word("AAA")).empty());
  // Overlapping hits are all listed.
  EXPECT_EQ(found({5, 6, 5, 6, 5}, text::parse_word("ABAB")),
            (std::vector<std::pair<std::size_t, int>>{{0, 5}}));
  // The second hit starts inside the first one, so the search must step on by one byte after a
  // hit, not by the word's length. Offset 1 reads 6, 5, 6, 5, which falls where ABAB rises, and is
  // no hit.
  EXPECT_EQ(found({5, 6, 5, 6, 5, 6}, text::parse_word("ABAB")),
            (std::vector<std::pair<std::size_t, int>>{{0, 5}, {2, 5}}));
}

namespace {

// A game script in small letters coded from `base`, other characters as
// 0x01-0x03.
bytes latin_script(std::size_t size, std::uint32_t seed, int base) {
  // With base 0x80, 'd' becomes 0x83. The codes 1 to 3 lie further below the letters than an
  // alphabet is wide, so no match can run across a space or a line end.
  bytes script = vark_test::text_bytes(size, seed);
  for (std::uint8_t& b : script)
    b = static_cast<std::uint8_t>(b >= 'a' && b <= 'z' ? base + (b - 'a') : b == ' ' ? 1 : b == '\n' ? 2 : 3);
  return script;
}

// A kana script of a few words coded from `base` in gojūon order, a space
// as 0x00.
bytes kana_script(std::size_t size, std::uint32_t seed, int base) {
  // Each number is a gojūon place. The first word, 29, 42, 21, 11, is ほろにし, which the image test
  // searches for; from base 0x20 it is stored as 3D 4A 35 2B.
  const std::vector<std::vector<int>> vocabulary = {
      {29, 42, 21, 11}, {43, 5, 3}, {7, 40}, {15, 14, 13}, {32, 34, 1}, {17, 6, 2}};
  std::mt19937 rng(seed);
  bytes script;
  while (script.size() < size) {
    for (int place : vocabulary[rng() % vocabulary.size()]) script.push_back(static_cast<std::uint8_t>(base + place));
    script.push_back(0x00);
  }
  // Whole words are appended until the size is reached or passed, so the last one may be cut here.
  script.resize(size);
  return script;
}

}  // namespace

TEST(RelativeSearchImage, FindsWordsInPackedBlocksAndRawBytes) {
  const bytes latin = latin_script(1500, 3, 0x80);
  const bytes kana = kana_script(900, 4, 0x20);
  const bytes latin_block = vark::compress(latin.data(), latin.size()).block;
  const bytes kana_block = vark::compress(kana.data(), kana.size()).block;
  vark_test::rom_builder rom(0x8000);
  rom.put(0x3000, kana_block).put(0x1000, latin_block);
  rom.put(0x6000, {0x43, 0x4E, 0x46});  // "dog" from 0x40, in the raw image
  const bytes image = rom.header(vark_test::rom_header{}).rom();

  const vark::scan_result scan = vark::scan_image(image.data(), image.size());
  // search_image looks only into the blocks it is handed. If the scan missed either planted block,
  // the comparisons below would fail for a reason that has nothing to do with the search.
  bool latin_listed = false, kana_listed = false;
  for (const vark::found_block& block : scan.blocks) {
    latin_listed |= block.offset == 0x1000;
    kana_listed |= block.offset == 0x3000;
  }
  ASSERT_TRUE(latin_listed && kana_listed);

  struct search_case {
    const char* word;
    // A reference, so the script must outlive the case table.
    const bytes& script;
    std::uint64_t block;
    int base;
  };
  // Hiragana and katakana share their places, so ほろにし and ホロニシ must give the same hits in the same
  // script.
  const search_case cases[] = {{"dragon", latin, 0x1000, 0x80},
                               {"village", latin, 0x1000, 0x80},
                               {"ほろにし", kana, 0x3000, 0x20},
                               {"ホロニシ", kana, 0x3000, 0x20},
                               {"ほ?にし", kana, 0x3000, 0x20}};
  for (const search_case& c : cases) {
    const text::search_word word = text::parse_word(c.word);
    ASSERT_TRUE(word) << c.word;
    const auto hits = text::search_image(image.data(), image.size(), word, scan.blocks);
    // The oracle reads the script before packing, which proves that the generated text does
    // contain the word.
    const auto in_script = reference_hits(c.script, word.places);
    ASSERT_FALSE(in_script.empty()) << c.word;
    // Built in the order search_image must return: hits inside blocks, by block and then by
    // offset, followed by hits in the raw image. This relies on the scan listing its blocks by
    // rising offset.
    std::vector<text::image_hit> expected;
    for (const vark::found_block& block : scan.blocks) {
      bytes decoded = block.offset == c.block ? c.script : bytes{};
      if (block.offset != c.block) {
        // Blocks found by chance in the filler: searched the same way.
        const auto more = text::search_image(image.data(), image.size(), word, {block});
        // A search with a single block still covers the raw image, so its raw hits are dropped
        // here; they are added once, after the loop.
        for (const text::image_hit& hit : more)
          if (hit.place == text::hit_place::block) expected.push_back(hit);
        continue;
      }
      for (const auto& [offset, base] : reference_hits(decoded, word.places)) {
        EXPECT_EQ(base, c.base) << c.word;
        expected.push_back({text::hit_place::block, block.offset, offset, base});
      }
    }
    // The image includes the packed blocks, so a word stored there as consecutive literals is
    // expected as a raw hit too. Raw hits carry block offset 0.
    for (const auto& [offset, base] : reference_hits(image, word.places))
      expected.push_back({text::hit_place::raw, 0, offset, base});
    // Fatal on purpose, since the loop below indexes both lists by the same i.
    ASSERT_EQ(hits.size(), expected.size()) << c.word;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].place, expected[i].place) << c.word << " hit " << i;
      EXPECT_EQ(hits[i].block_offset, expected[i].block_offset) << c.word << " hit " << i;
      EXPECT_EQ(hits[i].offset, expected[i].offset) << c.word << " hit " << i;
      EXPECT_EQ(hits[i].base, expected[i].base) << c.word << " hit " << i;
    }
  }

  // The planted raw word, and blocks listed out of order or past the image.
  const text::search_word dog = text::parse_word("dog");
  std::vector<vark::found_block> blocks = scan.blocks;
  std::reverse(blocks.begin(), blocks.end());
  // Starts beyond the end of the 0x8000-byte image, so the search must pass over it without
  // reading there.
  blocks.push_back(vark::found_block{0x9000, 1, 3, 1, 0x9003, 0, {}});
  const auto hits = text::search_image(image.data(), image.size(), dog, blocks);
  const auto planted = std::find_if(hits.begin(), hits.end(), [](const text::image_hit& hit) {
    return hit.place == text::hit_place::raw && hit.offset == 0x6000;
  });
  ASSERT_NE(planted, hits.end());
  EXPECT_EQ(planted->base, 0x40);
  // The blocks went in reversed, so rising offsets show that the search sorts them itself. The
  // comparisons are strict, so a hit listed twice fails as well.
  for (std::size_t i = 1; i < hits.size(); ++i) {
    const text::image_hit& a = hits[i - 1];
    const text::image_hit& b = hits[i];
    const bool ordered = a.place != b.place ? a.place == text::hit_place::block
                         : a.block_offset != b.block_offset ? a.block_offset < b.block_offset
                                                            : a.offset < b.offset;
    EXPECT_TRUE(ordered) << "hit " << i;
  }
}

TEST(RelativeSearch, StarterTableNamesEveryLetterWithAByteCode) {
  // From base -23, A to W would have codes below 0 and are left out; X is the first to land on 00.
  EXPECT_EQ(text::starter_table(text::alphabet::capitals, -23), "00=X\n01=Y\n02=Z\n");
  const std::string capitals = text::starter_table(text::alphabet::capitals, 0x20);
  EXPECT_EQ(capitals.substr(0, 10), "20=A\n21=B\n");
  // Five bytes a line: two hex digits, '=', the letter and the line end.
  EXPECT_EQ(capitals.size(), 26u * 5);
  EXPECT_EQ(capitals.substr(capitals.size() - 5), "39=Z\n");
  const std::string small = text::starter_table(text::alphabet::small, 0xF0);
  // From 0xF0 only 16 codes remain up to 0xFF, so the table stops at p.
  EXPECT_EQ(small.size(), 16u * 5);
  EXPECT_EQ(small.substr(small.size() - 10), "FE=o\nFF=p\n");
  // Both bases put the whole alphabet just outside a byte: 'a' would be 0x100 in the first, 'z'
  // would be -1 in the second.
  EXPECT_EQ(text::starter_table(text::alphabet::small, 0x100), "");
  EXPECT_EQ(text::starter_table(text::alphabet::small, -26), "");

  std::string hiragana;
  for (std::size_t i = 0; i < gojuon.size(); ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(0xB0 + i));
    hiragana += std::string(hex) + "=" + gojuon[i] + "\n";
  }
  EXPECT_EQ(text::starter_table(text::alphabet::hiragana, 0xB0), hiragana);
  const std::string katakana = text::starter_table(text::alphabet::katakana, 0xD2);
  // A kana takes three bytes in UTF-8, hence seven a line. 0xD2 is the highest base that keeps all
  // 46, since 0xD2 + 45 = 0xFF.
  EXPECT_EQ(katakana.size(), 46u * 7);
  EXPECT_EQ(katakana.substr(0, 14), "D2=ア\nD3=イ\n");
  EXPECT_EQ(katakana.substr(katakana.size() - 21), "FD=ワ\nFE=ヲ\nFF=ン\n");
}
