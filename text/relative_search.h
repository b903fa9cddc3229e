// Relative search: finding a word in bytes whose letter codes are unknown,
// by the differences between its letters' codes, which a table keeps from
// the alphabet's order whatever code it gives the first letter.
//
// The alphabets, each with one byte a letter:
//   capitals   A-Z
//   small      a-z
//   hiragana   the 46 plain kana in gojūon order: あいうえお かきくけこ
//              さしすせそ たちつてと なにぬねの はひふへほ まみむめも やゆよ
//              らりるれろ わをん
//   katakana   the same 46 in katakana: アイウエオ ... ワヲン
// A word is letters of one alphabet.  Some characters are gaps that match
// any one byte, since tables place them in no order a search can infer:
// `?`, the long-vowel mark ー, and, in a kana word, the other kana of its
// script (voiced and half-voiced kana such as が ぱ, small kana such as っ
// ゃ, and ゐ ゑ ゔ).  Refused: digits, spaces and every other character
// (write ? for them), capitals with small letters, hiragana with katakana,
// fewer than 3 letters, and a word of one repeated letter.
//
// Codes are compared as integers, without wrapping past 0xFF: a hit's
// letters have exactly the alphabet's differences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan.h"

namespace vark::text {

enum class alphabet { capitals, small, hiragana, katakana };

// A word's characters, each a letter's place in the alphabet or a gap.
constexpr int gap = -1;

// A word ready to search, or why it cannot be searched.
struct search_word {
  std::string refusal;      // empty when the word can be searched
  alphabet letters = alphabet::capitals;
  std::vector<int> places;  // per character: 0 for A/a/あ/ア ..., or gap

  explicit operator bool() const { return refusal.empty(); }
};

// Reads the UTF-8 `word` into its alphabet and places.  A refusal says what
// was refused and why, in words that follow "cannot search: ".
search_word parse_word(std::string_view word);

// The letters of `kind` in order, as UTF-8: "A" ... "Z", "あ" ... "ん".
const std::vector<std::string>& alphabet_letters(alphabet kind);

// One place where a word's letters have the alphabet's differences.
struct relative_hit {
  std::size_t offset;  // of the word's first character (a gap included)
  // The code the alphabet's first letter (A, a, あ or ア) would have: may lie
  // outside 0-255 when the word's letters do not reach it.
  int base;
};

// Every offset of data[0, size) where `word` (parsed, not refused) is found,
// in offset order; overlapping hits are all listed.  Reads only data[0, size).
std::vector<relative_hit> find_relative(const std::uint8_t* data, std::size_t size,
                                        const search_word& word);

// Where a hit in an image lies.
enum class hit_place {
  block,  // in the decoded bytes of a listed block
  raw,    // in the image's bytes as they are
};

struct image_hit {
  hit_place place;
  std::uint64_t block_offset;  // block: the block's header in the image; raw: 0
  std::uint64_t offset;        // block: within the decoded bytes; raw: in the image
  int base;                    // as relative_hit's
};

// Finds `word` (parsed, not refused) in the decoded bytes of each of
// `blocks` (as scan_image lists them) and in image[0, size) itself.  Hits
// come in blocks' offset order, each block's by offset, then the raw hits
// by offset.  A listed block that does not decode in this image is passed
// over.  Reads only image[0, size).
std::vector<image_hit> search_image(const std::uint8_t* image, std::size_t size,
                                    const search_word& word,
                                    const std::vector<found_block>& blocks);

// Every place where exactly `bytes` lie, in the same places and order as
// search_image; each hit's base is 0.  Empty `bytes` are found nowhere.
std::vector<image_hit> search_image_bytes(const std::uint8_t* image, std::size_t size,
                                          const std::vector<std::uint8_t>& bytes,
                                          const std::vector<found_block>& blocks);

// A starter table for a hit: a line "XX=L" (two capital hex digits, the
// letter in UTF-8, "\n") for every letter of `kind`, in the alphabet's
// order, whose code base + place lies in 0x00-0xFF.
std::string starter_table(alphabet kind, int base);

}  // namespace vark::text
