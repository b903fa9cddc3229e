// Outside text as messages show it: control characters, reordering
// characters and bytes that are not UTF-8 escaped; long text cut.
#include <gtest/gtest.h>

#include <string>

#include "quote/quote.h"

namespace {

struct shown_case {
  const char* name;
  std::string text;
  std::string shown;
};

TEST(shown, escapes_what_a_terminal_would_act_on) {
  const shown_case cases[] = {
      {"plain text", "$C2:DBA3", "$C2:DBA3"},
      {"empty", "", ""},
      {"backslash and quotes kept", R"(C:\roms\"a" 'b')", R"(C:\roms\"a" 'b')"},
      {"UTF-8 kept", "t\xC3\xAAte \xE3\x81\x82 \xF0\x9F\x90\x89", "t\xC3\xAAte \xE3\x81\x82 \xF0\x9F\x90\x89"},
      {"escape sequence", "\x1B]0;owned\x07\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
      {"line feed, tab, return", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"NUL and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
      {"C1 control (CSI)", "\xC2\x9B" "2J", "\\u009B2J"},
      {"right-to-left override", "abc\xE2\x80\xAE" "fdp.exe", "abc\\u202Efdp.exe"},
      {"line separator", "a\xE2\x80\xA8" "b", "a\\u2028b"},
      {"Latin-1 byte, not UTF-8", "caf\xE9", "caf\\xE9"},
      {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"cut-short character", "ab\xE3\x81", "ab\\xE3\\x81"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const shown_case& c : cases) EXPECT_EQ(vark::shown(c.text), c.shown) << c.name;
}

TEST(shown, cuts_long_text_at_a_character_and_gives_its_size) {
  EXPECT_EQ(vark::shown(std::string(100000, 'A'), 8), "AAAAAAAA... (100000 bytes)");
  EXPECT_EQ(vark::shown(std::string(80, 'A')), std::string(80, 'A'));
  EXPECT_EQ(vark::shown(std::string(81, 'A')),
            std::string(80, 'A') + "... (81 bytes)");
  // Three bytes of "\xE3\x81\x82" do not fit in the 4 left after "ab".
  EXPECT_EQ(vark::shown("ab\xE3\x81\x82\xE3\x81\x82", 4), "ab... (8 bytes)");
  // The cap counts the text's bytes, not the escapes.
  EXPECT_EQ(vark::shown("\x1B\x1B\x1B", 2), "\\x1B\\x1B... (3 bytes)");
}

TEST(quoted, puts_the_shown_text_between_marks) {
  EXPECT_EQ(vark::quoted("a\x1B"), "'a\\x1B'");
  EXPECT_EQ(vark::quoted("tile", '"'), "\"tile\"");
  EXPECT_EQ(vark::quoted("abcdef", '\'', 3), "'abc... (6 bytes)'");
}

}  // namespace
