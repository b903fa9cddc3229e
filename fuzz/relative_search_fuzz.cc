// Fuzz target: relative search, for a word a user types over any bytes.
//
// Input: a byte of word length n, n bytes of word (UTF-8 or not), then the
// bytes searched, as data and as an image whose listed blocks are searched
// too.  A word is searched or refused in words; every hit has the word's
// differences at its offset, every offset without a hit lacks them, and
// the starter table of a hit names the word's letters at their codes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/decode_loop.h"
#include "format/locate.h"
#include "fuzz/require.h"
#include "scan/scan.h"
#include "text/relative_search.h"

namespace text = vark::text;

namespace {

// The word's letters read base + place at data[offset], differences taken
// letter by letter from the previous one.
bool has_differences(const std::uint8_t* data, std::size_t offset,
                     const std::vector<int>& places, int base) {
  int previous = -1;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (places[i] == text::gap) continue;
    const int code = data[offset + i];
    if (previous >= 0 && code - data[offset + previous] != places[i] - places[previous]) return false;
    if (code != base + places[i]) return false;
    previous = static_cast<int>(i);
  }
  return previous >= 0;
}

// Some base makes the word's letters read at data[offset].
bool matches_somewhere(const std::uint8_t* data, std::size_t offset,
                       const std::vector<int>& places) {
  for (std::size_t i = 0; i < places.size(); ++i)
    if (places[i] != text::gap) return has_differences(data, offset, places, data[offset + i] - places[i]);
  return false;
}

void check_hits(const std::uint8_t* data, std::size_t size, const text::search_word& word,
                const std::vector<text::relative_hit>& hits) {
  const std::size_t length = word.places.size();
  std::size_t next = 0;
  for (std::size_t offset = 0; offset + length <= size; ++offset) {
    const bool hit = next < hits.size() && hits[next].offset == offset;
    REQUIRE(hit == matches_somewhere(data, offset, word.places));
    if (!hit) continue;
    REQUIRE(has_differences(data, offset, word.places, hits[next].base));
    ++next;
  }
  REQUIRE(next == hits.size());  // none past the end, none out of order
}

void check_table(const text::search_word& word, int base) {
  const std::string table = text::starter_table(word.letters, base);
  const std::vector<std::string>& letters = text::alphabet_letters(word.letters);
  std::size_t lines = 0;
  for (std::size_t place = 0; place < letters.size(); ++place)
    lines += base + static_cast<int>(place) >= 0 && base + static_cast<int>(place) <= 0xFF;
  std::size_t newlines = 0;
  for (char c : table) newlines += c == '\n';
  REQUIRE(newlines == lines);
  for (int place : word.places) {
    if (place == text::gap) continue;
    char line[8];
    std::snprintf(line, sizeof line, "%02X=", static_cast<unsigned>(base + place));
    REQUIRE(table.find(line + letters[static_cast<std::size_t>(place)] + "\n") != std::string::npos);
  }
}

void check_image(const std::uint8_t* image, std::size_t size, const text::search_word& word) {
  const std::vector<vark::found_block> blocks = vark::scan_image(image, size).blocks;
  const std::vector<text::image_hit> hits = text::search_image(image, size, word, blocks);
  std::vector<std::uint8_t> decoded;
  std::vector<text::relative_hit> raw;
  for (const text::image_hit& hit : hits) {
    if (hit.place == text::hit_place::raw) {
      raw.push_back({static_cast<std::size_t>(hit.offset), hit.base});
      continue;
    }
    REQUIRE(raw.empty());  // raw hits come last
    const vark::located_block found = vark::locate_block(image, size, hit.block_offset);
    REQUIRE(found.valid());
    vark::decode_located(image + hit.block_offset, found, decoded);
    REQUIRE(hit.offset + word.places.size() <= decoded.size());
    REQUIRE(has_differences(decoded.data(), static_cast<std::size_t>(hit.offset), word.places, hit.base));
  }
  check_hits(image, size, word, raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || data[0] > size - 1) return 0;
  const std::string typed(reinterpret_cast<const char*>(data + 1), data[0]);
  const std::uint8_t* bytes = data + 1 + data[0];
  const std::size_t count = size - 1 - data[0];

  const text::search_word word = text::parse_word(typed);
  const std::vector<text::relative_hit> hits = text::find_relative(bytes, count, word);
  if (!word) {
    REQUIRE(!word.refusal.empty() && hits.empty());
    return 0;
  }
  std::size_t letters = 0;
  for (int place : word.places) letters += place != text::gap;
  REQUIRE(letters >= 3);
  check_hits(bytes, count, word, hits);
  if (!hits.empty()) check_table(word, hits.front().base);
  check_image(bytes, count, word);
  return 0;
}
