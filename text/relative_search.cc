/*
 * Turns a word into places in an alphabet and finds the byte runs whose differences match those
 * places. parse_word classifies the characters one by one and refuses words that cannot be
 * searched. find_relative slides the parsed word over one stretch of bytes, and search_places
 * repeats such a search over the decoded blocks and then the raw image, for relative and exact
 * searches alike. A hit's base is enough for starter_table to give codes to the whole alphabet.
 * The list of plain hiragana serves both the parsing and the letters written to a table, so its
 * order decides both.
 */
#include "text/relative_search.h"
#include "text/table.h"

#include <algorithm>
#include <cstdio>

#include "decoder/decode_loop.h"
#include "format/locate.h"
#include "quote/quote.h"

namespace vark::text {
namespace {

// Gaps do not count: "A?B" has two letters and is refused.
constexpr std::size_t min_letters = 3;
constexpr char32_t hiragana_first = 0x3041, hiragana_last = 0x3096;  // ぁ ... ゖ
constexpr char32_t katakana_shift = 0x60;                            // ア - あ
constexpr char32_t katakana_extra_first = 0x30F7, katakana_extra_last = 0x30FA;  // ヷ ... ヺ
constexpr char32_t long_vowel_mark = 0x30FC;                         // ー

// A kana's index here is its place, and so its distance from the base code. Each entry must be one
// character inside the hiragana range, as hiragana_place subtracts hiragana_first from it to index
// its table.
const char* const plain_hiragana[] = {
    "あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ", "さ", "し", "す", "せ", "そ", "た",
    "ち", "つ", "て", "と", "な", "に", "ぬ", "ね", "の", "は", "ひ", "ふ", "へ", "ほ", "ま", "み",
    "む", "め", "も", "や", "ゆ", "よ", "ら", "り", "る", "れ", "ろ", "わ", "を", "ん"};
constexpr int kana_count = sizeof plain_hiragana / sizeof plain_hiragana[0];
static_assert(kana_count == 46, "the plain kana are 46");

// The code point of `text` when it is exactly one character; 0 otherwise.
char32_t only_code_point(std::string_view text) {
  // next_character moves `at` past the character it read, so `at` equals the size just when
  // nothing follows it.
  std::size_t at = 0;
  char32_t value = 0;
  return next_character(text, at, value) && at == text.size() ? value : 0;
}

// The plain kana's place of a hiragana code point, or gap.
int hiragana_place(char32_t c) {
  // Built once, on the first call. Kana missing from the plain list keep the gap they start with:
  // か (U+304B) fills index 10 with place 5, while が at index 11 stays a gap. There is no range
  // check here, so c must lie in hiragana_first to hiragana_last, which classify ensures.
  static const std::vector<int> places = [] {
    std::vector<int> table(hiragana_last - hiragana_first + 1, gap);
    for (int i = 0; i < kana_count; ++i) table[only_code_point(plain_hiragana[i]) - hiragana_first] = i;
    return table;
  }();
  return places[c - hiragana_first];
}

// What one character of a word is.
struct character_kind {
  bool known;          // a letter or a gap
  // When false, `letters` is a mere filler and must not be read as the word's alphabet.
  bool has_alphabet;   // the character belongs to `letters`
  alphabet letters;
  int place;           // in `letters`, or gap
};

// What the character `c` is in a word.
character_kind classify(char32_t c) {
  if (c >= 'A' && c <= 'Z') return {true, true, alphabet::capitals, static_cast<int>(c - 'A')};
  if (c >= 'a' && c <= 'z') return {true, true, alphabet::small, static_cast<int>(c - 'a')};
  // These belong to no alphabet, so they can stand in any word and leave its alphabet open.
  if (c == '?' || c == long_vowel_mark) return {true, false, alphabet::capitals, gap};
  // A voiced or small kana matches any byte but still fixes the alphabet: が makes the word
  // hiragana, and a katakana letter after it is refused.
  if (c >= hiragana_first && c <= hiragana_last)
    return {true, true, alphabet::hiragana, hiragana_place(c)};
  if (c >= hiragana_first + katakana_shift && c <= hiragana_last + katakana_shift)
    return {true, true, alphabet::katakana, hiragana_place(c - katakana_shift)};
  // These have no hiragana 0x60 below them: 0x30F7 - 0x60 is 0x3097, one past hiragana_last, and
  // would index beyond the table in hiragana_place.
  if (c >= katakana_extra_first && c <= katakana_extra_last)
    return {true, true, alphabet::katakana, gap};
  return {false, false, alphabet::capitals, gap};
}

const char* alphabet_name(alphabet kind) {
  switch (kind) {
    case alphabet::capitals: return "capitals";
    case alphabet::small: return "small letters";
    case alphabet::hiragana: return "hiragana";
    case alphabet::katakana: return "katakana";
  }
  return "";
}

// "'e' (character 2)": the character at word[begin, end), the index-th.
std::string character_words(std::string_view word, std::size_t begin, std::size_t end,
                            std::size_t index) {
  return vark::quoted(word.substr(begin, end - begin)) + " (character " +
         std::to_string(index + 1) + ")";
}

// Why the character `kind`, quoted as `where`, cannot stand in `word`
// after characters of the alphabet `so_far` (none when null); "" if it can.
std::string character_refusal(std::string_view word, const character_kind& kind,
                              const alphabet* so_far, const std::string& where) {
  if (!kind.known)
    return "word " + vark::quoted(word) + ": " + where +
           " is no letter relative search knows (A-Z, a-z, plain hiragana or katakana); "
           "write ? for a character of unknown code";
  // Before the first character with an alphabet so_far is null, so there is nothing to clash with.
  if (kind.has_alphabet && so_far && kind.letters != *so_far)
    return "word " + vark::quoted(word) + " mixes " + alphabet_name(*so_far) + " with " +
           alphabet_name(kind.letters) + " at " + where +
           ": their codes lie apart by an amount no search can infer; write the word in one "
           "of them, with ? for the other's characters";
  return "";
}

// Refuses a parsed word with too few letters or one repeated letter.
std::string letters_refusal(std::string_view word, const std::vector<int>& places) {
  std::vector<int> letters;
  for (int place : places)
    if (place != gap) letters.push_back(place);
  const std::string quoted = "word " + vark::quoted(word) + " ";
  if (letters.size() < min_letters)
    return quoted + "has " + std::to_string(letters.size()) +
           (letters.size() == 1 ? " letter" : " letters") +
           ": relative search needs at least " + std::to_string(min_letters) +
           ", as fewer match almost anywhere";
  // Equal letters have differences of zero, so "AAA" would match 00 00 00 as well as FF FF FF.
  if (std::all_of(letters.begin(), letters.end(), [&](int p) { return p == letters[0]; }))
    return quoted + "repeats one letter: any run of one byte would match; give a word with "
                    "two different letters";
  return "";
}

// The codes of a hit are base + place: the base its first letter implies
// when every other letter agrees, or no value.
bool matches_at(const std::uint8_t* at, const std::vector<int>& places, std::size_t first_letter,
                int& base) {
  // The first letter fixes the base and the others must confirm it. For "dragon" d has place 3, so
  // a byte 0x23 gives base 0x20, and r (place 17) must then be 0x31. The base may be negative; as
  // int it is compared without wrapping. The caller must ensure that places.size() bytes can be
  // read from `at`.
  base = at[first_letter] - places[first_letter];
  for (std::size_t i = first_letter + 1; i < places.size(); ++i)
    if (places[i] != gap && at[i] != base + places[i]) return false;
  return true;
}

// The decoded bytes of `block` in `image`, or false when it does not decode.
bool decode_listed(const std::uint8_t* image, std::size_t size, const found_block& block,
                   std::vector<std::uint8_t>& out) {
  // Must come first, since the offset is added to the image pointer below.
  if (block.offset >= size) return false;
  const located_block found = locate_block(image, size, block.offset);
  if (!found.valid()) return false;
  decode_located(image + block.offset, found, out);
  return true;
}

// The hits of `find(data, size)` in the decoded bytes of each of `blocks`
// in offset order (a block that does not decode passed over), then in the
// image itself.
template <typename finder>
std::vector<image_hit> search_places(const std::uint8_t* image, std::size_t size,
                                     const std::vector<found_block>& blocks, const finder& find) {
  // Sorting pointers leaves the caller's list as it is and copies no block; they hold as long as
  // `blocks` does.
  std::vector<const found_block*> ordered;
  for (const found_block& block : blocks) ordered.push_back(&block);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const found_block* a, const found_block* b) { return a->offset < b->offset; });
  std::vector<image_hit> hits;
  // One buffer serves the blocks in turn. Hits store offsets and not pointers into it, so reusing
  // it does not disturb them.
  std::vector<std::uint8_t> decoded;
  for (const found_block* block : ordered) {
    if (!decode_listed(image, size, *block, decoded)) continue;
    for (const relative_hit& hit : find(decoded.data(), decoded.size()))
      hits.push_back({hit_place::block, block->offset, hit.offset, hit.base});
  }
  // Raw hits have no block, so their block_offset is 0 and `place` is what tells them from hits in
  // a block at offset 0.
  for (const relative_hit& hit : find(image, size))
    hits.push_back({hit_place::raw, 0, hit.offset, hit.base});
  return hits;
}

}  // namespace

search_word parse_word(std::string_view word) {
  search_word parsed;
  // Needed because parsed.letters starts as capitals, which alone would not tell a default from a
  // choice: in "?abc" the alphabet is still open at the a.
  bool chosen = false;  // parsed.letters is the word's alphabet
  // `at` counts bytes and `index` characters; a kana moves the first by three and the second by
  // one.
  for (std::size_t at = 0, index = 0; at < word.size(); ++index) {
    const std::size_t begin = at;
    char32_t c = 0;
    if (!next_character(word, at, c)) {
      parsed.refusal = "the word is not valid UTF-8 (byte " + std::to_string(begin + 1) + ")";
      return parsed;
    }
    const character_kind kind = classify(c);
    parsed.refusal = character_refusal(word, kind, chosen ? &parsed.letters : nullptr,
                                       character_words(word, begin, at, index));
    if (!parsed.refusal.empty()) return parsed;
    if (kind.has_alphabet && !chosen) parsed.letters = kind.letters, chosen = true;
    parsed.places.push_back(kind.place);
  }
  // Also catches the empty word, which skips the loop and is refused for having 0 letters.
  parsed.refusal = letters_refusal(word, parsed.places);
  return parsed;
}

// The lists are static, so the returned reference stays valid after the call. The katakana list is
// computed from the hiragana one and must be initialized after it.
const std::vector<std::string>& alphabet_letters(alphabet kind) {
  static const std::vector<std::string> capitals = [] {
    std::vector<std::string> v;
    for (char c = 'A'; c <= 'Z'; ++c) v.emplace_back(1, c);
    return v;
  }();
  static const std::vector<std::string> small = [] {
    std::vector<std::string> v;
    for (char c = 'a'; c <= 'z'; ++c) v.emplace_back(1, c);
    return v;
  }();
  static const std::vector<std::string> hiragana(std::begin(plain_hiragana),
                                                 std::end(plain_hiragana));
  static const std::vector<std::string> katakana = [] {
    // Each katakana lies 0x60 after its hiragana: the same lead byte and
    // a last byte 0x20 on, carrying 0x40 into the middle byte.
    std::vector<std::string> v;
    for (const std::string& h : hiragana) {
      const char32_t c = only_code_point(h) + katakana_shift;
      // The three-byte UTF-8 form, which fits as these code points lie between 0x800 and 0xFFFF.
      // For あ, 0x3042 + 0x60 is 0x30A2, written E3 82 A2, which is ア.
      v.push_back({static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                   static_cast<char>(0x80 | (c & 0x3F))});
    }
    return v;
  }();
  switch (kind) {
    case alphabet::capitals: return capitals;
    case alphabet::small: return small;
    case alphabet::hiragana: return hiragana;
    case alphabet::katakana: return katakana;
  }
  return capitals;
}

std::vector<relative_hit> find_relative(const std::uint8_t* data, std::size_t size,
                                        const search_word& word) {
  std::vector<relative_hit> hits;
  const std::vector<int>& places = word.places;
  const auto first = std::find_if(places.begin(), places.end(), [](int p) { return p != gap; });
  // A word of gaps alone has no letter to take a base from, and a word longer than the data has no
  // offset to start at.
  if (!word || first == places.end() || places.size() > size) return hits;
  const std::size_t first_letter = static_cast<std::size_t>(first - places.begin());
  // Advances one byte whether or not the word matched, so overlapping hits are found. The bound
  // keeps the last character of the word inside the data.
  for (std::size_t offset = 0; offset + places.size() <= size; ++offset) {
    int base = 0;
    if (matches_at(data + offset, places, first_letter, base)) hits.push_back({offset, base});
  }
  return hits;
}

std::vector<image_hit> search_image(const std::uint8_t* image, std::size_t size,
                                    const search_word& word,
                                    const std::vector<found_block>& blocks) {
  return search_places(image, size, blocks, [&](const std::uint8_t* data, std::size_t length) {
    return find_relative(data, length, word);
  });
}

std::vector<image_hit> search_image_bytes(const std::uint8_t* image, std::size_t size,
                                          const std::vector<std::uint8_t>& bytes,
                                          const std::vector<found_block>& blocks) {
  return search_places(image, size, blocks, [&](const std::uint8_t* data, std::size_t length) {
    std::vector<relative_hit> hits;
    // std::search finds an empty sequence wherever it starts, so without this every offset would
    // be a hit.
    if (bytes.empty()) return hits;
    // Resumes one byte after the start of a hit, not after its end: AA AA in AA AA AA is found at
    // 0 and 1.
    for (const std::uint8_t* at = data, *end = data + length;
         (at = std::search(at, end, bytes.begin(), bytes.end())) != end; ++at)
      hits.push_back({static_cast<std::size_t>(at - data), 0});
    return hits;
  });
}

std::string starter_table(alphabet kind, int base) {
  const std::vector<std::string>& letters = alphabet_letters(kind);
  std::string table;
  for (std::size_t place = 0; place < letters.size(); ++place) {
    // Letters whose code falls outside a byte are left out and the rest keep their codes. With
    // capitals and base 0xF0, P (place 15) gets FF and Q is dropped; with base -2 the first line
    // is 00=C. The sum is made in long long so that an extreme base cannot overflow.
    const long long code = static_cast<long long>(base) + static_cast<long long>(place);
    if (code < 0 || code > 0xFF) continue;
    // Two digits and the terminating null; the range check above keeps the code to two digits.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(code));
    table += std::string(hex) + "=" + letters[place] + "\n";
  }
  return table;
}

}  // namespace vark::text
