// Finding a word in an image: by relative search (its letters' codes
// unknown) or through a table, in the decoded bytes of the blocks scan lists
// and in the raw image; the hits grouped by the code they give the
// alphabet's first letter, the likeliest first; the starter table a
// relative search suggests; and the report of it all, for a person and as
// JSON.
//
// Likeliest: a code found in more places (each block, and the raw image,
// is one place), then found more often, then one that leaves the whole
// alphabet inside $00-$FF.  Chance hits of a short word scatter over many
// codes; the word itself keeps one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json.h"
#include "edit/edit.h"
#include "scan/scan.h"
#include "text/relative_search.h"
#include "text/table.h"

namespace vark::text {

// What a search looks for, or why it cannot.
struct find_query {
  std::string word;                 // as given
  bool through_table = false;       // searching the word's encoding
  search_word relative;             // without a table: the parsed word
  std::vector<std::uint8_t> bytes;  // with a table: the word encoded
  std::string refusal;              // words that follow "cannot search: "

  explicit operator bool() const { return refusal.empty(); }
};

// A relative search for the UTF-8 `word`.
find_query relative_query(std::string_view word);

// A search for `word` encoded through `file` (parsed, accepted), named
// `table_name` in a refusal.  Refuses a word the table cannot encode, with
// the character, and an encoding shorter than 2 bytes.
find_query table_query(std::string_view word, const table_file& file, const std::string& table_name);

// Hits that agree: those of a relative search that give the alphabet's
// first letter one code, or every hit of a search through a table.
struct hit_group {
  int base = 0;                 // relative search: the code of A, a, あ or ア
  std::vector<image_hit> hits;  // in search_image's order
  std::size_t places = 0;       // the blocks, and the raw image, holding them
};

struct find_result {
  find_query query;
  std::size_t blocks_searched = 0;
  std::size_t hit_count = 0;
  std::vector<hit_group> groups;  // the likeliest first
};

// Searches image[0, size) and the decoded bytes of `blocks` (as scan_image
// lists them) for `query` (not refused).  Reads only image[0, size).
find_result find_in_image(const std::uint8_t* image, std::size_t size, const find_query& query,
                          const std::vector<found_block>& blocks);

// How the user named things, for the report and its hints.
struct find_names {
  std::string image;        // the image's file name
  std::string table;        // --table's file name, or ""
  std::string command;      // "varkestrolium_c text find my.smc dragon": the search as typed
  std::string write_table;  // --write-table's file name ("standard output" for -), or ""
  std::string table_hint;   // a file name to suggest for --write-table ("my.tbl")
  bool rehearsal = false;   // --dry-run: the table is not written
};

// The starter table to write for a relative search's hits.
struct starter_choice {
  std::string refusal;  // words that follow "cannot write a starter table: "
  int base = 0;
  std::string table;          // the file's content
  std::size_t letters = 0;    // its entries
  bool among_several = false; // other codes were found too

  explicit operator bool() const { return refusal.empty(); }
};

// The starter table for the code `chosen` (--base), which some hit must
// give, or else for the likeliest group's code.  Refuses a search through
// a table, a search without hits, and hits whose likeliest codes tie,
// naming them and the command that chooses one.
starter_choice choose_starter(const find_result& result, std::optional<int> chosen,
                              const find_names& names);

// The report: the hits group by group, a line a block (its first 8
// offsets) and a line a raw hit (at most 10 groups of 10 lines; the JSON
// has every hit), where they lie as `places` names the image's bytes, the
// blocks searched, and either the starter table written (`starter`, when
// --write-table was given) or the command that writes one.
std::string find_report_text(const find_result& result, const edit::image_places& places,
                             const find_names& names, const starter_choice* starter);

cli::json_object find_report_json(const find_result& result, const edit::image_places& places,
                                  const find_names& names, const starter_choice* starter);

}  // namespace vark::text
