// Character tables (.tbl files): which bytes of a game's script stand for
// which text.  The file is UTF-8 (a byte order mark and CRLF line ends are
// accepted); one entry a line:
//
//   41=A            plain: key of 1 to 4 bytes in hex, big-endian as written
//                   (0401=… is the bytes 04 01); the value is everything after
//                   the first '=', spaces and '=' included, and never empty
//   /00  /00=<END>  end token: a string ends after it; the text is optional
//   *01  *01=▼      line break: a line feed in the text, after its own text
//   $F0=[wait],1    control code: the next N bytes are its parameters,
//                   written [wait $1e]
//   !F1=[kanji],@kanji:2
//                   table switch: the next 2 characters (tokens: entries or
//                   raw bytes) come from the table named kanji, then the first
//                   table again; a count of 0 reads from it until an end token
//   @kanji          starts the table named kanji; the entries before the first
//                   @name line, or the first @name table, are the default
//   # or //         a comment line; blank lines (or only spaces and tabs) too
//
// Runs of a switched table do not nest: a switch inside a run starts a new
// run, and every run returns to the default table.  Within a run, an end
// token of the default table ends the run and the string too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vark::text {

enum class entry_kind { plain, end, line_break, control, table_switch };

// One line of a table file.
struct entry {
  entry_kind kind = entry_kind::plain;
  std::vector<std::uint8_t> key;  // 1 to 4 bytes
  std::string text;       // plain: the value; end, line_break: its text (may be
                          // empty); control, table_switch: the label, no brackets
  unsigned parameters = 0;  // control: bytes that follow the key
  std::size_t target = 0;   // table_switch: index of the table it switches to
  unsigned count = 0;       // table_switch: characters read there; 0: until an end token
  std::size_t line = 0;     // 1-based line in the file
};

// One @name table of a file.
struct table {
  std::string name;  // empty for a default table without an @name line
  std::vector<entry> entries;
};

// Every table of a file; tables[0] is the default.
struct table_file {
  std::vector<table> tables;
};

// A parsed file, or every problem found in it (up to max_table_errors, then
// one line saying how many more).  Warnings ("line 7: ...") stand either way.
struct parsed_table {
  table_file file;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;

  explicit operator bool() const { return errors.empty(); }
};

inline constexpr std::size_t max_table_errors = 20;

// Reads a table file given as its bytes.  Refuses UTF-16 and other non-UTF-8
// files, lines that are no entry, keys that are not 1 to 4 bytes of hex,
// duplicate keys within a table, empty values, unknown or repeated table
// names, each naming its line.  A value text written by two entries of a
// table is a warning: encoding uses the first.
parsed_table parse_table(std::string_view bytes);

// Reads the character of `text` at `at` into `out` and moves `at` past it;
// false, `at` unmoved, when no valid UTF-8 character (nor a zero byte)
// starts there.
bool next_character(std::string_view text, std::size_t& at, char32_t& out);

// The offset of the first byte of `text` that does not belong to valid UTF-8
// (overlong forms, surrogates and zero bytes included), or text.size().
std::size_t invalid_utf8_at(std::string_view text);

// Line and column (1-based, column in characters) of byte `offset` of
// valid UTF-8 `text`.
struct text_place {
  std::size_t line = 1;
  std::size_t column = 1;
};
text_place place_of(std::string_view text, std::size_t offset);

// The character of valid UTF-8 `text` at `offset`, quoted for a message:
// "'é' (U+00E9)", or "a line feed (U+000A)" for control characters.
std::string describe_character(std::string_view text, std::size_t offset);

}  // namespace vark::text
