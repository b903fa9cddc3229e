/*
 * Turns the bytes of a .tbl file into tables of entries, and supplies the UTF-8 helpers that do
 * the decoding and place messages. Parsing drops a byte order mark, refuses bytes that are not
 * UTF-8, then feeds the lines one at a time to a reader, which appends to the caller's result.
 * Problems are collected rather than stopping the read, so one pass reports many lines. Switch
 * targets are settled only after the last line, since a switch may name a table that starts
 * further down. The errors are sorted and capped last, once nothing more can be added.
 */
#include "text/table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "format/words.h"
#include "quote/quote.h"

namespace vark::text {

namespace {

// The length of the UTF-8 sequence at `i`, or 0 when it is not valid.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  // Reads s[i] unchecked, so `i` must be below s.size().
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c == 0) return 0;
  if (c < 0x80) return 1;
  // Lead bytes 0x80 to 0xC1 give 0: they are continuation bytes, or could only begin an overlong
  // form.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  // The size test must come before the loop, which reads the n - 1 bytes after the lead.
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0;
  if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
  if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
  if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
  if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
  return n;
}

// Joins the payload bits of a sequence whose length `n` utf8_length has already accepted; nothing
// is checked here. For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives 0xE9.
std::uint32_t code_point(std::string_view s, std::size_t i, std::size_t n) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::uint32_t value = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < n; ++k) value = value << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return value;
}

using vark::hex_digit;

// The bytes of hex `digits`, or nothing when they are not 1 to 4 bytes of hex.
std::optional<std::vector<std::uint8_t>> parse_key(std::string_view digits) {
  // Two digits make a byte, so an odd count is refused, and 8 digits are the 4-byte limit. "0401"
  // becomes the bytes 04 01.
  if (digits.empty() || digits.size() % 2 != 0 || digits.size() > 8) return std::nullopt;
  std::vector<std::uint8_t> key;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = hex_digit(digits[i]), low = hex_digit(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return key;
}

std::string hex_of(const std::vector<std::uint8_t>& key) {
  std::string out;
  char digits[3];
  for (std::uint8_t b : key) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    out += digits;
  }
  return out;
}

// A switch's target, "@name:count", before the name is resolved.
struct pending_switch {
  // Indexes rather than pointers, because both vectors may still grow and move their elements
  // before finish() uses these.
  std::size_t table, entry;
  std::string name;
};

// Reads the lines of a file into `result`, one table after another.
class reader {
 public:
  explicit reader(parsed_table& result) : result_(result) {}

  // Reads line `number` (1-based), without its line end.
  void line(std::string_view text, std::size_t number) {
    number_ = number;
    // The blank test comes first, so text[0] is not read on an empty line. "//" must be caught
    // here, or the '/' below would take the line for an end token.
    if (text.find_first_not_of(" \t") == std::string_view::npos || text[0] == '#' || text.substr(0, 2) == "//")
      return;
    if (text[0] == '@') return start_table(text.substr(1));
    // An entry before any @ line opens the unnamed default table.
    if (result_.file.tables.empty()) result_.file.tables.push_back({});
    const std::size_t equals = text.find('=');
    const char first = text[0];
    const bool marked = first == '/' || first == '*' || first == '$' || first == '!';
    // The key lies between the marker, if there is one, and the first '='. In "$F0=[wait],1" the
    // '=' is at 3, so 2 characters from 1 give "F0"; "/00" has no '=' and gives the whole rest.
    const std::string_view key_text = text.substr(marked ? 1 : 0, equals == std::string_view::npos
                                                                      ? std::string_view::npos
                                                                      : equals - (marked ? 1 : 0));
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
    const auto key = parse_key(key_text);
    if (!key) return error(vark::quoted(key_text) + " is not a key of 1 to 4 bytes in hex");
    entry e;
    e.key = *key;
    e.line = number;
    // These two kinds may lack '=' or a value, so they are handled before the checks that demand
    // one.
    if (first == '/' || first == '*') {
      e.kind = first == '/' ? entry_kind::end : entry_kind::line_break;
      e.text = std::string(value);
    } else if (equals == std::string_view::npos) {
      return error(vark::quoted(text) + " has no '=' and no value");
    } else if (first == '$' || first == '!') {
      // labelled() has already reported the error when it returns false.
      if (!labelled(e, first, value)) return;
    } else if (value.empty()) {
      return error("the entry for " + hex_of(e.key) + " has an empty value");
    } else {
      e.text = std::string(value);
    }
    add(std::move(e));
  }

  // Resolves switch targets and looks for shared values, once every line is read.
  void finish() {
    for (const pending_switch& s : switches_) {
      entry& e = result_.file.tables[s.table].entries[s.entry];
      const auto found = names_.find(s.name);
      // error() prefixes number_, so it is set back to the switch's own line.
      number_ = e.line;
      if (found == names_.end()) error("no table is named " + vark::quoted(s.name) + " (no @" + vark::shown(s.name) + " line)");
      else e.target = found->second;
    }
    for (const table& t : result_.file.tables) warn_shared_values(t);
  }

 private:
  void error(const std::string& words) {
    result_.errors.push_back("line " + std::to_string(number_) + ": " + words);
  }

  void start_table(std::string_view name) {
    if (name.empty()) return error("'@' without a table name");
    // Names are unique because names_ maps each to a single table index, which is what a switch
    // resolves to.
    if (names_.count(std::string(name)))
      return error("a second table named " + vark::quoted(name));
    std::vector<table>& tables = result_.file.tables;
    // A last table with neither name nor entries, as left by a refused entry line, is taken over
    // instead of leaving an empty table at index 0 as the default.
    if (tables.empty() || !tables.back().name.empty() || !tables.back().entries.empty())
      tables.push_back({});
    result_.file.tables.back().name = std::string(name);
    names_[std::string(name)] = result_.file.tables.size() - 1;
  }

  // Fills a control code ($XX=[label],N) or a switch (!XX=[label],@name:count).
  bool labelled(entry& e, char first, std::string_view value) {
    // The last comma splits the value, so "[wait],1" gives the label "wait" and the rest "1".
    // Without a comma the rest is empty and is refused below. The brackets are optional.
    const std::size_t comma = value.rfind(',');
    std::string_view label = value.substr(0, comma);
    if (label.size() >= 2 && label.front() == '[' && label.back() == ']')
      label = label.substr(1, label.size() - 2);
    const std::string_view rest = comma == std::string_view::npos ? "" : value.substr(comma + 1);
    // Brackets, spaces and '$' are what set off a label and its parameters in a script, as in
    // [wait $1e], so a label may not contain them.
    const bool bad_label = label.empty() || label.find_first_of("[] $") != std::string_view::npos;
    if (first == '$') {
      e.kind = entry_kind::control;
      const auto n = number_in(rest, 255);
      if (bad_label || !n) {
        error("a control code is written $XX=[label],N (label without spaces, N from 0 to 255)");
        return false;
      }
      e.parameters = *n;
    } else {
      e.kind = entry_kind::table_switch;
      const std::size_t colon = rest.rfind(':');
      const auto n = colon == std::string_view::npos ? std::nullopt : number_in(rest.substr(colon + 1), 255);
      // In "@kanji:2" the colon is at 6, so the name is the 5 characters from 1. A colon below 2
      // would leave the name empty.
      if (bad_label || rest.size() < 2 || rest[0] != '@' || !n || colon < 2) {
        error("a table switch is written !XX=[label],@name:count (count from 0 to 255)");
        return false;
      }
      e.count = *n;
      // The entry has room only for a table index, so the name waits here for add(), which line()
      // calls next.
      switch_target_ = std::string(rest.substr(1, colon - 1));
    }
    e.text = std::string(label);
    return true;
  }

  // At most 3 digits are read, so the sum stays within 999 and cannot overflow before it is
  // compared with `most`. Signs and spaces are refused; leading zeros count as digits.
  static std::optional<unsigned> number_in(std::string_view digits, unsigned most) {
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    unsigned n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > most) return std::nullopt;
    return n;
  }

  // Keys are compared whatever the kind, so "/00" and "00=A" clash within one table, while another
  // table may use 00 again.
  void add(entry e) {
    table& t = result_.file.tables.back();
    for (const entry& other : t.entries)
      if (other.key == e.key)
        return error("duplicate key " + hex_of(e.key) + " (first on line " + std::to_string(other.line) + ")");
    t.entries.push_back(std::move(e));
    // `e` has been moved from, so the kind is read from the stored entry.
    if (t.entries.back().kind == entry_kind::table_switch)
      switches_.push_back({result_.file.tables.size() - 1, t.entries.size() - 1, switch_target_});
  }

  // What an entry writes into a script, for entries a script names by text.
  static std::string written_form(const entry& e) {
    // Labels get their brackets back, so a plain value "[wait]" counts as the same text as a
    // control code labelled wait.
    switch (e.kind) {
      case entry_kind::plain: return e.text;
      case entry_kind::end: return e.text;
      case entry_kind::line_break: return e.text + "\n";
      default: return "[" + e.text + "]";
    }
  }

  void warn_shared_values(const table& t) {
    std::map<std::string, const entry*> first;
    for (const entry& e : t.entries) {
      const std::string form = written_form(e);
      // End tokens without a text write nothing, so several of them do not clash.
      if (form.empty()) continue;
      const auto [at, fresh] = first.emplace(form, &e);
      if (fresh) continue;
      result_.warnings.push_back("line " + std::to_string(e.line) + ": the text " + vark::quoted(form) +
                                 " is also written by line " + std::to_string(at->second->line) +
                                 "; encoding uses line " + std::to_string(at->second->line) +
                                 "'s key " + hex_of(at->second->key));
    }
  }

  parsed_table& result_;
  std::size_t number_ = 0;
  std::map<std::string, std::size_t> names_;
  std::vector<pending_switch> switches_;
  std::string switch_target_;  // of the switch being read
};

// Refuses files that are not UTF-8 text, naming the line; "" when they are.
std::string encoding_refusal(std::string_view bytes) {
  // These marks are not valid UTF-8 either; testing them first gives a message that names the real
  // cause.
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")
    return "the table file is UTF-16 (it starts with a UTF-16 byte order mark); save it as UTF-8";
  const std::size_t bad = invalid_utf8_at(bytes);
  if (bad == bytes.size()) return "";
  // Only the bytes before `bad` are passed, as place_of expects valid UTF-8.
  const text_place at = place_of(bytes.substr(0, bad), bad);
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(bytes[bad]));
  return "line " + std::to_string(at.line) + ": byte " + hex + " at column " + std::to_string(at.column) +
         " is not UTF-8 text" + (bytes[bad] == 0 ? " (a zero byte: is the file UTF-16?)" : "") +
         "; save the table as UTF-8";
}

// The problems beyond the cap, as one line.
void cap_errors(std::vector<std::string>& errors) {
  // The number after "line ", or 0 for a message without one, which therefore sorts to the front.
  const auto line = [](const std::string& error) {
    return error.rfind("line ", 0) == 0 ? std::strtoul(error.c_str() + 5, nullptr, 10) : 0;
  };
  // finish() adds switch errors after those of later lines, so sorting must precede the cut for
  // the earliest lines to be kept. Errors of one line keep their order.
  std::stable_sort(errors.begin(), errors.end(),
                   [&](const std::string& a, const std::string& b) { return line(a) < line(b); });
  if (errors.size() <= max_table_errors) return;
  // 25 errors become the first 20 and "and 5 more problems", 21 strings in all.
  const std::size_t more = errors.size() - max_table_errors;
  errors.resize(max_table_errors);
  errors.push_back("and " + std::to_string(more) + (more == 1 ? " more problem" : " more problems"));
}

}  // namespace

bool next_character(std::string_view text, std::size_t& at, char32_t& out) {
  if (at >= text.size()) return false;
  const std::size_t n = utf8_length(text, at);
  if (n == 0) return false;
  out = code_point(text, at, n);
  at += n;
  return true;
}

// Returns where the bad sequence starts, not the byte that breaks it: for 41 C3 28 the result is
// 1.
std::size_t invalid_utf8_at(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_length(text, i);
    if (n == 0) return i;
    i += n;
  }
  return text.size();
}

text_place place_of(std::string_view text, std::size_t offset) {
  text_place at;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

std::string describe_character(std::string_view text, std::size_t offset) {
  // At least one byte is taken, so a zero byte, for which utf8_length gives 0, is still described.
  // `offset` must lie inside the text.
  const std::size_t n = std::max<std::size_t>(1, utf8_length(text, offset));
  const std::uint32_t c = code_point(text, offset, n);
  char number[16];
  std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(c));
  if (c == '\n') return std::string("a line feed (") + number + ")";
  if (c < 0x20 || c == 0x7F) return std::string("a control character (") + number + ")";
  return vark::quoted(text.substr(offset, n)) + " (" + number + ")";
}

parsed_table parse_table(std::string_view bytes) {
  parsed_table result;
  // Removed before anything else, or the mark would become part of the first line and hide its
  // first character.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const std::string refusal = encoding_refusal(bytes);
  if (!refusal.empty()) {
    result.errors.push_back(refusal);
    return result;
  }
  reader read(result);
  std::size_t number = 1;
  for (std::size_t start = 0; start < bytes.size(); ++number) {
    std::size_t end = bytes.find('\n', start);
    // A last line without a line feed is still read; one that ends with a line feed adds no empty
    // line after it.
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    read.line(line, number);
    start = end + 1;
  }
  read.finish();
  if (result.file.tables.empty()) result.errors.push_back("the table file has no entries");
  cap_errors(result.errors);
  return result;
}

}  // namespace vark::text
