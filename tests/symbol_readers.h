// Readers of the three symbol file formats, written here from the formats'
// descriptions and as strict as their debuggers, for the tests to read back
// what varkestrolium_c writes.  Each gives the labels it found in file
// order, or fails the test on a line it would not take.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vark_test {

struct read_label {
  std::uint32_t address = 0;  // the SNES address, or Mesen's ROM offset
  std::string name;
  std::string comment;        // Mesen's comment field, bsnes-plus's [comments] line
  std::uint32_t size = 0;     // WLA's _sizeof_ definition
  bool operator==(const read_label& other) const {
    return address == other.address && name == other.name;
  }
};

inline std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a line holds before its ';' comment, without surrounding spaces.
inline std::string without_comment(std::string line) {
  line = line.substr(0, line.find(';'));
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(" \t") + 1 - first);
}

// Whether s[from, from + count) are hex digits, in `upper` or lower case.
inline bool hex_digits(const std::string& s, std::size_t from, std::size_t count, bool upper) {
  if (from + count > s.size()) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = s[i];
    const bool letter = upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
    if (!(c >= '0' && c <= '9') && !letter) return false;
  }
  return true;
}

// Whether `s` is a name: a letter or one of `first_extra`, then letters,
// digits and those characters.
inline bool is_name(const std::string& s, const std::string& extra) {
  auto allowed = [&](char c, bool first) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || extra.find(c) != std::string::npos ||
           (!first && c >= '0' && c <= '9');
  };
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!allowed(s[i], i == 0)) return false;
  return true;
}

// "bb:aaaa " in lower case, then at least one more character.
inline bool bank_address_line(const std::string& line) {
  return line.size() > 8 && hex_digits(line, 0, 2, false) && line[2] == ':' && hex_digits(line, 3, 4, false) &&
         line[7] == ' ';
}

// WLA symbols: [labels] lines match "%2x:%4x %s" in lower case, as WLA
// writes them; [definitions] lines "%8x %s".  Other sections are skipped.
inline std::vector<read_label> read_wla(const std::string& text) {
  std::vector<read_label> labels;
  std::map<std::string, std::uint32_t> sizes;
  std::string section;
  for (const std::string& raw : text_lines(text)) {
    const std::string line = without_comment(raw);
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = line;
    } else if (section == "[labels]") {
      const bool read = bank_address_line(line) && is_name(line.substr(8), "_");
      EXPECT_TRUE(read) << "not a WLA label: " << raw;
      if (read)
        labels.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(0, 2), nullptr, 16) << 16 |
                                                     std::stoul(line.substr(3, 4), nullptr, 16)),
                          line.substr(8), "", 0});
    } else if (section == "[definitions]") {
      const std::string prefix = " _sizeof_";
      const bool read = hex_digits(line, 0, 8, false) && line.compare(8, prefix.size(), prefix) == 0 &&
                        is_name(line.substr(8 + prefix.size()), "_");
      EXPECT_TRUE(read) << "not a WLA definition: " << raw;
      if (read) sizes[line.substr(8 + prefix.size())] = static_cast<std::uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
    } else {
      ADD_FAILURE() << "a line outside any section: " << raw;
    }
  }
  for (read_label& each : labels) each.size = sizes[each.name];
  return labels;
}

// bsnes-plus's own symbol file, as its debugger reads it: text after ';'
// dropped, the address in columns 0-1 and 3-6, the name or comment from
// column 8 on, in [labels] and [comments].
inline std::vector<read_label> read_bsnes(const std::string& text) {
  std::vector<read_label> labels;
  std::map<std::uint32_t, std::string> comments;
  std::string section;
  for (const std::string& raw : text_lines(text)) {
    const std::string line = without_comment(raw);
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = line;
      continue;
    }
    EXPECT_TRUE(bank_address_line(line)) << "not a bsnes-plus line: " << raw;
    if (line.size() < 9) continue;
    const std::uint32_t address = static_cast<std::uint32_t>(std::stoul(line.substr(0, 2), nullptr, 16) << 16 |
                                                             std::stoul(line.substr(3, 4), nullptr, 16));
    if (section == "[labels]") labels.push_back({address, line.substr(8), "", 0});
    else if (section == "[comments]") comments[address] = line.substr(8);
    else ADD_FAILURE() << "a line outside [labels] and [comments]: " << raw;
  }
  for (read_label& each : labels) each.comment = comments[each.address];
  return labels;
}

// Mesen labels: "TYPE:ADDRESS:NAME[:COMMENT]", split at the first three
// colons; SnesPrgRom only here, the address in hexadecimal (4 digits or
// more, upper case as Mesen writes it), the name as Mesen allows.
inline std::vector<read_label> read_mesen(const std::string& text) {
  const std::string type = "SnesPrgRom:";
  std::vector<read_label> labels;
  for (const std::string& line : text_lines(text)) {
    const std::size_t address_end = line.find(':', type.size());
    const std::size_t name_end = address_end == std::string::npos ? address_end : line.find(':', address_end + 1);
    const std::size_t digits = address_end == std::string::npos ? 0 : address_end - type.size();
    const std::string name = address_end == std::string::npos ? "" : line.substr(address_end + 1, name_end - address_end - 1);
    const bool read = line.compare(0, type.size(), type) == 0 && digits >= 4 &&
                      hex_digits(line, type.size(), digits, true) && is_name(name, "@_");
    EXPECT_TRUE(read) << "not a Mesen label: " << line;
    if (read)
      labels.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(type.size(), digits), nullptr, 16)), name,
                        name_end == std::string::npos ? "" : line.substr(name_end + 1), 0});
  }
  return labels;
}

}  // namespace vark_test
