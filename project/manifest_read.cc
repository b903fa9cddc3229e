// Reading a manifest with toml++, used header-only.
#include "project/manifest.h"

// Both macros must stand before the include. Without exceptions, toml::parse returns a result that
// holds either the table or the error, which is why read_manifest tests it instead of catching.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "snes/notation.h"
#include "text/script.h"
#include "text/table.h"
#include "quote/quote.h"

namespace vark::project {

namespace {

// The line is the parser's, counted in the text ascii_only made. It matches the person's file
// because ascii_only keeps every line feed.
std::string at_line(const toml::source_region& where, const std::string& why) {
  return "line " + std::to_string(where.begin.line) + ": " + why;
}

// Reads "0x1234" (or "1234"), hexadecimal, into `value`.
bool parse_hex(std::string_view text, std::uint64_t& value) {
  // A bare "0x" is too short to lose its prefix, so it fails on the x below instead of reading as
  // zero.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // 16 digits fill 64 bits, so the shifts below can't push any out.
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return true;
}

// Walks the parsed table and fills a manifest. Each method returns false once it has recorded a
// refusal, and callers pass that straight up, so reading stops at the first problem. image and
// text_table must run before blocks, which needs the map, the copier header's size and the table
// file they store.
class reader {
 public:
  explicit reader(const toml::table& root) : root_(root) {}

  std::string why;                  // the first refusal
  // Only the messages for missing keys use it; text_table and block set it before they read their
  // keys.
  std::string section = "[image]";  // the table being read, for refusals

  // The table `name` of `parent`, refused when missing.
  const toml::table* table(const toml::table& parent, const char* name, const toml::source_region& where) {
    const toml::node* node = parent.get(name);
    // The comma runs fail for its message, then returns the null pointer the caller tests.
    if (!node) return fail(where, "no [" + std::string(name) + "] table"), nullptr;
    if (!node->is_table()) return fail(node->source(), "'" + std::string(name) + "' is not a table"), nullptr;
    return node->as_table();
  }

  // The string `key` of `t`; when optional and missing, "".
  bool text(const toml::table& t, const char* key, std::string& out, bool required = true) {
    const toml::node* node = t.get(key);
    // A missing optional key is a success that leaves `out` untouched, so callers pass in a string
    // that is already empty.
    if (!node) return !required || fail(t.source(), section + " has no '" + std::string(key) + "'");
    if (!node->is_string()) return fail(node->source(), "'" + std::string(key) + "' must be a string in quotes");
    out = node->as_string()->get();
    return true;
  }

  // Both limits are allowed values. As in text, a missing optional key leaves `out` alone, so
  // callers set their default first.
  bool integer(const toml::table& t, const char* key, std::int64_t low, std::int64_t high, std::int64_t& out,
               bool required = true) {
    const toml::node* node = t.get(key);
    if (!node) return !required || fail(t.source(), section + " has no '" + std::string(key) + "'");
    if (!node->is_integer()) return fail(node->source(), "'" + std::string(key) + "' must be a whole number");
    out = node->as_integer()->get();
    if (out < low || out > high)
      return fail(node->source(), "'" + std::string(key) + "' is " + std::to_string(out) + ", not " +
                                      std::to_string(low) + " to " + std::to_string(high));
    return true;
  }

  // Offsets are strings read as hexadecimal with or without the prefix: "8400" is 0x8400, not a
  // decimal number. Anything beyond 32 bits is refused.
  bool offset(const toml::table& t, const char* key, std::uint64_t& out) {
    std::string value;
    if (!text(t, key, value)) return false;
    if (!parse_hex(value, out) || out > 0xFFFFFFFF)
      return fail(t.get(key)->source(), "'" + std::string(key) + "' is " + vark::quoted(value, '"') +
                                           ", not a file offset in hexadecimal (\"0x8400\")");
    return true;
  }

  // Returns false so that a caller can record the reason and leave in one statement. Later calls
  // don't replace the first reason.
  bool fail(const toml::source_region& where, const std::string& words) {
    if (why.empty()) why = at_line(where, words);
    return false;
  }

  // Only name, crc32 and sha1 are required. The rest keep their defaults when missing: an empty
  // path, no copier header, no map.
  bool image(manifest& m) {
    const toml::table* t = table(root_, "image", root_.source());
    if (!t) return false;
    std::string crc, map_name;
    std::int64_t copier = 0;
    if (!text(*t, "name", m.image_name) || !text(*t, "path", m.image_path, false) ||
        !text(*t, "crc32", crc) || !text(*t, "sha1", m.sha1) ||
        !integer(*t, "copier_header", 0, 512, copier, false) || !text(*t, "map", map_name, false))
      return false;
    std::uint64_t crc_value = 0;
    if (crc.size() != 8 || !parse_hex(crc, crc_value))
      return fail(t->get("crc32")->source(), "'crc32' is " + vark::quoted(crc, '"') + ", not 8 hexadecimal digits");
    m.crc32 = static_cast<std::uint32_t>(crc_value);
    std::uint64_t ignored = 0;
    // parse_hex takes at most 16 digits, so the 40 are tried as 16, 16 and 8. The numbers are
    // dropped and the hash is kept as the person spelled it.
    if (m.sha1.size() != 40 || !parse_hex(m.sha1.substr(0, 16), ignored) || !parse_hex(m.sha1.substr(16, 16), ignored) ||
        !parse_hex(m.sha1.substr(32), ignored))
      return fail(t->get("sha1")->source(), "'sha1' is " + vark::quoted(m.sha1, '"') + ", not 40 hexadecimal digits");
    // The range above lets anything from 0 to 512 through; only its two ends are meant. A missing
    // key leaves 0, so a value refused here was really in the table and get() finds its node.
    if (copier != 0 && copier != 512)
      return fail(t->get("copier_header")->source(), "'copier_header' is " + std::to_string(copier) + ", not 0 or 512");
    m.copier_size = static_cast<std::uint32_t>(copier);
    // Without a map the manifest still reads, but then no block in it may give a 'snes' address,
    // as block can't work one out to compare.
    if (!map_name.empty()) {
      m.map = snes::mapping_from_name(map_name);
      if (!m.map) return fail(t->get("map")->source(), "'map' is " + vark::quoted(map_name, '"') + ", not a memory map (LoROM, HiROM, ...)");
    }
    if (m.image_name.empty()) return fail(t->get("name")->source(), "'name' is empty");
    return true;
  }

  // The whole [text] table may be missing; m.table then stays empty, and block refuses any block
  // of kind text.
  bool text_table(manifest& m) {
    const toml::node* node = root_.get("text");
    if (!node) return true;
    if (!node->is_table()) return fail(node->source(), "'text' is not a table");
    section = "[text]";
    return text(*node->as_table(), "table", m.table, false) && file_name(*node->as_table(), "table", m.table);
  }

  // A file name of the project folder: no folder part that leaves it.
  bool file_name(const toml::table& t, const char* key, const std::string& name) {
    // Must come before any use of t.get(key): an optional key that is missing arrives as an empty
    // name, and its node would be null.
    if (name.empty()) return true;
    // A second character of ':' is a Windows drive, as in "C:x". Both kinds of slash count on
    // every system, so a manifest is judged the same everywhere.
    const bool absolute = name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':');
    bool climbs = false;
    std::size_t start = 0;
    while (start <= name.size()) {
      std::size_t end = name.find_first_of("/\\", start);
      if (end == std::string::npos) end = name.size();
      // Each part between slashes is compared whole: "art/../x.bin" is refused, while "a..b.bin"
      // is an ordinary name.
      if (name.compare(start, end - start, "..") == 0) climbs = true;
      start = end + 1;
    }
    // TOML can spell a NUL inside a string as an escape, and a name passed on as a C string would
    // end there.
    if (absolute || climbs || name.find('\0') != std::string::npos)
      return fail(t.get(key)->source(), "'" + std::string(key) + "' is " + vark::quoted(name, '"') +
                                            ": a file of the project folder must lie inside it");
    return true;
  }

  bool pointer(const toml::node& node, pointer_entry& p) {
    if (!node.is_string()) return fail(node.source(), "a pointer is a string: \"snes24@0x1234\"");
    const std::string& value = node.as_string()->get();
    const std::size_t at = value.find('@');
    // "snes24@0x1234" splits at 6 into the kind "snes24" and the place 0x1234. Without an @ the
    // empty name is looked up, and the refusal below quotes the whole string as the kind.
    const auto kind = room::pointer_kind_from_name(value.substr(0, at == std::string::npos ? 0 : at));
    if (at == std::string::npos || !kind)
      return fail(node.source(), "the pointer " + vark::quoted(value, '"') + " is not KIND@ADDRESS (" +
                                     room::no_such_kind_text(value.substr(0, std::min(at, value.size()))) + ")");
    if (!parse_hex(value.substr(at + 1), p.at) || p.at > 0xFFFFFFFF)
      return fail(node.source(), "the pointer " + vark::quoted(value, '"') + " has no file offset after its @");
    p.kind = *kind;
    return true;
  }

  // Reads one [[block]] against the image data already in `m`. Checks that touch a key's node come
  // after the key is known to be there, since the refusals take their line from it.
  bool block(const manifest& m, const toml::table& t, manifest_block& b) {
    b.line = t.source().begin.line;
    section = "this [[block]]";
    std::string kind, snes;
    std::int64_t packed = 0;
    if (!offset(t, "address", b.offset) || !text(t, "file", b.file) || !text(t, "kind", kind) ||
        !integer(t, "packed_size", 0, 0xFFFFFF, packed, false) || !text(t, "packed_sha1", b.packed_sha1, false) ||
        !text(t, "snes", snes, false))
      return false;
    if (!text(t, "text_pointers", b.text_pointers, false)) return false;
    if (!b.text_pointers.empty()) {
      // The layout is parsed only to refuse a bad one now; the block keeps the text, not the
      // parsed form.
      text::pointer_layout layout;
      const std::string why = text::parse_pointer_layout(b.text_pointers, layout);
      if (!why.empty()) return fail(t.get("text_pointers")->source(), "'text_pointers': " + why);
    }
    // file_name lets an empty name pass, so it is refused here.
    if (b.file.empty()) return fail(t.get("file")->source(), "'file' is empty");
    if (!file_name(t, "file", b.file)) return false;
    if (kind == "bin") b.kind = block_kind::bin;
    else if (kind == "tiles") b.kind = block_kind::tiles;
    else if (kind == "text") b.kind = block_kind::text;
    else return fail(t.get("kind")->source(), "'kind' is " + vark::quoted(kind, '"') + ", not bin, tiles or text");
    if (b.kind == block_kind::text && m.table.empty())
      return fail(t.get("kind")->source(), "a block of kind text needs the table file: [text] table = \"T.tbl\"");
    b.packed_size = static_cast<std::uint32_t>(packed);
    if (!snes.empty()) {
      std::string expected;
      // Without this guard an offset inside the copier header would wrap around in the
      // subtraction.
      if (m.map && b.offset >= m.copier_size) {
        // SNES addresses count from the end of the copier header. With a 512-byte header, address
        // 0x8400 is 0x8200 in the ROM, which LoROM maps to $01:8200.
        const snes::converted c = snes::snes_address_of(b.offset - m.copier_size, *m.map);
        if (c) expected = snes::format_snes(c.value);
      }
      // The comparison is by text, so 'snes' must be spelled just as format_snes writes it. When
      // no address could be worked out, `expected` is empty and any 'snes' is refused.
      if (expected != snes)
        return fail(t.get("snes")->source(), "'snes' is " + vark::quoted(snes, '"') + " but 'address' " +
                                                 snes::format_offset(b.offset) + " is " +
                                                 (expected.empty() ? "no SNES address" : expected) +
                                                 ": change one to agree, or remove 'snes'");
    }
    // Pointers written commented out never reach the parser, so a manifest that is read has no
    // candidates, only confirmed pointers.
    const toml::node* list = t.get("pointers");
    if (!list) return true;
    if (!list->is_array()) return fail(list->source(), "'pointers' is a list: [\"snes24@0x1234\"]");
    for (const toml::node& node : *list->as_array()) {
      pointer_entry p;
      if (!pointer(node, p)) return false;
      b.pointers.push_back(p);
    }
    return true;
  }

  bool blocks(manifest& m) {
    const toml::node* node = root_.get("block");
    if (!node) return true;
    // This also makes every as_table() in the loop below non-null.
    if (!node->is_array_of_tables()) return fail(node->source(), "'block' must be [[block]] tables");
    std::set<std::uint64_t> offsets;
    std::set<std::string> files;
    for (const toml::node& entry : *node->as_array()) {
      manifest_block b;
      if (!block(m, *entry.as_table(), b)) return false;
      // insert reports false in `second` when the offset was already taken. 'address' and 'file'
      // are required by block, so their nodes exist for the refusals.
      if (!offsets.insert(b.offset).second)
        return fail(entry.as_table()->get("address")->source(), "a second block at " + snes::format_offset(b.offset));
      if (!files.insert(b.file).second)
        return fail(entry.as_table()->get("file")->source(), "a second block in the file " + b.file);
      // The move comes last because the file name is still needed for the set and for the message
      // above.
      m.blocks.push_back(std::move(b));
    }
    return true;
  }

  // A missing table or a missing 'runs' means no free space, not a refusal.
  bool free_space(manifest& m) {
    const toml::node* node = root_.get("free_space");
    if (!node) return true;
    if (!node->is_table()) return fail(node->source(), "'free_space' is not a table");
    const toml::node* runs = node->as_table()->get("runs");
    if (!runs) return true;
    if (!runs->is_array()) return fail(runs->source(), "'runs' is a list: [\"0x78000-0x7FFFF\"]");
    for (const toml::node& run : *runs->as_array()) {
      if (!run.is_string()) return fail(run.source(), "a run is a string: \"0x78000-0x7FFFF\"");
      const std::string& value = run.as_string()->get();
      const std::size_t dash = value.find('-');
      std::uint64_t first = 0, last = 0;
      // FROM and TO may be equal, for a run of one byte. Spaces around the dash are refused, as
      // parse_hex takes digits only.
      if (dash == std::string::npos || !parse_hex(value.substr(0, dash), first) ||
          !parse_hex(value.substr(dash + 1), last) || last < first || last > 0xFFFFFFFF)
        return fail(run.source(), "the run " + vark::quoted(value, '"') + " is not FROM-TO, two file offsets, FROM first");
      // TO is the last byte of the run in the text but the range ends one past it:
      // "0x78000-0x7FFFF" is stored as 0x78000 and 0x80000. With TO held to 32 bits, adding one
      // can't wrap.
      m.free_space.push_back({first, last + 1});
    }
    return true;
  }

 private:
  const toml::table& root_;
};

// The manifest as the parser reads it, ASCII only: a character outside
// ASCII in a double-quoted string written as its \\U escape, in a comment
// as '?'; or the line of one anywhere else (keys and values are ASCII), or
// of bytes that are not UTF-8.
struct ascii_manifest {
  std::string text;
  // Lines count from 1, so 0 means that none was bad.
  std::size_t bad_line = 0;
};

// Copies the text while tracking whether it is inside a string or a comment, which decides what a
// character outside ASCII becomes. In a double-quoted string, é turns into \U000000E9, which the
// parser turns back into é, so the values read are unchanged.
ascii_manifest ascii_only(std::string_view text) {
  ascii_manifest out;
  // The cast matters where char is signed: there, bytes from 0x80 up are negative and the
  // comparison would miss them.
  if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    out.text = std::string(text);  // already ASCII: nothing to write otherwise
    return out;
  }
  enum { plain, basic, literal, basic_lines, literal_lines, comment } state = plain;
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::string_view rest = text.substr(i);
    if (static_cast<unsigned char>(c) >= 0x80) {
      char32_t code = 0;
      std::size_t next = i;
      // Single-quoted strings are left out because TOML reads no escapes in them, so the character
      // could not be written another way.
      if ((state != basic && state != basic_lines && state != comment) || !vark::text::next_character(text, next, code)) {
        out.bad_line = line;
        return out;
      }
      // The escape takes 10 characters and its closing NUL, so 16 is enough.
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(code));
      out.text += state == comment ? std::string("?") : std::string(escape);
      // `next` is just past the character's last byte; the loop's own ++i makes up for the one
      // taken off.
      i = next - 1;
      continue;
    }
    out.text += c;
    if (c == '\n') {
      ++line;
      // One-line strings end with their line in TOML. Going back to plain keeps an unclosed quote
      // from changing how later lines are read; the parser reports the quote itself.
      if (state == comment || state == basic || state == literal) state = plain;
      continue;
    }
    switch (state) {
      case plain:
        // Three quotes are tested before one, or a long string would look like an empty string and
        // a new one. The first quote is already copied, so two more are added and skipped.
        if (rest.substr(0, 3) == "\"\"\"") state = basic_lines, out.text += "\"\"", i += 2;
        else if (rest.substr(0, 3) == "'''") state = literal_lines, out.text += "''", i += 2;
        else if (c == '"') state = basic;
        else if (c == '\'') state = literal;
        else if (c == '#') state = comment;
        break;
      case basic:
      case basic_lines:
        // A backslash and the character after it are copied together, so \" doesn't close the
        // string. A line feed is left for the loop to count, and a character outside ASCII to be
        // escaped above.
        if (c == '\\' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0x80 && text[i + 1] != '\n')
          out.text += text[++i];
        else if (state == basic && c == '"') state = plain;
        else if (state == basic_lines && rest.substr(0, 3) == "\"\"\"") state = plain, out.text += "\"\"", i += 2;
        break;
      case literal:
        // A backslash means nothing in a single-quoted string, so the next quote closes it.
        if (c == '\'') state = plain;
        break;
      case literal_lines:
        if (rest.substr(0, 3) == "'''") state = plain, out.text += "''", i += 2;
        break;
      case comment:
        break;
    }
  }
  return out;
}

}  // namespace

read_manifest_result read_manifest(std::string_view text) {
  read_manifest_result result;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const ascii_manifest ascii = ascii_only(text);
  if (ascii.bad_line) {
    result.refusal = "line " + std::to_string(ascii.bad_line) +
                     ": a character outside ASCII outside a \"string\" or a comment, or bytes that are not UTF-8";
    return result;
  }
  toml::parse_result parsed = toml::parse(ascii.text);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    result.refusal = at_line(error.source(), vark::shown(error.description(), 200));  // it may quote the text
    return result;
  }
  // The reader keeps a reference to the table inside `parsed`, which must live as long as the
  // reader is used.
  reader read(parsed.table());
  // && keeps the order the reader needs and stops at the first part that fails.
  if (read.image(result.value) && read.text_table(result.value) && read.blocks(result.value) &&
      read.free_space(result.value))
    return result;
  result.refusal = read.why.empty() ? "line 1: not a manifest" : read.why;
  // A failed read may have filled part of the manifest; it is emptied so that a refusal never
  // comes with half a project.
  result.value = manifest{};
  return result;
}

}  // namespace vark::project
