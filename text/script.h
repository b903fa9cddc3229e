// Scripts: a block's decoded bytes as a UTF-8 file a translator edits, and
// back.  A script reads:
//
//   # varkestrolium_c text script: edit the text under each @ line.
//   # image: sample.smc                      notes, up to the first @ line;
//   # block: 0x8000 ($01:8000, LoROM)        "block:", "table:" and
//   # table: sample.tbl                      "pointers:" are read back
//   # size: 612 bytes packed, 1,024 bytes decoded
//   # pointers: 0x0000,12,le16
//   # pointer 7 kept: $FFFF
//
//   @0018 pointers 0, 5
//   Welcome!<end>
//
//   @0022
//   A string no pointer names.<end>
//
// Each @ line heads one entry: the offset of its first byte in the decoded
// bytes (hexadecimal) and the pointers that name it.  Its text is the
// codec's (text/codec.h) and runs to the next @ line, line feeds at its end
// not counted: a text that ends with a line feed, or has a line that starts
// with @ and a hex digit, is written with a <|> mark to keep it apart.
//
// Without a pointer table, the entries are the strings of the decoded bytes
// in order.  With one (a table of 16-bit offsets into the decoded bytes at
// AT), the bytes before the table and after it are split at every offset a
// pointer names and at every end token; entries come in pointer order (a
// string no pointer names after the one before it), each shown once with
// every pointer that names it.  A pointer that names the table itself or
// past the bytes' end is kept as it is and listed in the notes.
//
// Building lays the entries out in the order of their offsets, the table at
// AT, and points each pointer at its entry's new place, so a longer text
// just works; an unedited script builds its bytes back exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/codec.h"
#include "text/table.h"

namespace vark::text {

// A table of 16-bit pointers inside decoded bytes: each the offset of a
// string from the bytes' first byte.
struct pointer_layout {
  std::size_t at = 0;                // where the table starts
  std::optional<std::size_t> count;  // none: up to the first byte a pointer names
  bool big_endian = false;           // kind be16; le16 by default

  // "0x0000,12,le16"; requires a count.
  std::string text() const;
};

// Reads "AT[,COUNT][,KIND]": AT and COUNT decimal, or hexadecimal after 0x;
// KIND le16 (the default) or be16.  Returns the refusal, or "".
std::string parse_pointer_layout(std::string_view text, pointer_layout& layout);

// The layout with its count known: as given, or the pointers read from AT
// up to the first byte any of them names.  Refused when the table does not
// fit in the bytes or no pointer can be read there.
struct resolved_layout {
  pointer_layout layout;
  std::string refusal;

  explicit operator bool() const { return refusal.empty(); }
};
resolved_layout resolve_layout(const pointer_layout& layout, const std::uint8_t* data, std::size_t size);

// What the notes at the top of a script say about where it came from.
struct script_origin {
  std::string image;         // the image's file name
  std::uint64_t block = 0;   // the block's offset in the image
  std::string block_text;    // how the block is named after its offset
  std::string table;         // the table's file name
  std::size_t packed_size = 0;
  std::size_t decoded_size = 0;
};

// One entry of a script.
struct script_entry {
  std::size_t offset = 0;             // in the decoded bytes it was dumped from
  std::vector<std::size_t> pointers;  // the pointers that name it, by index
  std::string text;
  std::size_t line = 0;  // of its text's first line, 1-based
};

// A pointer that keeps its value.
struct kept_pointer {
  std::size_t index = 0;
  std::uint16_t value = 0;
};

// A script, written or read.
struct script {
  std::optional<std::uint64_t> block;     // read back from "block:"
  std::string table;                      // from "table:", if given
  std::optional<pointer_layout> pointers; // with its count
  std::vector<kept_pointer> kept;
  std::vector<script_entry> entries;
};

// The script of `size` decoded bytes through `table`, with `origin`'s notes
// and, when given, the strings of the pointer table `layout`.  Refused when
// the layout is (see resolve_layout).
struct dumped_script {
  std::string text;
  std::string refusal;
  std::size_t entries = 0;
  std::size_t pointers = 0;

  explicit operator bool() const { return refusal.empty(); }
};
dumped_script dump_script(const table_file& table, const std::uint8_t* data, std::size_t size,
                          const script_origin& origin, const std::optional<pointer_layout>& layout);

// Reads a script (UTF-8; CRLF line ends taken as LF).  Refuses text that is
// not UTF-8, text before the first @ line that is not a note, a bad @ line
// or note, two entries at one offset, and pointers named twice or not at
// all, each with its line.
struct read_script_result {
  script value;
  std::string refusal;  // "line 12: ..."

  explicit operator bool() const { return refusal.empty(); }
};
read_script_result read_script(std::string_view text);

// The decoded bytes a script stands for, its texts encoded through `table`
// (`mode` as in text/codec.h).  Refused, with the script's line and column
// and the character, when a text does not encode; when the bytes before the
// pointer table change length; when a pointer cannot hold its entry's new
// offset.
struct built_script {
  std::vector<std::uint8_t> bytes;
  std::string refusal;
  std::size_t saved = 0;  // bytes the shortest encoding saved against greedy
  std::size_t entries = 0;

  explicit operator bool() const { return refusal.empty(); }
};
built_script build_script(const table_file& table, const script& value, encode_mode mode);

}  // namespace vark::text
