// The text engine: table files in their dialects, decoding through a table,
// and the shortest encoding back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "decoder/decode_loop.h"
#include "format/locate.h"
#include "text/codec.h"
#include "text/table.h"

namespace {

using bytes = std::vector<std::uint8_t>;
namespace text = vark::text;

// A failed parse is reported without stopping the test, and the entries that were read are still
// returned. The conditional message keeps front() from being called on an empty error list.
text::table_file table_of(const std::string& source) {
  const text::parsed_table parsed = text::parse_table(source);
  EXPECT_TRUE(parsed) << (parsed.errors.empty() ? "" : parsed.errors.front());
  return parsed.file;
}

std::vector<text::decoded_string> decode_all(const text::table_file& file, const bytes& data) {
  return text::decode(file, data.data(), data.size());
}

bytes encode_ok(const text::table_file& file, const std::string& script) {
  const text::encoded out = text::encode(file, script);
  EXPECT_TRUE(out) << out.refusal;
  return out.bytes;
}

// Every string of `data` encodes back to its own bytes, they cover `data`,
// and their joined text encodes back to all of it.
void expect_every_byte_kept(const text::table_file& file, const bytes& data) {
  // Runs along the data: each string has to start where the one before it stopped, so a gap or an
  // overlap fails at the first wrong offset.
  std::size_t next = 0;
  const auto strings = decode_all(file, data);
  // The joined text is checked apart from the single strings below, because an entry could match
  // across the boundary of two strings that encode correctly on their own.
  EXPECT_EQ(encode_ok(file, text::joined_text(strings)), data);
  for (const text::decoded_string& s : strings) {
    // This has to hold before the slice below is cut from the offset and size. A failed ASSERT
    // here leaves this helper only; the calling test goes on.
    ASSERT_EQ(s.offset, next);
    const bytes own(data.begin() + static_cast<std::ptrdiff_t>(s.offset),
                    data.begin() + static_cast<std::ptrdiff_t>(s.offset + s.size));
    ASSERT_EQ(encode_ok(file, s.text), own) << "string at " << s.offset << ": " << s.text;
    next += s.size;
  }
  // Catches a decoder that stops early, which matching offsets alone would not show.
  EXPECT_EQ(next, data.size());
}

struct dialect_case {
  const char* name;
  std::string source;
  std::vector<std::string> errors;    // each expected error, as its start
  std::vector<std::string> warnings;  // each expected warning, as its start
};

TEST(TextTable, Dialects) {
  // Some literals are split after a hex escape, since "\xFE4" would otherwise read as one escape.
  // Sources with zero bytes give their length, as a plain literal would end at the first zero:
  // "41=A\n" is 5 bytes and "4", 00, "2=B\n" 6 more, hence 11.
  const std::vector<dialect_case> cases = {
      {"plain entries, comments and blank lines",
       "# a comment\n// another\n\n  \t\n41=A\n0401=Ab = c \n", {}, {}},
      {"BOM and CRLF", "\xEF\xBB\xBF" "41=A\r\n42=B\r\n", {}, {}},
      {"end, line break, control, switch",
       "/FF\n/FE=<END>\n*01\n*02=▼\n$F0=[wait],1\n!F1=[kanji],@kanji:2\n@kanji\n10=漢\n", {}, {}},
      {"UTF-16 refused", std::string("\xFF\xFE" "4\0" "1\0", 6), {"the table file is UTF-16"}, {}},
      {"invalid UTF-8 names its line", "41=A\n42=\xC3(\n", {"line 2: byte C3 at column 4 is not UTF-8"}, {}},
      {"zero byte", std::string("41=A\n4\0002=B\n", 11), {"line 2: byte 00 at column 2 is not UTF-8 text (a zero"}, {}},
      {"duplicate keys, each line",
       "41=A\n41=B\n42=C\n/42\n", {"line 2: duplicate key 41 (first on line 1)", "line 4: duplicate key 42 (first on line 3)"}, {}},
      {"bad keys", "4=A\nGG=B\n0102030405=C\n=D\n",
       {"line 1: '4' is not a key", "line 2: 'GG' is not a key", "line 3: '0102030405' is not a key", "line 4: '' is not a key"}, {}},
      {"empty value", "41=\n", {"line 1: the entry for 41 has an empty value"}, {}},
      {"no equals", "41\n", {"line 1: '41' has no '='"}, {}},
      {"bad control and switch", "$F0=[wait]\n!F1=[k],kanji:2\n",
       {"line 1: a control code is written", "line 2: a table switch is written"}, {}},
      {"duplicate switch", "!F1=[k],@k:1\n!F1=[j],@k:2\n@k\n41=A\n", {"line 2: duplicate key F1 (first on line 1)"}, {}},
      {"unknown table", "!F1=[k],@kanji:2\n", {"line 1: no table is named 'kanji'"}, {}},
      {"errors in line order", "!F1=[k],@none:1\n41=A\n41=B\n",
       {"line 1: no table is named 'none'", "line 3: duplicate key 41"}, {}},
      {"two plain line breaks warn", "*01\n*02\n*03=x\n", {}, {"line 2: the text '\\n' is also written by line 1"}},
      {"second table of a name", "@a\n41=A\n@a\n", {"line 3: a second table named 'a'"}, {}},
      {"shared value warns", "41=A\n42=B\n61=A\n", {}, {"line 3: the text 'A' is also written by line 1; encoding uses line 1's key 41"}},
      {"same key in two tables", "41=A\n@b\n41=B\n", {}, {}},
      {"empty file", "# nothing\n", {"the table file has no entries"}, {}},
  };
  for (const dialect_case& c : cases) {
    SCOPED_TRACE(c.name);
    const text::parsed_table parsed = text::parse_table(c.source);
    // The count is compared first because the loop below indexes parsed.errors by the expected
    // list. A mismatch ends the whole test, so later cases do not run.
    ASSERT_EQ(parsed.errors.size(), c.errors.size()) << (parsed.errors.empty() ? "" : parsed.errors[0]);
    for (std::size_t i = 0; i < c.errors.size(); ++i)
      EXPECT_EQ(parsed.errors[i].rfind(c.errors[i], 0), 0u) << parsed.errors[i];
    // Cases with no expected warnings pass through here too, so an unexpected warning fails them.
    ASSERT_EQ(parsed.warnings.size(), c.warnings.size());
    for (std::size_t i = 0; i < c.warnings.size(); ++i)
      EXPECT_EQ(parsed.warnings[i].rfind(c.warnings[i], 0), 0u) << parsed.warnings[i];
  }
}

TEST(TextTable, EntriesReadAsWritten) {
  // The first line has a second '=' and a space at its end: the key stops at the first '=', and
  // all that follows is text, the last space included.
  const text::table_file file =
      table_of("0401=Ab = c \n/FE=<END>\n*02=▼\n$F0=[wait],1\n!F1=[kanji],@kanji:2\n@kanji\n10=漢\n");
  ASSERT_EQ(file.tables.size(), 2u);
  const auto& e = file.tables[0].entries;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].key, (bytes{0x04, 0x01}));
  EXPECT_EQ(e[0].text, "Ab = c ");
  EXPECT_EQ(e[1].kind, text::entry_kind::end);
  EXPECT_EQ(e[1].text, "<END>");
  EXPECT_EQ(e[2].kind, text::entry_kind::line_break);
  EXPECT_EQ(e[3].kind, text::entry_kind::control);
  EXPECT_EQ(e[3].text, "wait");
  EXPECT_EQ(e[3].parameters, 1u);
  EXPECT_EQ(e[4].kind, text::entry_kind::table_switch);
  EXPECT_EQ(e[4].target, 1u);
  EXPECT_EQ(e[4].count, 2u);
  EXPECT_EQ(file.tables[1].name, "kanji");
  // Entry lines count from 1 in the source, so the fifth line gives 5.
  EXPECT_EQ(e[4].line, 5u);
}

TEST(TextTable, ErrorsAreCapped) {
  std::string source;
  // The first line is a good entry and the other 29 repeat its key. With 20 errors kept, the
  // closing line has to count the remaining 9.
  for (int i = 0; i < 30; ++i) source += "41=A\n";
  const text::parsed_table parsed = text::parse_table(source);
  ASSERT_EQ(parsed.errors.size(), text::max_table_errors + 1);
  EXPECT_EQ(parsed.errors.back(), "and 9 more problems");
}

TEST(TextCodec, DecodesEachKindOfEntry) {
  const text::table_file file = table_of(
      "41=A\n42=B\n4142=<AB>\n04=x\n0401=ä\n/FF\n/FE=[E]\n*01\n*02=▼\n$F0=[wait],2\n!F1=[k],@kanji:2\n@kanji\n"
      "41=漢\n42=字\n");
  // The longest key wins: 41 42 gives <AB> rather than A and B, and 04 01 gives ä, while 04 before
  // 99 falls back to x. 99 has no entry and shows as a raw byte. The first string takes 13 bytes
  // up to the end token FE, so the second starts at offset 13.
  const bytes data = {0x41, 0x42, 0x41, 0x04, 0x01, 0x04, 0x99, 0x01, 0x02, 0xF0, 0x1E, 0x2F,
                      0xFE, 0xF1, 0x41, 0x42, 0x41, 0xFF, 0xF0, 0x01};
  const auto strings = decode_all(file, data);
  ASSERT_EQ(strings.size(), 3u);
  EXPECT_EQ(strings[0].text, "<AB>Aäx<$99>\n▼\n[wait $1E $2F][E]");
  EXPECT_TRUE(strings[0].ended);
  // The switch F1 reads two entries from the kanji table, 41 and 42. The next 41 is read from the
  // default table again and gives A.
  EXPECT_EQ(strings[1].text, "[k]漢字A<end>");
  EXPECT_EQ(strings[1].offset, 13u);
  EXPECT_EQ(strings[2].text, "<$F0>\n");  // a control code cut short: a raw byte, then a line break
  EXPECT_FALSE(strings[2].ended);
  expect_every_byte_kept(file, data);
}

TEST(TextCodec, SwitchUntilEndAndSecondEndMark) {
  const text::table_file file = table_of("/00\n/01\n41=A\n!F0=[k],@k:0\n@k\n41=漢\n");
  // A count of 0 keeps table k in use until an end token. 01 has no entry in k, yet it still ends
  // the string as the default table's end token, and the last 41 reads as A again.
  const bytes data = {0xF0, 0x41, 0x41, 0x01, 0x41};
  const auto strings = decode_all(file, data);
  ASSERT_EQ(strings.size(), 2u);
  // Plain <end> already stands for 00, so the second end token has to carry its key to encode back
  // to 01.
  EXPECT_EQ(strings[0].text, "[k]漢漢<end $01>");
  EXPECT_EQ(strings[1].text, "A");
  expect_every_byte_kept(file, data);
}

TEST(TextCodec, AnEndTokenWrittenAsBytesInARunEndsItForEncodingToo) {
  // The end token's text holds a mark, so it shows as <$00>.  Read inside
  // the run of table k, 00 ends the run and the string; encoded as a raw
  // byte there, it would leave the next string's text in table k, where
  // "<" has no entry.
  const text::table_file file = table_of("/00=[k],<|>\n41=<\n!F0=[k],@k:0\n@k\n");
  const bytes data = {0x0A, 0xF0, 0x41, 0x00, 0x41};
  const auto strings = decode_all(file, data);
  ASSERT_EQ(strings.size(), 2u);
  // The switch itself is written as <$F0> and not as [k], so the encoder stays in the default
  // table, where the next string's "<" has the key 41.
  EXPECT_EQ(strings[0].text, "<$0A><$F0><$41><$00>");
  EXPECT_EQ(strings[1].text, "<");
  expect_every_byte_kept(file, data);
}

TEST(TextCodec, JoinedStringsKeepAnEndTokensTextApart) {
  const text::table_file file = table_of("/00=.\n41=A\n80=.A\n");
  const auto strings = decode_all(file, {0x41, 0x00, 0x41});
  ASSERT_EQ(strings.size(), 2u);
  // Without the <|> the joined text would be "A.A", which encodes to 41 80 because 80 writes ".A"
  // in one byte. The mark stops an entry from matching across the two strings.
  EXPECT_EQ(text::joined_text(strings), "A.<|>A");
  EXPECT_EQ(encode_ok(file, "A.A"), (bytes{0x41, 0x80}));
  expect_every_byte_kept(file, {0x41, 0x00, 0x41});
}

TEST(TextCodec, AnEntryWhoseTextHoldsAMarkIsWrittenAsBytes) {
  // Each entry's text reads as letters and marks: as text, 83 would stand
  // for 80 41 01 99 across the boundary of two strings, and 84 and 85 for
  // themselves with their marks.  Their bytes are written as <$XX> marks.
  const text::table_file file =
      table_of("/41=A\n74=t\n68=h\n80=th\n83=thA<|><$01><$99>\n84=x<$02>\n85=y<end>\n/00\n");
  // 80 and the end token 41 make up the first string, "thA". In the second, 01 and 99 have no
  // entry, 83 to 85 have texts that hold marks, and 74 and 00 read as usual.
  const bytes data = {0x80, 0x41, 0x01, 0x99, 0x83, 0x84, 0x85, 0x74, 0x00};
  const auto strings = decode_all(file, data);
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[0].text, "thA");
  EXPECT_EQ(strings[1].text, "<$01><$99><$83><$84><$85>t<end>");
  expect_every_byte_kept(file, data);
  // The script is character for character the text of entry 83, but its marks are read as marks,
  // so the encoder gives the four bytes they stand for and not the single byte 83.
  const text::encoded typed = text::encode(file, "thA<|><$01><$99>");
  ASSERT_TRUE(typed) << typed.refusal;
  EXPECT_EQ(typed.bytes, (bytes{0x80, 0x41, 0x01, 0x99}));
}

TEST(TextCodec, MarksWhatShortestEncodingWouldNotGiveBack) {
  // 41 42 is also the DTE 80, one byte shorter; 61 shares 'A' with 41.
  const text::table_file file = table_of("41=A\n42=B\n80=AB\n61=A\n");
  // 41 42 needs the <|> or it would come back as 80. 80 itself reads as plain AB. 61 is written as
  // a byte because plain A encodes to 41, the first entry with that text.
  const auto strings = decode_all(file, {0x41, 0x42, 0x80, 0x61, 0x42});
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(strings[0].text, "A<|>BAB<$61>B");
  EXPECT_TRUE(strings[0].marked);
  EXPECT_EQ(encode_ok(file, "A<|>BAB<$61>B"), (bytes{0x41, 0x42, 0x80, 0x61, 0x42}));
  // The same letters without marks take the short way, two pairs instead of five bytes.
  EXPECT_EQ(encode_ok(file, "ABAB"), (bytes{0x80, 0x80}));
}

// A table of 'a'..'z', space and punctuation, with DTE pairs from 0x80.
std::string latin_table(std::vector<std::string>& pairs) {
  std::string source = "/00\n*01\n";
  char line[32];
  // Each character's key is its own ASCII code. '<' and '[' are left out because they open marks
  // and codes in a script. '#', '/' and '*' do no harm as values, since the line starts with the
  // key, and '=' gives "3D==", split at its first '='.
  for (int c = 0x20; c < 0x7F; ++c)
    if (c != '<' && c != '[') {
      std::snprintf(line, sizeof line, "%02X=%c\n", c, c);
      source += line;
    }
  pairs = {"th", "he", "in", "er", "an", " t", "e ", "s ", "the", "ing", "ou", "nd"};
  // The pairs take the keys from 80 on, clear of the ASCII keys below 7F: "th" is 80, "the" is 88
  // and "nd" is 8B.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::snprintf(line, sizeof line, "%02X=", static_cast<unsigned>(0x80 + i));
    source += line + pairs[i] + "\n";
  }
  return source;
}

TEST(TextCodec, LatinScriptWithDteRoundTrips) {
  std::vector<std::string> pairs;
  const text::table_file file = table_of(latin_table(pairs));
  const char* words[] = {"the", "king", "thing", "is", "in", "another", "hero", "sound", "earth"};
  // A fixed seed gives the same scripts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::string script;
    // n is drawn once, when the loop starts, and gives 1 to 12 words. Drawing it in the condition
    // would change the limit at each step.
    for (int w = 0, n = 1 + static_cast<int>(rng() % 12); w < n; ++w)
      script += std::string(words[rng() % 9]) + (rng() % 5 == 0 ? "\n" : " ");
    script += "<end>";
    const text::encode_report report = text::encode_with_report(file, script);
    ASSERT_TRUE(report.shortest) << report.shortest.refusal;
    ASSERT_TRUE(report.greedy_size);
    EXPECT_LE(report.shortest.bytes.size(), *report.greedy_size);
    const auto strings = decode_all(file, report.shortest.bytes);
    ASSERT_EQ(strings.size(), 1u);
    EXPECT_EQ(strings[0].text, script);
    // The bytes came from the shortest encoding, so the decoder has nothing to mark; a mark here
    // would mean the two disagree on which spelling is shortest.
    EXPECT_FALSE(strings[0].marked);
  }
  // Bytes a game wrote without its DTE pairs still come back exactly.
  bytes plain;
  // The character codes serve as keys, so this writes the text without any pair. Shortest encoding
  // would write "the" as the single byte 88, so the decoded text needs marks to give 74 68 65
  // back.
  for (char c : std::string("the thing in another")) plain.push_back(static_cast<std::uint8_t>(c));
  expect_every_byte_kept(file, plain);
}

TEST(TextCodec, ReportsBytesSavedAgainstGreedy) {
  // Greedy takes "ab" then must write c and d alone; shortest takes a, "bcd".
  const text::table_file file = table_of("01=a\n02=b\n03=c\n04=d\n10=ab\n11=bcd\n");
  const text::encode_report report = text::encode_with_report(file, "abcd");
  EXPECT_EQ(report.shortest.bytes, (bytes{0x01, 0x11}));
  // Greedy writes 10 03 04, three bytes, against 01 11, so one byte is saved.
  EXPECT_EQ(report.greedy_size, 3u);
  EXPECT_EQ(report.saved(), 1u);
}

TEST(TextCodec, KanaWithMultiByteCodesAndControlCodesRoundTrips) {
  const std::string kana = "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん";
  std::string source = "/FF\n*FE\n$F0=[wait],1\n$F1=[name],2\n!F2=[kanji],@kanji:3\n";
  char line[16];
  std::vector<std::string> letters;
  // Steps by 3 because each of these kana takes three bytes in UTF-8. The 46 letters get the keys
  // 10 to 3D, well below the codes from E0 up.
  for (std::size_t i = 0, k = 0; i < kana.size(); i += 3, ++k) {
    letters.push_back(kana.substr(i, 3));
    std::snprintf(line, sizeof line, "%02X=", static_cast<unsigned>(0x10 + k));
    source += line + letters.back() + "\n";
    // The doubled letter under E0 00 can also be written 10 10. Both take two bytes, so the text
    // alone cannot tell which one the data held, and the decoder has to keep them apart.
    std::snprintf(line, sizeof line, "E0%02X=", static_cast<unsigned>(k));
    source += line + letters.back() + letters.back() + "\n";  // a two-letter word of two bytes
  }
  source += "@kanji\n01=漢\n02=字\n03=山\n";
  const text::table_file file = table_of(source);
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    bytes data;
    // Builds 1 to 30 whole tokens: about half are single letters, the rest two-byte words, control
    // codes with their parameters, a switch with its three kanji, and line breaks or end tokens. A
    // round may therefore hold several strings, the last one often without an end token.
    for (int t = 0, n = 1 + static_cast<int>(rng() % 30); t < n; ++t) {
      const unsigned pick = rng() % 12;
      if (pick < 6) data.push_back(static_cast<std::uint8_t>(0x10 + rng() % letters.size()));
      else if (pick < 8) data.insert(data.end(), {0xE0, static_cast<std::uint8_t>(rng() % letters.size())});
      else if (pick == 8) data.insert(data.end(), {0xF0, static_cast<std::uint8_t>(rng())});
      else if (pick == 9) data.insert(data.end(), {0xF1, static_cast<std::uint8_t>(rng()), 0x00});
      else if (pick == 10) data.insert(data.end(), {0xF2, 0x01, 0x02, 0x03});
      else data.push_back(rng() % 2 ? 0xFE : 0xFF);
    }
    expect_every_byte_kept(file, data);
  }
  // The run counts three entries, so the あ after 漢 is read from the default table again without
  // anything in the script to say so.
  const std::string script = "かな[wait $3C]\n[kanji]山字漢あ[name $01 $00]<end>";
  const auto strings = decode_all(file, encode_ok(file, script));
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(strings[0].text, script);
}

TEST(TextCodec, RandomBytesThroughAPartialTableKeepEveryByte) {
  std::mt19937 rng(3);
  for (int round = 0; round < 30; ++round) {
    std::string source;
    char line[40];
    // Half of the alphabet is made of the signs that marks are built from, so random values can
    // look like pieces of a mark or like a whole one such as "<|>".
    const char alphabet[] = "abcde<$>[]|";
    for (int i = 0; i < 40; ++i) {
      const unsigned length = 1 + rng() % 2;
      unsigned key = rng() % 64;
      // The first byte of a two-byte key comes from the same range as the one-byte keys, so a byte
      // can be both a whole key and the start of a longer one.
      if (length == 2) key = key << 8 | (rng() % 64);
      std::string value;
      for (unsigned k = 0, n = 1 + rng() % 3; k < n; ++k) value += alphabet[rng() % (sizeof alphabet - 1)];
      std::snprintf(line, sizeof line, length == 2 ? "%04X=" : "%02X=", key);
      source += line + value + "\n";
    }
    source += "/3F\n*3E\n$3D=[c],1\n";
    // Duplicate keys are refused; the entries read stand.
    const text::parsed_table parsed = text::parse_table(source);
    // Errors are expected from repeated keys, so the parse result is not required to succeed; a
    // table to decode with is enough.
    ASSERT_FALSE(parsed.file.tables.empty());
    const bytes data = [&] {
      bytes d(200);
      // Values run up to 4F while the keys start no higher than 3F, so some bytes are sure to have
      // no entry and must come out as raw marks.
      for (auto& b : d) b = static_cast<std::uint8_t>(rng() % 80);
      return d;
    }();
    // Prints the random table when a check below fails; without it the failing case could not be
    // read from the output.
    SCOPED_TRACE(source);
    expect_every_byte_kept(parsed.file, data);
  }
}

// The fewest bytes that write `script` with the plain entries of `file`'s
// default table, by trying every split.
std::size_t exhaustive_shortest(const text::table_file& file, const std::string& script) {
  const std::size_t none = std::numeric_limits<std::size_t>::max();
  // A std::function held by name lets the lambda call itself. The search grows exponentially,
  // which is fine for scripts of at most 8 letters, and it ends only because the entries' texts
  // are not empty.
  std::function<std::size_t(std::size_t)> best = [&](std::size_t pos) -> std::size_t {
    if (pos == script.size()) return 0;
    std::size_t shortest = none;
    for (const auto& e : file.tables[0].entries)
      if (script.compare(pos, e.text.size(), e.text) == 0) {
        const std::size_t rest = best(pos + e.text.size());
        // A dead end must be skipped before adding: none is the largest size_t, and adding a key's
        // size to it would wrap round to a tiny number that wins the minimum.
        if (rest != none) shortest = std::min(shortest, rest + e.key.size());
      }
    return shortest;
  };
  return best(0);
}

TEST(TextCodec, ShortestEncodingMatchesExhaustiveSearch) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    // a and b can be written in every round, but c only when a random entry holds it, so some
    // scripts have no encoding at all.
    std::string source = "01=a\n02=b\n";
    char line[16];
    for (unsigned i = 0, n = rng() % 8; i < n; ++i) {
      std::string value;
      for (unsigned k = 0, length = 1 + rng() % 3; k < length; ++k) value += "abc"[rng() % 3];
      const unsigned size = 1 + rng() % 3;
      // The last byte, 10 + i, differs for each entry and the lead bytes depend on the length, so
      // no key is used twice and the table parses without duplicates.
      std::snprintf(line, sizeof line, size == 1 ? "%02X=" : size == 2 ? "10%02X=" : "2000%02X=", 0x10 + i);
      source += line + value + "\n";
    }
    text::parsed_table parsed = text::parse_table(source);
    std::string script;
    for (unsigned k = 0, length = rng() % 9; k < length; ++k) script += "abc"[rng() % 3];
    const std::size_t expected = exhaustive_shortest(parsed.file, script);
    const text::encoded got = text::encode(parsed.file, script);
    SCOPED_TRACE(source + "script: " + script);
    // When no split covers the script, the encoder has to refuse it. An empty script is not such a
    // case: its shortest size is 0.
    if (expected == std::numeric_limits<std::size_t>::max()) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got) << got.refusal;
    // Sizes are compared and not bytes, as several encodings can share the shortest length.
    EXPECT_EQ(got.bytes.size(), expected);
    const auto strings = decode_all(parsed.file, got.bytes);
    EXPECT_EQ(text::joined_text(strings).empty(), script.empty());
  }
}

TEST(TextCodec, TiesGoToTheFirstEntryAndLongerTextFirst) {
  const text::table_file file = table_of("01=a\n02=b\n10=ab\n11=ab\n12=b\n");
  // 10 and 11 both write "ab" in one byte, and the entry that comes first in the table is taken.
  EXPECT_EQ(encode_ok(file, "ab"), (bytes{0x10}));
  // "abb" is 2 bytes either way: ab+b first.
  EXPECT_EQ(encode_ok(file, "abb"), (bytes{0x10, 0x02}));
}

TEST(TextCodec, RefusesUnencodableTextWithLineAndColumn) {
  // é appears only as part of "ée", so é alone is known to the table but cannot be written. That
  // is a different refusal from C, which is in no entry.
  const text::table_file file = table_of("41=A\n42=B\n*01\n80=ée\n");
  struct refusal_case {
    std::string script, refusal;
    std::size_t line, column;
  };
  const std::vector<refusal_case> cases = {
      {"AB\nBA\nAABBAAé", "line 3, column 7: 'é' (U+00E9) cannot be written here", 3, 7},
      {"AB\nBAC", "line 2, column 3: 'C' (U+0043) is in no entry of the table", 2, 3},
      {"日本", "line 1, column 1: '日' (U+65E5) is in no entry of the table", 1, 1},
      {"A\tB", "line 1, column 2: a control character (U+0009) is in no entry", 1, 2},
      {"AB\xC3", "line 1, column 3: the text is not UTF-8", 1, 3},
  };
  for (const refusal_case& c : cases) {
    // Both modes have to refuse with the same words and the same place, though they search for an
    // encoding in different ways.
    for (const text::encode_mode mode : {text::encode_mode::shortest, text::encode_mode::greedy}) {
      const text::encoded out = text::encode(file, c.script, mode);
      ASSERT_FALSE(out);
      EXPECT_EQ(out.refusal.rfind(c.refusal, 0), 0u) << out.refusal;
      EXPECT_EQ(out.line, c.line);
      EXPECT_EQ(out.column, c.column);
    }
  }
  const text::table_file no_breaks = table_of("41=A\n");
  EXPECT_EQ(text::encode(no_breaks, "A\nA").refusal,
            "line 1, column 2: a line feed (U+000A) is in no entry of the table");
}

// --- The sample image's script ------------------------------------------------

std::string file_text(const std::string& name) {
  // Binary mode keeps the image's bytes as they are on systems that translate line ends in text
  // files.
  std::ifstream in(std::string(VARK_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The block at 0x3000 of examples/sample.smc decodes to a table of 9 16-bit
// offsets and the strings they name, which read through examples/sample.tbl
// as plain text, one string shared and two the other way round.
TEST(SampleScript, ReadsBackThroughItsTableStringForString) {
  const std::string image = file_text("sample.smc");
  const auto* at = reinterpret_cast<const std::uint8_t*>(image.data());
  const vark::located_block found = vark::locate_block(at, image.size(), 0x3000);
  ASSERT_TRUE(found.valid());
  bytes data;
  vark::decode_located(at + 0x3000, found, data);
  const text::parsed_table table = text::parse_table(file_text("sample.tbl"));
  ASSERT_TRUE(table) << table.errors.front();
  EXPECT_TRUE(table.warnings.empty());

  const std::vector<std::string> expected = {
      "Welcome to the Mossy Kettle!\nWhat can I get you?<end>",
      "A [color $02]Rusty Key[color $00] is 30 coins.<end>",
      "You don't have enough coins.<end>",
      "Thank you! Come again.<end>",
      "The door is locked tight.<end>",
      "The [color $02]Rusty Key[color $00] turns\u2026\nThe door creaks open!<end>",
      "You found a Silver Flute!<end>",
      "Thank you! Come again.<end>",
      "It is too dark to go on.<end>",
  };
  const std::size_t count = expected.size();
  // The loop below reads two bytes per pointer, so a shorter block has to stop the test here.
  ASSERT_GE(data.size(), 2 * count);
  std::vector<std::size_t> pointers;
  // The low byte comes first: bytes 12 00 would give offset 18.
  for (std::size_t n = 0; n < count; ++n) pointers.push_back(data[2 * n] | data[2 * n + 1] << 8);
  // The lowest offset is 18, twice the 9 pointers, so the strings start right behind the table
  // with no gap.
  EXPECT_EQ(*std::min_element(pointers.begin(), pointers.end()), 2 * count);
  for (std::size_t n = 0; n < count; ++n) {
    ASSERT_LT(pointers[n], data.size());
    // Decoding runs from the pointer to the end of the block, so the strings that follow come
    // along; the first one is the string the pointer names.
    const auto strings = text::decode(table.file, data.data() + pointers[n], data.size() - pointers[n]);
    ASSERT_FALSE(strings.empty());
    EXPECT_EQ(strings[0].text, expected[n]) << "pointer " << n;
    EXPECT_TRUE(strings[0].ended && !strings[0].marked) << "pointer " << n;
  }
  // Pointers 3 and 7 share one string by offset, not just by equal text.
  EXPECT_EQ(pointers[3], pointers[7]);
  EXPECT_GT(pointers[5], pointers[6]);
  // The strings fill the block: the last one ends at its end.
  const std::size_t last = *std::max_element(pointers.begin(), pointers.end());
  // Bytes left over after the last end token would show up as a second string here.
  EXPECT_EQ(text::decode(table.file, data.data() + last, data.size() - last).size(), 1u);
}

}  // namespace
