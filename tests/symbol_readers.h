// Readers of the three symbol file formats, written here from the formats'
// descriptions and as strict as their debuggers, for the tests to read back
// what varkestrolium_c writes.  Each gives the labels it found in file
// order, or fails the test on a line it would not take.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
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

// WLA symbols: [labels] lines match "%2x:%4x %s" in lower case, as WLA
// writes them; [definitions] lines "%8x %s".  Other sections are skipped.
inline std::vector<read_label> read_wla(const std::string& text) {
  static const std::regex label_line("([0-9a-f]{2}):([0-9a-f]{4}) ([A-Za-z_][A-Za-z0-9_]*)");
  static const std::regex definition_line("([0-9a-f]{8}) _sizeof_([A-Za-z_][A-Za-z0-9_]*)");
  std::vector<read_label> labels;
  std::map<std::string, std::uint32_t> sizes;
  std::string section;
  for (const std::string& raw : text_lines(text)) {
    const std::string line = without_comment(raw);
    std::smatch m;
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = line;
    } else if (section == "[labels]") {
      EXPECT_TRUE(std::regex_match(line, m, label_line)) << "not a WLA label: " << raw;
      if (!m.empty())
        labels.push_back({static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16) << 16 |
                                                     std::stoul(m[2], nullptr, 16)),
                          m[3], "", 0});
    } else if (section == "[definitions]") {
      EXPECT_TRUE(std::regex_match(line, m, definition_line)) << "not a WLA definition: " << raw;
      if (!m.empty()) sizes[m[2]] = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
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
  static const std::regex address_line("[0-9a-f]{2}:[0-9a-f]{4} .+");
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
    EXPECT_TRUE(std::regex_match(line, address_line)) << "not a bsnes-plus line: " << raw;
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
  static const std::regex label_line("SnesPrgRom:([0-9A-F]{4,}):([@_a-zA-Z][@_a-zA-Z0-9]*)(?::(.*))?");
  std::vector<read_label> labels;
  for (const std::string& line : text_lines(text)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, label_line)) << "not a Mesen label: " << line;
    if (!m.empty())
      labels.push_back({static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)), m[2], m[3], 0});
  }
  return labels;
}

}  // namespace vark_test
