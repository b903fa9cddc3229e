/*
 * Turns cached results into text or bytes and reads them back, working from its arguments alone.
 * Each kind has a writer and a reader that must agree on the layout, because the reader computes
 * the SHA-1 check again over what it was given. Decoded facts are checked line by line, so one
 * damaged line costs only itself. Packed blocks and scan lists are checked whole and tied to a
 * tool and a key; a mismatch in either gives nullopt.
 */
#include "project/cache.h"

#include <algorithm>
#include <limits>

#include "project/sha1.h"

namespace vark::project {

namespace {

std::string sha1_of_text(std::string_view text) {
  return sha1_hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A line's check: the first 8 digits of its text's SHA-1.
std::string check_of(std::string_view text) { return sha1_of_text(text).substr(0, 8); }

// Capital digits are refused, so a hash has one spelling as a map key.
bool is_sha1_text(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A decimal number of at most `max`.
bool read_number(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  // 20 digits is the length of the largest 64-bit number, 18446744073709551615. Leading zeros
  // count towards it.
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The fields of `line` between single spaces.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // The test is <= so that a trailing space gives a last empty field, and an empty line one empty
  // field. Two spaces in a row also give an empty field, which spoils the count the readers test.
  while (start <= line.size()) {
    const std::size_t space = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  return fields;
}

// The lines of `text`, each without its line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The test is < here, so "a\nb\n" gives two lines, not a third empty one. The views point into
  // the text and last only as long as it does.
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

const char facts_title[] = "# varkestrolium build cache: what each packed block decodes to (packed SHA-1, size, SHA-1, check)\n";
const char listed_title[] = "# varkestrolium build cache: the blocks scan lists in one image\n";

}  // namespace

decode_facts read_decode_facts(std::string_view text) {
  decode_facts facts;
  for (std::string_view line : lines_of(text)) {
    const std::vector<std::string_view> f = fields_of(line);
    // The title line falls out here too, since it has more than four fields.
    if (f.size() != 4 || !is_sha1_text(f[0]) || !is_sha1_text(f[2])) continue;
    decoded_fact fact;
    if (!read_number(f[1], std::numeric_limits<std::uint64_t>::max(), fact.size)) continue;
    // The check covers the line up to the space before it, the same text write_decode_facts
    // hashed.
    if (f[3] != check_of(line.substr(0, line.size() - f[3].size() - 1))) continue;
    fact.sha1 = std::string(f[2]);
    // When a packed hash comes twice, the later line wins.
    facts[std::string(f[0])] = fact;
  }
  return facts;
}

std::string write_decode_facts(const decode_facts& facts) {
  std::string text = facts_title;
  // The map is walked in key order, so equal facts give equal text.
  for (const auto& [packed, fact] : facts) {
    const std::string line = packed + " " + std::to_string(fact.size) + " " + fact.sha1;
    text += line + " " + check_of(line) + "\n";
  }
  return text;
}

std::string packed_entry_name(const std::string& input_sha1) { return input_sha1 + ".blk"; }

namespace {

// Hashes the tool, the key and the block together, so a block made by another tool or for another
// input fails even when its own bytes are whole.
sha1_digest packed_check(const std::string& input_sha1, const std::string& tool, const std::uint8_t* block,
                         std::size_t size) {
  bytes keyed(tool.begin(), tool.end());
  // The line feeds mark where one part ends: without them tool "v1" with key "2a" would hash like
  // tool "v12" with key "a".
  keyed.push_back('\n');
  keyed.insert(keyed.end(), input_sha1.begin(), input_sha1.end());
  keyed.push_back('\n');
  keyed.insert(keyed.end(), block, block + size);
  return sha1(keyed.data(), keyed.size());
}

}  // namespace

bytes packed_entry(const std::string& input_sha1, const std::string& tool, const bytes& block) {
  bytes content = block;
  const sha1_digest check = packed_check(input_sha1, tool, block.data(), block.size());
  content.insert(content.end(), check.begin(), check.end());
  return content;
}

std::optional<bytes> read_packed_entry(const bytes& content, const std::string& input_sha1,
                                       const std::string& tool) {
  const std::size_t check_size = sha1_digest{}.size();
  // The check takes 20 bytes. Content of just that size would be an empty block, which counts as
  // no entry.
  if (content.size() <= check_size) return std::nullopt;
  const std::size_t size = content.size() - check_size;
  const sha1_digest check = packed_check(input_sha1, tool, content.data(), size);
  if (!std::equal(check.begin(), check.end(), content.begin() + static_cast<std::ptrdiff_t>(size)))
    return std::nullopt;
  return bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(size));
}

std::string image_key(const bytes& image, std::uint32_t copier_size, const std::string& rom_sha1) {
  if (copier_size == 0) return rom_sha1;
  // The header's bytes go into the key, so two images that differ only there get different names.
  // The min keeps the range inside an image shorter than its header.
  bytes keyed(image.begin(), image.begin() + std::min<std::size_t>(copier_size, image.size()));
  keyed.insert(keyed.end(), rom_sha1.begin(), rom_sha1.end());
  return sha1_hex(keyed.data(), keyed.size());
}

std::string listed_entry_name(const std::string& image_key) { return image_key + ".scan"; }

// The order of the fields is the order read_listed_entry expects. A block's end is not written, as
// it follows from offset and packed size.
std::string listed_entry(const std::string& image_key, const std::string& tool,
                         const std::vector<found_block>& blocks) {
  std::string text = listed_title;
  text += "image " + image_key + "\ntool " + tool + "\n";
  for (const found_block& b : blocks)
    text += std::to_string(b.offset) + " " + std::to_string(b.token_count) + " " + std::to_string(b.packed_size) +
            " " + std::to_string(b.unpacked_size) + " " + std::to_string(b.evidence) + " " +
            std::to_string(static_cast<int>(b.content)) + "\n";
  return text + "check " + sha1_of_text(text) + "\n";
}

std::optional<std::vector<found_block>> read_listed_entry(std::string_view text, const std::string& image_key,
                                                          const std::string& tool) {
  const std::string head = std::string(listed_title) + "image " + image_key + "\ntool " + tool + "\n";
  // The whole head is compared, so another title, image or tool ends the reading here. An entry
  // without blocks is exactly the head and the 47 bytes of the check line ("check ", 40 digits, a
  // line feed), which also keeps the subtraction below from wrapping.
  if (text.substr(0, head.size()) != head || text.size() < head.size() + 47 || text.back() != '\n') return std::nullopt;
  const std::size_t check_at = text.size() - 47;  // "check " and 40 digits
  if (text.substr(check_at, 6) != "check ") return std::nullopt;
  if (text.substr(check_at + 6, 40) != sha1_of_text(text.substr(0, check_at))) return std::nullopt;
  std::vector<found_block> blocks;
  constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
  for (std::string_view line : lines_of(text.substr(head.size(), check_at - head.size()))) {
    const std::vector<std::string_view> f = fields_of(line);
    std::uint64_t v[6];
    // The limits stand in the order of the written fields; 0xFFFF, for one, lets the token count
    // be cast to 16 bits without loss.
    const std::uint64_t max[6] = {std::uint64_t{1} << 48, 0xFFFF, max32, max32, max32,
                                  static_cast<std::uint64_t>(content_guess::tile_map)};
    // Unlike the decoded facts, one bad line gives up the whole entry, since a shortened list
    // would look complete. A list with no lines is a valid, empty result, not nullopt.
    if (f.size() != 6) return std::nullopt;
    for (int i = 0; i < 6; ++i)
      if (!read_number(f[i], max[i], v[i])) return std::nullopt;
    found_block b{};
    b.offset = v[0];
    b.token_count = static_cast<std::uint16_t>(v[1]);
    b.packed_size = static_cast<std::uint32_t>(v[2]);
    b.unpacked_size = static_cast<std::uint32_t>(v[3]);
    b.end = b.offset + b.packed_size;
    b.evidence = static_cast<unsigned>(v[4]);
    b.content = static_cast<content_guess>(v[5]);
    blocks.push_back(b);
  }
  return blocks;
}

}  // namespace vark::project
