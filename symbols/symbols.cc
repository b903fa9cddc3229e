/*
 * Turns labels into the text of a debugger symbol file, and makes such labels from the blocks a
 * scan found. For blocks the data runs from places_of through label_blocks to write_symbols, which
 * checks the names and hands the list to the writer of one format; choose_format picks that format
 * and block_heading supplies the lines put on top. Failures come back as words in a result's
 * refusal field, which a caller tests before using the rest. No state is kept between calls.
 */
#include "symbols/symbols.h"

#include <cstdio>
#include <set>

#include "scan/content.h"
#include "snes/notation.h"
#include "quote/quote.h"

namespace vark::symbols {

namespace {

// Folds only `text` to lower case, so `end` has to be lower-case already: "GAME.SYM" matches
// ".sym", but nothing would match ".SYM".
bool ends_with(std::string_view text, std::string_view end) {
  // Keeps the unsigned index below from wrapping when the text is the shorter one.
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

// Plain ASCII ranges, free of the locale: "_1" passes, while "1a", "" and accented letters do not.
bool is_identifier(const std::string& name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A comment on one line, without the ';' that would end its data.
std::string one_line(const std::string& comment) {
  std::string line = comment;
  for (char& c : line) {
    if (c == ';') c = ',';
    else if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return line;
}

// "00:b000": bank and address, lower-case, as WLA and bsnes-plus write them.
std::string bank_address(std::uint32_t address) {
  // The masks hold the result to seven characters and the NUL, whatever the high byte of the
  // address is.
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%04x", address >> 16 & 0xFF, address & 0xFFFF);
  return text;
}

// `format` must take exactly one unsigned value. Its width is a minimum: 0x123456 under "%04X"
// still gives all six digits.
std::string hex_digits(const char* format, std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string comment_lines(const std::vector<std::string>& heading) {
  std::string text;
  for (const std::string& line : heading) text += "; " + one_line(line) + "\n";
  // Without a heading there is no blank line either, so the file starts at its first section.
  return heading.empty() ? text : text + "\n";
}

std::string wla_text(const std::vector<label>& labels, const std::vector<std::string>& heading) {
  std::string text = comment_lines(heading) + "[labels]\n";
  for (const label& each : labels) text += bank_address(each.snes_address) + " " + each.name + "\n";
  text += "\n[definitions]\n";
  // A second pass, since the sizes belong to a section after all the labels. A size of 861 is
  // written as 0000035d.
  for (const label& each : labels) text += hex_digits("%08x", each.size) + " _sizeof_" + each.name + "\n";
  return text;
}

std::string mesen_text(const std::vector<label>& labels) {
  std::string text;
  for (const label& each : labels) {
    // The name needs no escaping of ':' because write_symbols has let only identifiers through.
    text += "SnesPrgRom:" + hex_digits("%04X", each.rom_offset) + ":" + each.name;
    if (!each.comment.empty()) text += ":" + one_line(each.comment);
    text += "\n";
  }
  return text;
}

std::string bsnes_text(const std::vector<label>& labels, const std::vector<std::string>& heading) {
  std::string text = comment_lines(heading) + "[labels]\n";
  for (const label& each : labels) text += bank_address(each.snes_address) + " " + each.name + "\n";
  text += "\n[comments]\n";
  // Labels without a comment get no line here, though they are listed above.
  for (const label& each : labels)
    if (!each.comment.empty()) text += bank_address(each.snes_address) + " " + one_line(each.comment) + "\n";
  return text;
}

// "tiles, 861 packed bytes, 1536 unpacked".
std::string block_comment(const block_place& block) {
  return (block.kind.empty() ? "" : block.kind + ", ") + std::to_string(block.packed_size) +
         " packed bytes, " + std::to_string(block.unpacked_size) + " unpacked";
}

}  // namespace

std::string_view format_word(symbol_format format) {
  switch (format) {
    case symbol_format::mesen: return "mesen";
    case symbol_format::bsnes: return "bsnes";
    case symbol_format::wla: break;
  }
  return "wla";
}

std::string_view format_title(symbol_format format) {
  switch (format) {
    case symbol_format::mesen: return "Mesen";
    case symbol_format::bsnes: return "bsnes-plus";
    case symbol_format::wla: break;
  }
  return "WLA";
}

// A given option decides alone: the file name is not looked at, even when the option's word is
// unknown. On a refusal the format is only a filler, so test the result first.
format_choice choose_format(std::string_view file_name, const std::string* option) {
  if (option) {
    for (symbol_format format : {symbol_format::wla, symbol_format::mesen, symbol_format::bsnes})
      if (*option == format_word(format)) return {format, ""};
    return {symbol_format::wla, "--symbols-format takes wla, mesen or bsnes, not " + vark::quoted(*option)};
  }
  // Must come before the .sym test, since "game.cpu.sym" ends in both.
  if (ends_with(file_name, ".cpu.sym")) return {symbol_format::bsnes, ""};
  if (ends_with(file_name, ".sym") || file_name.empty() || file_name == "-") return {symbol_format::wla, ""};
  if (ends_with(file_name, ".mlb")) return {symbol_format::mesen, ""};
  return {symbol_format::wla,
          "cannot tell the format of the symbol file " + vark::quoted(file_name, '\'', 256) +
              " from its name: end it in .sym (WLA), .cpu.sym (bsnes-plus) or .mlb (Mesen), or give "
              "--symbols-format wla, mesen or bsnes"};
}

// All names are checked before any text is built, so a refusal never carries half a file. Names
// are compared with case: "Main" and "main" may stand together.
symbol_text write_symbols(const std::vector<label>& labels, symbol_format format,
                          const std::vector<std::string>& heading) {
  std::set<std::string> names;
  for (const label& each : labels) {
    if (!is_identifier(each.name))
      return {"", "the label name " + vark::quoted(each.name) +
                      " is not an identifier (a letter or _, then letters, digits and _)"};
    if (!names.insert(each.name).second) return {"", "the label name " + vark::quoted(each.name) + " is given twice"};
  }
  switch (format) {
    case symbol_format::mesen: return {mesen_text(labels), ""};
    case symbol_format::bsnes: return {bsnes_text(labels, heading), ""};
    case symbol_format::wla: break;
  }
  return {wla_text(labels, heading), ""};
}

std::vector<block_place> places_of(const std::vector<found_block>& blocks) {
  std::vector<block_place> places;
  for (const found_block& block : blocks)
    places.push_back({block.offset, block.packed_size, block.unpacked_size, content_guess_name(block.content)});
  return places;
}

std::string block_label_name(std::string_view kind, std::uint32_t snes_address) {
  // The mask keeps the number at six digits. `kind` goes in as it is, so it must itself be fit for
  // an identifier.
  return (kind.empty() ? std::string("block") : std::string(kind)) + "_" +
         hex_digits("%06X", snes_address & 0xFFFFFF);
}

block_labels label_blocks(const std::vector<block_place>& blocks,
                          const std::optional<snes::image_layout>& layout, std::string_view map_source) {
  block_labels result;
  if (!layout) {
    result.refusal =
        "symbols name SNES addresses, and the image's memory map is not known: " + std::string(map_source);
    return result;
  }
  std::set<std::uint64_t> offsets;
  for (const block_place& block : blocks) {
    const std::string where = snes::format_offset(block.file_offset);
    // Converted before the check for repeats, so a block without an address gets this note each
    // time it occurs.
    const snes::converted address = snes::snes_address_at(block.file_offset, *layout);
    if (!address) {
      result.left_out.push_back(where + ": " + snes::refusal_text(address.why, layout->map));
      continue;
    }
    // Two blocks at one offset share an address; with the same kind they would share a name too,
    // and write_symbols would refuse the whole list.
    if (!offsets.insert(block.file_offset).second) {
      result.left_out.push_back(where + ": the same block a second time");
      continue;
    }
    // An address was found, so the offset lies past the copier header and the subtraction cannot
    // wrap: 0x3200 with a 512-byte header gives 0x3000.
    result.labels.push_back({block_label_name(block.kind, address.value),
                             static_cast<std::uint32_t>(block.file_offset - layout->copier_size),
                             address.value, block.packed_size, block_comment(block)});
  }
  return result;
}

std::vector<std::string> block_heading(std::string_view image_name, snes::mapping map) {
  // One string per comment line; a line break within the image name is flattened later by
  // one_line.
  return {"a label for each block of " + std::string(image_name) + " (" + std::string(snes::mapping_name(map)) +
              "), written by varkestrolium_c",
          "each name: what the block holds (text, tiles, tilemap, zeros, fill; else block),",
          "then its SNES address"};
}

}  // namespace vark::symbols
