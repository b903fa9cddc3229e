// Script bytes to text and back through a table file (text/table.h).
//
// Decoding reads, at each byte, the entry with the longest key that matches
// in the current table.  What a script shows:
//   the value             for a plain entry
//   <$XX>                 for a byte the table lacks (never lost: it encodes
//                         back to the same byte)
//   its text, or <end>    for an end token; <end> names the table's first end
//                         token without text, <end $XXXX> any other one
//   its text and "\n"     for a line break
//   [label $aa $bb]       for a control code and its parameter bytes
//   [label]               for a table switch
//   <|>                   a token boundary: written where the shortest
//                         encoding of a string's text would not give its bytes
//                         back (a DTE pair written as two letters, say); it
//                         stands for no byte and may be deleted when editing
// A string whose text cannot be made to encode back even so (a value that two
// entries share, a value that looks like one of the marks above) is written
// as <$XX> marks, so that every decoded string encodes back to its bytes; one
// that closes with an end token also leaves encoding in the default table,
// where reading is after it.  An entry whose text holds a mark after its
// first character (<|>, <$XX>, <end) is never written as text: its bytes
// always show as <$XX> marks.
//
// Encoding parses those marks and writes plain text with the table's entries:
// the shortest byte sequence among all its ways (a shortest path over the
// text; ties go to fewer tokens, then to the first way found walking the text
// from its start trying longer texts first and, at equal length, entries in
// file order), or with `greedy` the longest text at each place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/table.h"

namespace vark::text {

// One string of decoded bytes: up to and including an end token, or to the end.
struct decoded_string {
  std::size_t offset = 0;  // of its first byte in the decoded bytes
  std::size_t size = 0;    // its bytes
  std::string text;        // encodes back to exactly those bytes; no CR before LF or at its end
  bool ended = false;      // it closes with an end token
  bool marked = false;     // it needed <|> or <$XX> marks for a byte the table has
};

// Decodes `size` bytes through `file` (a parsed, accepted table) into strings.
std::vector<decoded_string> decode(const table_file& file, const std::uint8_t* data, std::size_t size);

// The strings' texts one after another, a <|> after each that does not end
// with a mark (an end token written as text, say), so that no entry's text
// reaches from one string into the next.
std::string joined_text(const std::vector<decoded_string>& strings);

enum class encode_mode { shortest, greedy };

// Encoded bytes, or a refusal naming the line and column (1-based, in
// characters) of the text and the character that stops it.
struct encoded {
  std::vector<std::uint8_t> bytes;
  std::string refusal;
  std::size_t line = 0, column = 0;  // of the refusal

  explicit operator bool() const { return refusal.empty(); }
};

// Encodes UTF-8 `text` through `file`, starting in the default table.
encoded encode(const table_file& file, std::string_view text, encode_mode mode = encode_mode::shortest);

// The shortest encoding and how it compares with greedy longest-match.
struct encode_report {
  encoded shortest;
  std::optional<std::size_t> greedy_size;  // none when greedy cannot encode the text

  // Bytes the shortest encoding saves against greedy (0 without greedy).
  std::size_t saved() const {
    return greedy_size && *greedy_size > shortest.bytes.size() ? *greedy_size - shortest.bytes.size() : 0;
  }
};

// Encodes `text` both ways; the refusal, if any, is the shortest encoding's.
encode_report encode_with_report(const table_file& file, std::string_view text);

}  // namespace vark::text
