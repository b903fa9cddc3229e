// Debugger symbol files for the blocks of an image: a label per block, in
// the formats the debuggers people use read.
//
//   wla    WLA-style .sym: a [labels] section of "bb:aaaa name" lines
//          (lower-case hexadecimal, as WLA writes it), the packed sizes as
//          "_sizeof_NAME" in [definitions]; comments after ';'.
//   mesen  Mesen .mlb: "SnesPrgRom:OFFSET:name:comment", OFFSET the ROM
//          offset (no copier header) in upper-case hexadecimal, 4 digits
//          or more; the comment gives the block's kind and sizes.
//   bsnes  bsnes-plus .cpu.sym: [labels] of "bb:aaaa name" lines and
//          [comments] of "bb:aaaa text" lines with the kind and sizes.
//
// A block's label is named by the content that scan guesses ("text",
// "tiles", "tilemap", "zeros", "fill"), or "block" when nothing is
// obvious, then "_" and its SNES address in 6 upper-case hexadecimal
// digits: text_00B000, block_C20000.  The map shows each ROM byte at one
// address, so the names of an image's blocks are unique, and they stay the
// same from one run to the next while the blocks stay in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan.h"
#include "snes/mapping.h"

namespace vark::symbols {

enum class symbol_format { wla, mesen, bsnes };

// "wla", "mesen", "bsnes": the words --symbols-format takes.
std::string_view format_word(symbol_format format);

// "WLA", "Mesen", "bsnes-plus": for reports.
std::string_view format_title(symbol_format format);

// The format of a symbol file, or why it cannot be told.
struct format_choice {
  symbol_format format = symbol_format::wla;
  std::string refusal;  // empty when chosen

  explicit operator bool() const { return refusal.empty(); }
};

// The format that `option` (--symbols-format's value, null when not given)
// names, else the one the file name `file_name` ends in, in any case:
// .cpu.sym bsnes, .sym wla, .mlb mesen.  "" and "-" (standard output)
// take wla.  Refuses an unknown option value and any other file name.
format_choice choose_format(std::string_view file_name, const std::string* option);

// One label of a symbol file.
struct label {
  std::string name;               // a letter or _, then letters, digits and _
  std::uint32_t rom_offset = 0;   // past any copier header
  std::uint32_t snes_address = 0; // 24 bits: how the image's map shows rom_offset
  std::uint32_t size = 0;         // bytes the labelled thing takes from there
  std::string comment;            // a few words, or ""
};

// The text of a symbol file, or why there is none.
struct symbol_text {
  std::string text;
  std::string refusal;  // empty when written

  explicit operator bool() const { return refusal.empty(); }
};

// The symbol file of `labels` in `format`, in their order, with the lines of
// `heading` as comments first (the formats that have comments: not Mesen's).
// Refuses a name that is not an identifier and a name given twice.  In
// comments, line breaks become spaces and ';' (which ends a line's data in
// two of the formats) a ','.  This is the function every command that writes
// symbols calls, with its own labels.
symbol_text write_symbols(const std::vector<label>& labels, symbol_format format,
                          const std::vector<std::string>& heading = {});

// A block of an image to label.
struct block_place {
  std::uint64_t file_offset = 0;  // of its header, counting any copier header
  std::uint32_t packed_size = 0;
  std::uint32_t unpacked_size = 0;
  std::string kind;               // content_guess_name's word, or "" for none
};

// The blocks that scan found, as places to label.
std::vector<block_place> places_of(const std::vector<found_block>& blocks);

// The name of a block's label, as the header says: block_label_name("text",
// 0x00B000) is "text_00B000", block_label_name("", 0xC20000) "block_C20000".
std::string block_label_name(std::string_view kind, std::uint32_t snes_address);

// Labels for blocks, and the blocks left out.
struct block_labels {
  std::vector<label> labels;
  std::vector<std::string> left_out;  // a note per block: "0x100: in the copier header"
  std::string refusal;                // why none can be labelled: the map is not known

  explicit operator bool() const { return refusal.empty(); }
};

// A label for each block of `blocks` in an image of `layout`.  An image
// whose memory map is not known (no layout) is refused, since the names and
// two of the formats need SNES addresses, with `map_source` saying why and
// what to do ("no internal header found; give --map").  A block that no SNES
// address shows (in the copier header, past the map's reach) is left out
// with a note; so is a second block at the same offset.
block_labels label_blocks(const std::vector<block_place>& blocks,
                          const std::optional<snes::image_layout>& layout,
                          std::string_view map_source);

// The heading of a symbol file of blocks: where the labels come from and
// how they are named.
std::vector<std::string> block_heading(std::string_view image_name, snes::mapping map);

}  // namespace vark::symbols
