/*
 * Converts decoded bytes into an editable text script and back. dump_script finds the pointer
 * table, cuts the other bytes at the offsets its pointers name, and writes notes followed by an @
 * heading and a text for each entry. read_script parses such a text and checks that the pointers
 * are each accounted for once; build_script then encodes the entries in offset order and writes
 * the table anew at its old place. The notes and headings written here are parsed here too, so
 * both sides must change together. build_script does not check pointer indexes itself and needs a
 * script that read_script accepted.
 */
#include "text/script.h"

#include <algorithm>
#include <cassert>
#include <map>

#include "format/words.h"
#include "quote/quote.h"

namespace vark::text {

namespace {

// "0x001A": an offset in decoded bytes, at least four digits.
std::string offset_text(std::size_t value, const char* prefix = "0x") {
  // Four digits are a minimum, not a limit: 0x12345 is written in full.
  char text[24];
  std::snprintf(text, sizeof text, "%s%04zX", prefix, value);
  return text;
}

// Reads a count: decimal, or hexadecimal after 0x; at most `most`.
bool read_number(std::string_view text, std::size_t most, std::size_t& value) {
  // The prefix counts only when something follows it, so "0x" alone is read as decimal and fails
  // at the x. On failure `value` may hold the digits read so far and must be ignored.
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    const int digit = base == 16 ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return false;
    value = value * base + static_cast<std::size_t>(digit);
    // Checked after each digit, so `value` is at most `most` before the next multiplication and a
    // long run of digits stops early.
    if (value > most) return false;
  }
  return true;
}

// Gives at least one part, even for an empty text, so callers may use parts[0] unchecked. Empty
// parts are kept: "a,,b" gives three. The parts are views into `text`.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Bytes 34 12 are 0x1234 in little-endian order and 0x3412 in big-endian. Both bytes must be
// readable.
std::uint16_t read_pointer(const std::uint8_t* at, bool big_endian) {
  return big_endian ? static_cast<std::uint16_t>(at[0] << 8 | at[1])
                    : static_cast<std::uint16_t>(at[1] << 8 | at[0]);
}

void write_pointer(std::uint8_t* at, std::uint16_t value, bool big_endian) {
  at[big_endian ? 0 : 1] = static_cast<std::uint8_t>(value >> 8);
  at[big_endian ? 1 : 0] = static_cast<std::uint8_t>(value);
}

// Whether a line starting at `text` would read as an @ line.
bool looks_like_heading(std::string_view text) {
  // A hex digit must follow the @, so "@Home" is plain text while "@Ada" would read as offset
  // 0xADA. guarded and read_script share this test; if they differed, a dumped text could be split
  // in two when read back.
  return text.size() >= 2 && text[0] == '@' && hex_digit(text[1]) >= 0;
}

// A text as an entry writes it: a <|> before a line that would read as an @
// line and after a final line feed.
std::string guarded(const std::string& text) {
  // A <|> in front stops the line from starting with @. One after a final line feed keeps
  // read_script, which strips line feeds from an entry's end, from dropping that line feed.
  std::string out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (looks_like_heading(std::string_view(text).substr(start))) out += "<|>";
    out.append(text, start, end - start);
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  if (!out.empty() && out.back() == '\n') out += "<|>";
  return out;
}

// Gives lines such as "@001A", "@001A pointer 3" or "@001A pointers 0, 3", the forms
// read_heading_pointers takes apart.
std::string heading(std::size_t offset, const std::vector<std::size_t>& pointers) {
  std::string line = offset_text(offset, "@");
  for (std::size_t i = 0; i < pointers.size(); ++i)
    line += (i ? ", " : pointers.size() == 1 ? " pointer " : " pointers ") + std::to_string(pointers[i]);
  return line + "\n";
}

// The pointers of a resolved layout, in table order.
std::vector<std::uint16_t> pointers_of(const pointer_layout& layout, const std::uint8_t* data) {
  // Reads without a bounds check: the layout must have a count and have passed resolve_layout for
  // these bytes.
  std::vector<std::uint16_t> values;
  for (std::size_t i = 0; i < *layout.count; ++i) values.push_back(read_pointer(data + layout.at + 2 * i, layout.big_endian));
  return values;
}

// A stretch of decoded bytes that is text: [begin, end).
struct region {
  std::size_t begin, end;
};

std::string notes(const script_origin& origin, const std::optional<pointer_layout>& layout,
                  const std::vector<kept_pointer>& kept) {
  // read_note takes back the block, table, pointers and kept lines; the image and size lines are
  // there for the reader and are skipped. The blank line at the end parts the notes from the first
  // heading.
  std::string out = "# varkestrolium_c text script: edit the text under each @ line.\n";
  out += "# image: " + origin.image + "\n";
  out += "# block: " + offset_text(origin.block) + (origin.block_text.empty() ? "" : " " + origin.block_text) + "\n";
  out += "# table: " + origin.table + "\n";
  out += "# size: " + plural(origin.packed_size, "byte") + " packed, " + plural(origin.decoded_size, "byte") +
         " decoded\n";
  if (layout) out += "# pointers: " + layout->text() + "\n";
  for (const kept_pointer& k : kept) out += "# pointer " + std::to_string(k.index) + " kept: " + hex_word(k.value) + "\n";
  return out + "\n";
}

// One string of a dump: where it starts and the pointers that name it.
struct dumped_entry {
  std::size_t offset;
  std::vector<std::size_t> pointers;
  std::string text;
};

// The entries of `regions` split at every named offset, in offset order.
std::vector<dumped_entry> split_entries(const table_file& table, const std::uint8_t* data,
                                        const std::vector<region>& regions,
                                        const std::map<std::size_t, std::vector<std::size_t>>& named) {
  std::vector<dumped_entry> entries;
  for (const region& r : regions) {
    // The stretches between cuts are decoded separately, so that a string starts at each named
    // offset even if a pointer aims into the middle of another string. With a region from 4 to 20
    // and pointers to 4 and 9, the cuts are 4, 9 and 20. upper_bound leaves out r.begin, which is
    // a cut already.
    std::vector<std::size_t> cuts{r.begin};
    for (auto it = named.upper_bound(r.begin); it != named.end() && it->first < r.end; ++it) cuts.push_back(it->first);
    cuts.push_back(r.end);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const auto pointed = named.find(cuts[i]);
      const std::vector<std::size_t> none;
      const std::vector<std::size_t>& pointers = pointed == named.end() ? none : pointed->second;
      const std::vector<decoded_string> strings = decode(table, data + cuts[i], cuts[i + 1] - cuts[i]);
      // A stretch that decodes to no string still gets an entry when pointers name it, or else
      // they would be missing from the script and check_pointers would refuse it.
      if (strings.empty() && !pointers.empty()) entries.push_back({cuts[i], pointers, ""});
      // The pointers belong to the string at the cut; later strings of the stretch are named by
      // none. Their offsets count from the cut, so it is added back.
      for (std::size_t s = 0; s < strings.size(); ++s)
        entries.push_back({cuts[i] + strings[s].offset, s == 0 ? pointers : none, strings[s].text});
    }
  }
  // Pointers to the end of the bytes name an empty entry there.
  const std::size_t end = regions.back().end;
  // When the last region is empty, its single cut is also its end and the loop has made this entry
  // already; the second condition prevents a duplicate.
  if (const auto at_end = named.find(end); at_end != named.end() && end > regions.back().begin)
    entries.push_back({end, at_end->second, ""});
  return entries;
}

// Entries in pointer order: each named entry with the unnamed ones after it,
// led by those that follow no named entry.
std::vector<dumped_entry> in_pointer_order(std::vector<dumped_entry> entries) {
  std::vector<std::pair<std::size_t, std::vector<dumped_entry>>> groups;  // first pointer, entries
  for (dumped_entry& e : entries) {
    // An unnamed entry stays with the one before it, so a run of strings reached through one
    // pointer is not torn apart.
    if (e.pointers.empty() && !groups.empty()) {
      groups.back().second.push_back(std::move(e));
      continue;
    }
    // Adding 1 leaves 0 free for entries before the first named one, which thus sort ahead of
    // pointer 0. Indexes are collected in ascending order, so front() is the lowest.
    const std::size_t first = e.pointers.empty() ? 0 : e.pointers.front() + 1;
    groups.push_back({first, {std::move(e)}});
  }
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<dumped_entry> out;
  for (auto& g : groups)
    for (dumped_entry& e : g.second) out.push_back(std::move(e));
  return out;
}

// "line N: " + `why`.
std::string at_line(std::size_t line, const std::string& why) { return "line " + std::to_string(line) + ": " + why; }

// Reads an @ line's rest: "" or " pointer N" or " pointers N, M...".
bool read_heading_pointers(std::string_view rest, std::vector<std::size_t>& pointers) {
  rest = trimmed(rest);
  if (rest.empty()) return true;
  // Either word takes a list, so "pointer 1, 2" is read as well.
  for (std::string_view word : {std::string_view("pointers "), std::string_view("pointer ")})
    if (rest.substr(0, word.size()) == word) {
      for (std::string_view part : split_at(rest.substr(word.size()), ',')) {
        std::size_t index = 0;
        // The limit here only bounds the number; whether the table has such a pointer is for
        // check_pointers to say, once the notes and headings are all read.
        if (!read_number(trimmed(part), 0xFFFF, index)) return false;
        pointers.push_back(index);
      }
      return true;
    }
  return false;
}

// Reads a note line (without "# ") into `value`; other notes are skipped.
std::string read_note(std::string_view note, script& value) {
  if (note.substr(0, 6) == "block:") {
    std::string_view rest = trimmed(note.substr(6));
    std::size_t offset = 0;
    // Reads up to the first space and ignores the rest, which in a dump is the description of the
    // block.
    if (!read_number(rest.substr(0, rest.find(' ')), 0xFFFFFFFF, offset))
      return "the block: note does not start with an offset like 0x8000";
    value.block = offset;
  } else if (note.substr(0, 6) == "table:") {
    value.table = std::string(trimmed(note.substr(6)));
  } else if (note.substr(0, 9) == "pointers:") {
    pointer_layout layout;
    const std::string why = parse_pointer_layout(trimmed(note.substr(9)), layout);
    if (!why.empty()) return "pointers: " + why;
    // parse_pointer_layout allows a missing count, but a script must state it: check_pointers and
    // build_script dereference the count of any layout they are given.
    if (!layout.count) return "the pointers: note lacks the count";
    value.pointers = layout;
  } else if (note.substr(0, 8) == "pointer ") {
    const std::size_t colon = note.find(" kept:");
    std::size_t index = 0, word = 0;
    bool read = colon != std::string_view::npos && read_number(trimmed(note.substr(8, colon - 8)), 0xFFFF, index);
    if (read) {
      const std::string_view given = trimmed(note.substr(colon + 6));
      // Swaps the $ for 0x so that read_number takes the digits as hexadecimal: $001A is read as
      // 0x001A. The size test refuses a lone $.
      read = given.size() > 1 && given[0] == '$' && read_number("0x" + std::string(given.substr(1)), 0xFFFF, word);
    }
    if (!read) return "a kept pointer is written \"pointer N kept: $XXXX\"";
    value.kept.push_back({index, static_cast<std::uint16_t>(word)});
  }
  return "";
}

// Checks that every pointer of the layout is named once.
std::string check_pointers(const script& value, const std::vector<std::size_t>& lines) {
  // `lines` runs parallel to value.kept: lines[i] is where kept[i] was written. The map remembers
  // the first line that named a pointer, so that a second one can refer to it.
  std::map<std::size_t, std::size_t> named;  // index -> line
  auto name = [&](std::size_t index, std::size_t line) -> std::string {
    // Without a pointers note the count is 0, so any pointer named at all is refused.
    const std::size_t count = value.pointers ? *value.pointers->count : 0;
    if (index >= count)
      return at_line(line, value.pointers ? "pointer " + std::to_string(index) + " is not in the table of " + plural(count, "pointer")
                                          : "pointer " + std::to_string(index) + " is named, but the notes give no \"# pointers: AT,COUNT,KIND\" line");
    const auto [it, fresh] = named.emplace(index, line);
    if (!fresh) return at_line(line, "pointer " + std::to_string(index) + " is named already on line " + std::to_string(it->second));
    return "";
  };
  for (std::size_t i = 0; i < value.kept.size(); ++i)
    if (std::string why = name(value.kept[i].index, lines[i]); !why.empty()) return why;
  for (const script_entry& e : value.entries)
    for (std::size_t p : e.pointers)
      if (std::string why = name(p, e.line - 1); !why.empty()) return why;
  // A pointer left out would be written as 0 by build_script, so it is refused here.
  if (value.pointers)
    for (std::size_t i = 0; i < *value.pointers->count; ++i)
      if (!named.count(i))
        return "pointer " + std::to_string(i) + " is named by no @ line and kept by no note; give it back to the entry it named";
  return "";
}

}  // namespace

std::string pointer_layout::text() const {
  // The count must be set, since it is dereferenced below. The result, such as "0x0010,5,le16",
  // can be read back by parse_pointer_layout.
  assert(count);
  return offset_text(at) + "," + std::to_string(*count) + (big_endian ? ",be16" : ",le16");
}

std::string parse_pointer_layout(std::string_view text, pointer_layout& layout) {
  const std::vector<std::string_view> parts = split_at(text, ',');
  layout = {};
  if (parts.size() > 3) return "the pointer table is AT[,COUNT][,KIND], not " + vark::quoted(text, '"');
  if (!read_number(trimmed(parts[0]), 0xFFFF, layout.at))
    return "the pointer table's offset AT must be a number from 0 to 0xFFFF (decimal, or hexadecimal after 0x), not " +
           vark::quoted(parts[0], '"');
  // `next` is the first part not yet used. COUNT and KIND may each be missing, so a part that is
  // no count is left for the test of the kind: "0x10,be16" has a kind and no count.
  std::size_t next = 1;
  std::size_t count = 0;
  // A count above 0x7FFF also fails to read and is then refused below as a kind.
  if (parts.size() > next && read_number(trimmed(parts[next]), 0x7FFF, count)) {
    if (count == 0) return "the pointer table needs at least 1 pointer";
    layout.count = count;
    ++next;
  }
  if (parts.size() > next) {
    const std::string_view kind = trimmed(parts[next]);
    if (kind == "be16") layout.big_endian = true;
    else if (kind != "le16")
      return "the pointers' kind is le16 or be16, and their count a number, not " + vark::quoted(kind, '"');
    ++next;
  }
  // Catches parts left over, as in "0x10,be16,5", where the kind was taken second and the 5
  // remains.
  if (next != parts.size()) return "the pointer table is AT[,COUNT][,KIND], not " + vark::quoted(text, '"');
  return "";
}

resolved_layout resolve_layout(const pointer_layout& layout, const std::uint8_t* data, std::size_t size) {
  resolved_layout out{layout, ""};
  // A given count is taken at its word: only the table's fit is checked, not where its pointers
  // lead.
  if (layout.count) {
    if (layout.at + 2 * *layout.count > size)
      out.refusal = "a table of " + plural(*layout.count, "pointer") + " at " + offset_text(layout.at) +
                    " does not fit in the " + plural(size, "decoded byte");
    return out;
  }
  // Without a count, the table ends where the first string it names starts.
  std::size_t count = 0, first_named = size;
  // Goes on while another pointer fits before the lowest offset named so far. With a table at 0
  // holding 6, 8 and 12, the first pointer sets the limit to 6; three pointers fill bytes 0 to 5,
  // a fourth would need 8, and the count is 3.
  while (layout.at + 2 * (count + 1) <= first_named) {
    const std::size_t value = read_pointer(data + layout.at + 2 * count, layout.big_endian);
    // A pointer back into the table read so far, or past the end, cannot belong to it. One equal
    // to `size` is accepted and names the end of the bytes.
    if (value < layout.at + 2 * (count + 1) || value > size) break;
    first_named = std::min(first_named, value);
    ++count;
  }
  if (count == 0)
    out.refusal = "no pointer at " + offset_text(layout.at) + " names a byte after the table and within the " +
                  plural(size, "decoded byte") + "; give the count (--pointers " + offset_text(layout.at) + ",COUNT)";
  else
    out.layout.count = count;
  return out;
}

dumped_script dump_script(const table_file& table, const std::uint8_t* data, std::size_t size,
                          const script_origin& origin, const std::optional<pointer_layout>& layout) {
  dumped_script out;
  std::vector<region> regions{{0, size}};
  std::map<std::size_t, std::vector<std::size_t>> named;
  std::vector<kept_pointer> kept;
  std::optional<pointer_layout> resolved;
  if (layout) {
    resolved_layout r = resolve_layout(*layout, data, size);
    if (!r) {
      out.refusal = r.refusal;
      return out;
    }
    resolved = r.layout;
    const std::size_t table_end = resolved->at + 2 * *resolved->count;
    // Leaves the table's own bytes out of the text, so that they are not decoded as strings.
    regions = {{0, resolved->at}, {table_end, size}};
    const std::vector<std::uint16_t> values = pointers_of(*resolved, data);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Such a pointer has no text entry to name, so its value is kept in a note and written back
      // unchanged. A pointer equal to `size` is not among them: it names an empty entry at the
      // end.
      if ((values[i] >= resolved->at && values[i] < table_end) || values[i] > size)
        kept.push_back({i, values[i]});
      else
        named[values[i]].push_back(i);
    }
    out.pointers = values.size();
  }
  std::vector<dumped_entry> entries = split_entries(table, data, regions, named);
  // The order is for whoever edits the script; build_script sorts by offset again.
  if (layout) entries = in_pointer_order(std::move(entries));
  out.text = notes(origin, resolved, kept);
  // The first line feed ends the text and the second leaves a blank line; read_script removes
  // both.
  for (const dumped_entry& e : entries) out.text += heading(e.offset, e.pointers) + guarded(e.text) + "\n\n";
  out.entries = entries.size();
  return out;
}

read_script_result read_script(std::string_view text) {
  read_script_result out;
  script& value = out.value;
  // Drops a byte order mark, which would otherwise stand before the first # and make that line no
  // note.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::size_t bad = invalid_utf8_at(text);
  if (bad != text.size()) {
    out.refusal = at_line(place_of(text, bad).line, "the script is not UTF-8");
    return out;
  }
  std::vector<std::size_t> kept_lines;
  std::string body;
  std::size_t line_number = 0;
  // Runs at each new heading and once more after the last line, as an entry's text is complete
  // only then. Before the first heading there is no entry to finish. The clear makes `body` usable
  // again after the move.
  auto finish_entry = [&] {
    if (value.entries.empty()) return;
    while (!body.empty() && body.back() == '\n') body.pop_back();
    value.entries.back().text = std::move(body);
    body.clear();
  };
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Lets files with CR LF line ends read the same as those with LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;
    ++line_number;
    // Tested before anything else, so a heading starts a new entry wherever it stands. After the
    // first one, a line starting with # is text and no longer a note.
    if (looks_like_heading(line)) {
      finish_entry();
      std::size_t digits = 1;
      while (digits < line.size() && hex_digit(line[digits]) >= 0) ++digits;
      script_entry e;
      // The line where the entry's text starts, so that errors in the text can be counted from it;
      // the heading itself is at e.line - 1.
      e.line = line_number + 1;
      std::size_t offset = 0;
      if (!read_number("0x" + std::string(line.substr(1, digits - 1)), 0xFFFFFF, offset) ||
          !read_heading_pointers(line.substr(digits), e.pointers)) {
        out.refusal = at_line(line_number, "an @ line is @OFFSET, then \"pointer N\" or \"pointers N, M\" if any");
        return out;
      }
      e.offset = offset;
      value.entries.push_back(std::move(e));
      continue;
    }
    if (!value.entries.empty()) {
      body.append(line);
      body += '\n';
      continue;
    }
    if (trimmed(line).empty()) continue;
    // Looks at the untrimmed line, so a note must start in the first column.
    if (line[0] != '#') {
      out.refusal = at_line(line_number, "text before the first @ line: notes start with #, and each text goes under an @OFFSET line");
      return out;
    }
    const std::size_t kept_before = value.kept.size();
    const std::string why = read_note(trimmed(line.substr(1)), value);
    if (!why.empty()) {
      out.refusal = at_line(line_number, why);
      return out;
    }
    // Keeps kept_lines in step with value.kept, whose growth shows that this note was a kept
    // pointer.
    if (value.kept.size() != kept_before) kept_lines.push_back(line_number);
  }
  finish_entry();
  // Offsets must differ because build_script places entries by them; two equal ones would have no
  // order of their own.
  std::map<std::size_t, std::size_t> offsets;  // offset -> line
  for (const script_entry& e : value.entries) {
    const auto [it, fresh] = offsets.emplace(e.offset, e.line - 1);
    if (!fresh) {
      out.refusal = at_line(e.line - 1, "two entries at " + offset_text(e.offset) + " (the other on line " +
                                            std::to_string(it->second) + ")");
      return out;
    }
    // The table's range is half open: an entry right after its last pointer is allowed.
    if (value.pointers && e.offset >= value.pointers->at && e.offset < value.pointers->at + 2 * *value.pointers->count) {
      out.refusal = at_line(e.line - 1, "an entry at " + offset_text(e.offset) + " lies in the pointer table");
      return out;
    }
  }
  // Left until last, since a pointer may be named by a note or by any heading, and the count comes
  // from the notes.
  out.refusal = check_pointers(value, kept_lines);
  return out;
}

built_script build_script(const table_file& table, const script& value, encode_mode mode) {
  built_script out;
  std::vector<const script_entry*> order;
  for (const script_entry& e : value.entries) order.push_back(&e);
  // An entry's offset decides its place in the output, not its position in the script, which a
  // dump may have arranged by pointer.
  std::stable_sort(order.begin(), order.end(), [](const script_entry* a, const script_entry* b) { return a->offset < b->offset; });
  const std::size_t at = value.pointers ? value.pointers->at : 0;
  const std::size_t count = value.pointers ? *value.pointers->count : 0;
  std::vector<std::uint16_t> pointers(count);
  // Kept values are not adjusted, even when the texts change length. The index is used unchecked,
  // relying on check_pointers.
  for (const kept_pointer& k : value.kept) pointers[k.index] = k.value;
  bool table_placed = !value.pointers;
  auto place_table = [&] {
    // The table stays at its old offset, so the texts before it must encode to exactly `at` bytes
    // in total; texts after it may grow or shrink.
    if (out.bytes.size() != at) {
      out.refusal = "the bytes before the pointer table must stay " + plural(at, "byte") + " long, not " +
                    plural(out.bytes.size(), "byte") + " (entries before " + offset_text(at) + ")";
      return false;
    }
    out.bytes.resize(at + 2 * count);
    table_placed = true;
    return true;
  };
  for (const script_entry* e : order) {
    // The table goes in just before the first entry that lies at or after it, so the later entries
    // start behind its bytes.
    if (!table_placed && e->offset >= at && !place_table()) return out;
    // In either mode the encoding ends up in report.shortest, whatever its name says; outside
    // shortest mode it is simply the result of encode.
    const encode_report report = mode == encode_mode::shortest ? encode_with_report(table, e->text) : encode_report{encode(table, e->text, mode), {}};
    if (!report.shortest) {
      const std::string& why = report.shortest.refusal;
      out.refusal = at_line(e->line + report.shortest.line - 1, why.substr(why.find(": ") + 2));
      out.refusal.insert(out.refusal.find(':'), ", column " + std::to_string(report.shortest.column));
      return out;
    }
    // Taken before the entry's bytes are added, so the size is the entry's start. With a table of
    // two pointers at 0 and a first text of 5 bytes, the pointers become 4 and 9. The limit is
    // tested only for named entries; an unnamed one may start past $FFFF.
    for (std::size_t p : e->pointers) {
      if (out.bytes.size() > 0xFFFF) {
        out.refusal = "pointer " + std::to_string(p) + " cannot name its entry (line " + std::to_string(e->line - 1) +
                      "): it would start at " + offset_text(out.bytes.size()) + ", past the 16-bit pointers' $FFFF";
        return out;
      }
      pointers[p] = static_cast<std::uint16_t>(out.bytes.size());
    }
    out.saved += report.saved();
    out.bytes.insert(out.bytes.end(), report.shortest.bytes.begin(), report.shortest.bytes.end());
  }
  // Places the table when no entry lies after it, or when there are no entries at all.
  if (!table_placed && !place_table()) return out;
  // Written last, when the start of each entry is known; until now the table's bytes were only
  // reserved. Without a layout the count is 0 and value.pointers is not touched.
  for (std::size_t i = 0; i < count; ++i) write_pointer(out.bytes.data() + at + 2 * i, pointers[i], value.pointers->big_endian);
  out.entries = value.entries.size();
  return out;
}

}  // namespace vark::text
