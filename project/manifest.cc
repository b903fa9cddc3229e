// The manifest's text and the notes a person adds to it.
#include "project/manifest.h"

#include <cstdio>
#include <map>
#include <set>

#include "snes/notation.h"

namespace vark::project {

// Writes a manifest as TOML text, and carries a person's notes from an older text into a freshly
// written one. write_manifest builds its text from top to bottom, with helpers that quote strings,
// give SNES addresses and line up notes. keep_comments works on lines, not on parsed TOML:
// anchored_lines labels the lines of both texts, and lines with equal labels are taken as the same
// entry. That relies on the writer putting one key or one array entry on a line.
std::string_view block_kind_name(block_kind kind) {
  switch (kind) {
    case block_kind::bin: return "bin";
    case block_kind::tiles: return "tiles";
    case block_kind::text: return "text";
  }
  return "";
}

namespace {

std::string hex(std::uint64_t value) { return snes::format_offset(value); }

// "$01:8200", or "" when no SNES address shows the byte.
std::string snes_of(const manifest& m, std::uint64_t offset) {
  // Offsets count the copier header and SNES addresses don't, so it is taken off: with 512 bytes
  // of header and LoROM, 0x8400 becomes 0x8200, which is $01:8200. The size test comes first
  // because the unsigned subtraction would wrap for a byte inside the header.
  if (!m.map || offset < m.copier_size) return "";
  const snes::converted c = snes::snes_address_of(offset - m.copier_size, *m.map);
  return c ? snes::format_snes(c.value) : "";
}

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass the < 0x20 test; as
    // unsigned it is copied unchanged, which keeps UTF-8 whole.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string crc_text(std::uint32_t crc) {
  char text[16];
  // Leading zeros are kept because reader::image refuses a crc32 that isn't 8 digits.
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
  return text;
}

std::string pointer_text(const pointer_entry& p) {
  return std::string(room::pointer_kind_name(p.kind)) + "@" + hex(p.at);
}

// A value line with its note lined up after it.
std::string line(const std::string& text, const std::string& note) {
  if (note.empty()) return text + "\n";
  std::string out = text;
  // Only shorter text is padded, as resize would cut a longer one. The 18 characters of crc32 =
  // "1a2b3c4d" get ten spaces, so the # follows 30 columns.
  if (out.size() < 28) out.resize(28, ' ');
  return out + "  # " + note + "\n";
}

void write_block(const manifest& m, const manifest_block& b, std::string& out) {
  out += "\n[[block]]\n";
  out += line("address = " + quoted(hex(b.offset)), "the file offset of its header");
  const std::string snes = snes_of(m, b.offset);
  if (!snes.empty()) out += line("snes = " + quoted(snes), std::string(snes::mapping_name(*m.map)));
  out += "file = " + quoted(b.file) + "\n";
  out += line("kind = " + quoted(std::string(block_kind_name(b.kind))), "bin, tiles or text");
  if (!b.text_pointers.empty())
    out += line("text_pointers = " + quoted(b.text_pointers), "the pointer table in its bytes (text dump --pointers)");
  out += "packed_size = " + std::to_string(b.packed_size) + "\n";
  out += line("packed_sha1 = " + quoted(b.packed_sha1), "of the original packed bytes");
  // With candidates alone the array is still opened, so that their commented lines stand inside it
  // and can be uncommented in place.
  if (b.pointers.empty() && b.candidates.empty()) {
    out += line("pointers = []", "none found: add \"KIND@ADDRESS\" for build to rewrite");
    return;
  }
  out += "pointers = [\n";
  for (const pointer_entry& p : b.pointers)
    out += line("  " + quoted(pointer_text(p)) + ",", snes_of(m, p.at));
  // A candidate is a comment line as a whole, so a reader sees no pointer there until its # is
  // removed. The comma after the last entry is valid in a TOML array.
  for (const pointer_entry& p : b.candidates)
    out += line("  # " + quoted(pointer_text(p)) + ",", "not confirmed: uncomment to rewrite it too");
  out += "]\n";
}

}  // namespace

std::string write_manifest(const manifest& m) {
  std::string out =
      "# A varkestrolium_c project: edit the files beside this one, then run\n"
      "#   varkestrolium_c build FOLDER\n"
      "# to make the image from the clean one.  Notes you add here are kept.\n"
      "\n[image]\n";
  out += "name = " + quoted(m.image_name) + "\n";
  out += line("path = " + quoted(m.image_path), "from the project folder");
  out += line("crc32 = " + quoted(crc_text(m.crc32)), "of the image without a copier header");
  out += line("sha1 = " + quoted(m.sha1), "likewise");
  out += "copier_header = " + std::to_string(m.copier_size) + "\n";
  if (m.map) out += "map = " + quoted(std::string(snes::mapping_name(*m.map))) + "\n";
  if (!m.table.empty()) out += "\n[text]\n" + line("table = " + quoted(m.table), "for the blocks of kind text");
  for (const manifest_block& b : m.blocks) write_block(m, b, out);
  out += "\n[free_space]\n# Where build may move a block that no longer fits: FROM-TO file offsets.\n";
  if (m.free_space.empty()) return out + "runs = []\n";
  out += "runs = [\n";
  for (const room::file_range& r : m.free_space) {
    // end is one past the run, while the manifest names the last byte: a range from 0x78000 to
    // 0x80000 is written 0x78000-0x7FFFF, 32768 bytes.
    const std::string first = snes_of(m, r.begin), last = snes_of(m, r.end - 1);
    out += line("  " + quoted(hex(r.begin) + "-" + hex(r.end - 1)) + ",",
                (first.empty() ? "" : first + "-" + last + ", ") + std::to_string(r.size()) + " bytes");
  }
  return out + "]\n";
}

// --- keeping notes ----------------------------------------------------------------

namespace {

struct text_line {
  std::string anchor;   // section and key; "" for comments and blank lines
  std::string value;    // the line before its trailing comment
  std::string comment;  // the trailing comment, from its #
  std::string whole;
  bool is_comment = false;
};

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Where a trailing comment starts: the first # outside a string, or npos.
std::size_t comment_start(const std::string& s) {
  bool in_string = false;
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      // A backslash escapes only in double quotes, where skipping the next character keeps \" from
      // ending the string.
      if (c == '\\' && quote == '"') ++i;
      else if (c == quote) in_string = false;
    } else if (c == '"' || c == '\'') {
      in_string = true, quote = c;
    } else if (c == '#') {
      return i;
    }
  }
  return std::string::npos;
}

// Splits text into lines, each anchored to its section (a block by its
// address) and its key, or for the entries of an array, its entry.
std::vector<text_line> anchored_lines(std::string_view text) {
  std::vector<text_line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    text_line l;
    l.whole = std::string(text.substr(start, end - start));
    const std::string t = trim(l.whole);
    l.is_comment = !t.empty() && t[0] == '#';
    if (!l.is_comment && !t.empty()) {
      const std::size_t hash = comment_start(l.whole);
      l.value = trim(std::string_view(l.whole).substr(0, hash));
      if (hash != std::string::npos) l.comment = l.whole.substr(hash);
    }
    lines.push_back(std::move(l));
    start = end + 1;
  }
  // Anchors: a [[block]] is named by its address line, found ahead.
  std::string section, key;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text_line& l = lines[i];
    if (l.value.empty()) continue;
    if (l.value[0] == '[') {
      section = l.value;
      // Blocks share one header text, so the address line is added to tell them apart, and notes
      // follow a block when the order changes. The search stops at the next line that starts with
      // [, so a later block's address isn't taken.
      if (section == "[[block]]")
        for (std::size_t j = i + 1; j < lines.size() && (lines[j].value.empty() || lines[j].value[0] != '['); ++j)
          if (lines[j].value.rfind("address", 0) == 0) {
            section += " " + lines[j].value;
            break;
          }
      key.clear();
      l.anchor = section;
      continue;
    }
    const std::size_t equals = l.value.find('=');
    // An array entry in quotes may hold an = inside its string, so a leading quote rules out a
    // key.
    if (equals != std::string::npos && l.value[0] != '"') {
      key = trim(std::string_view(l.value).substr(0, equals));
      l.anchor = section + "|" + key;
    } else {
      // The entry "snes24@0x1234", of the block at 0x8400 gets the anchor [[block]] address =
      // "0x8400"|pointers|"snes24@0x1234", and the closing ] is anchored the same way, so a note
      // after the last entry stays before the bracket.
      l.anchor = section + "|" + key + "|" + l.value;  // an entry of a multi-line array
    }
  }
  return lines;
}

}  // namespace

// Goes through the old lines once, holding comment lines in pending until an anchored line shows
// where they belong, then writes the fresh lines with the notes put in.
std::string keep_comments(std::string_view old_text, std::string_view fresh_text) {
  const std::vector<text_line> old = anchored_lines(old_text), fresh = anchored_lines(fresh_text);
  std::map<std::string, std::size_t> fresh_at;  // anchor to line
  std::set<std::string> fresh_comments;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (!fresh[i].anchor.empty()) fresh_at.emplace(fresh[i].anchor, i);
    if (fresh[i].is_comment) fresh_comments.insert(trim(fresh[i].whole));
  }
  // The person's comment lines, gathered before the line they precede.
  std::map<std::size_t, std::vector<std::string>> before;
  std::map<std::size_t, std::string> trailing;  // lines whose own note stays
  std::vector<std::string> orphans, pending;
  std::map<std::string, std::size_t> old_at;
  for (std::size_t i = 0; i < old.size(); ++i) {
    const text_line& l = old[i];
    if (l.is_comment) {
      // Compared trimmed and with the comments of the whole fresh text, wherever they stand. Blank
      // lines have no anchor, so they don't part a note from the key below it.
      if (!fresh_comments.count(trim(l.whole))) pending.push_back(l.whole);
      continue;
    }
    if (l.anchor.empty()) continue;
    const auto found = fresh_at.find(l.anchor);
    // The notes of a key that is gone must not slide on to the next key, which they don't
    // describe.
    if (found == fresh_at.end()) {
      orphans.insert(orphans.end(), pending.begin(), pending.end());
      pending.clear();
      continue;
    }
    auto& list = before[found->second];
    list.insert(list.end(), pending.begin(), pending.end());
    pending.clear();
    const text_line& f = fresh[found->second];
    // When the value has changed, the fresh line wins and the old trailing note is dropped. A
    // generated note that the person deleted comes back, since an empty comment isn't kept.
    if (!l.comment.empty() && l.value == f.value && l.comment != f.comment) trailing[found->second] = l.whole;
  }
  orphans.insert(orphans.end(), pending.begin(), pending.end());
  std::string out;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (fresh[i].whole.empty() && i + 1 == fresh.size()) break;  // the text's final line feed
    const auto notes = before.find(i);
    if (notes != before.end())
      for (const std::string& note : notes->second) out += note + "\n";
    const auto kept = trailing.find(i);
    if (kept == trailing.end()) {
      out += fresh[i].whole + "\n";
      continue;
    }
    out += kept->second + "\n";  // the value unchanged: the person's line as it was
  }
  for (const std::string& note : orphans) out += note + "\n";
  return out;
}

}  // namespace vark::project
