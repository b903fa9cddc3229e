/*
 * Finds where a game image holds a word, both in its raw bytes and in decoded blocks, and reports
 * the hits as text or JSON. A query comes from relative_query (letter distances alone) or
 * table_query (exact bytes); a word that cannot be searched leaves a refusal string in it.
 * find_in_image runs the search, gathers hits into groups by the code they give the alphabet's
 * first letter and sorts the groups likeliest first. choose_starter, the hints and both reports
 * read that order instead of ranking again, so they need a result that find_in_image has sorted.
 */
#include "text/find.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>
#include <utility>

#include "format/words.h"
#include "snes/notation.h"
#include "text/codec.h"
#include "quote/quote.h"

namespace vark::text {

namespace {

// Checked by table_query alone; for a relative search, parse_word decides which words are refused.
constexpr std::size_t min_encoded_size = 2;
constexpr std::size_t shown_groups = 10;
constexpr std::size_t shown_lines = 10;   // a group's lines: a block's, or a raw hit's
constexpr std::size_t shown_offsets = 8;  // a block's hits on its line
constexpr std::size_t named_codes = 6;    // codes named in one message

std::string hex(std::uint64_t value) { return snes::format_offset(value); }

// "$80"; "-$17" and "$12C" for codes outside a byte.
std::string code_text(int base) {
  if (base >= 0 && base <= 0xFF) return hex_byte(static_cast<std::uint8_t>(base));
  char text[24];
  // The sign is printed apart and the magnitude converted, as %X on a negative value would show
  // its two's complement. Such codes arise because a base is worked back to the first letter: 'x'
  // found as byte 0 puts 'a' 23 lower, at -$17.
  std::snprintf(text, sizeof text, "%s$%X", base < 0 ? "-" : "", static_cast<unsigned>(base < 0 ? -base : base));
  return text;
}

const std::string& first_letter(const find_query& query) {
  return alphabet_letters(query.relative.letters).front();
}

// "a=$80", or "a=-$17 (outside $00-$FF)".
std::string base_words(const find_query& query, int base) {
  return first_letter(query) + "=" + code_text(base) +
         (base >= 0 && base <= 0xFF ? "" : " (outside $00-$FF)");
}

// Whether every letter of the alphabet has a code in $00-$FF.
bool alphabet_fits(const find_query& query, int base) {
  // The last letter's code is base + count - 1. With 26 letters, base 0xE6 still fits (230 + 25 =
  // 255) and 0xE7 does not. The size is made signed so that the sum stays signed.
  return base >= 0 &&
         base + static_cast<long long>(alphabet_letters(query.relative.letters).size()) - 1 <= 0xFF;
}

// How likely a group is: greater is likelier.
std::tuple<std::size_t, std::size_t, bool> strength(const find_query& query, const hit_group& group) {
  // Tuples compare from the left, so places outweigh hits: 2 hits in 2 places beat 9 hits in 1.
  // The alphabet's fit only settles a tie of both counts, and is false for a table search, where
  // base is no real code.
  return {group.places, group.hits.size(), !query.through_table && alphabet_fits(query, group.base)};
}

// Several hits in one block count as one place, so a word repeated in a single block does not
// outrank one spread over several. Raw hits are keyed by the block_offset they carry, not by their
// own offset.
std::size_t count_places(const std::vector<image_hit>& hits) {
  std::set<std::pair<hit_place, std::uint64_t>> places;
  for (const image_hit& hit : hits) places.insert({hit.place, hit.block_offset});
  return places.size();
}

// The groups at the head of `result` that are as likely as the first.
std::size_t tied_count(const find_result& result) {
  // Counts from the front and stops at the first weaker group, which is right only because the
  // groups are already sorted by strength. No groups give 0.
  std::size_t tied = result.groups.empty() ? 0 : 1;
  while (tied < result.groups.size() &&
         strength(result.query, result.groups[tied]) == strength(result.query, result.groups[0]))
    ++tied;
  return tied;
}

// "a, b and c"; past `most` items, "a, b, c and 4 more".
std::string listing(const std::vector<std::string>& items, std::size_t most) {
  const std::size_t named = std::min(items.size(), most);
  std::string list;
  // " and " goes before the last item only when nothing is cut off; otherwise the tail after the
  // loop supplies it. Items a, b, c with most = 2 give "a, b", then " and 1 more".
  for (std::size_t i = 0; i < named; ++i)
    list += (i == 0 ? "" : i + 1 == named && named == items.size() ? " and " : ", ") + items[i];
  if (named < items.size()) list += " and " + std::to_string(items.size() - named) + " more";
  return list;
}

// "$80, $40 and $22": the codes of the first `count` groups.
std::string codes_list(const find_result& result, std::size_t count) {
  std::vector<std::string> codes;
  // `count` must not exceed the number of groups. It may exceed named_codes, as listing then
  // shortens the text.
  for (std::size_t i = 0; i < count; ++i) codes.push_back(code_text(result.groups[i].base));
  return listing(codes, named_codes);
}

// The first of the `tied` likeliest groups whose code --base can name (in
// $00-$FF), or null.
const hit_group* nameable(const find_result& result, std::size_t tied) {
  // Looks no further than the tied groups, so a weaker group is never suggested just because its
  // code fits a byte. The pointer leads into `result` and lasts no longer than its groups.
  for (std::size_t i = 0; i < tied; ++i)
    if (result.groups[i].base >= 0 && result.groups[i].base <= 0xFF) return &result.groups[i];
  return nullptr;
}

// "3 hits in 2 places".
std::string group_size_words(const hit_group& group) {
  return plural(group.hits.size(), "hit") + " in " + plural(group.places, "place");
}

// What was searched for: "'dragon' by relative search" or "'dragon'
// through my.tbl (80 91 8E)".
std::string search_words(const find_result& result, const find_names& names) {
  const find_query& query = result.query;
  std::string words = vark::quoted(query.word);
  if (!query.through_table) return words + " by relative search";
  std::string encoded;
  for (std::uint8_t b : query.bytes) {
    char text[4];
    // The four chars are exactly a space, two hex digits and the terminating zero.
    std::snprintf(text, sizeof text, "%s%02X", encoded.empty() ? "" : " ", b);
    encoded += text;
  }
  return words + " through " + names.table + " (" + encoded + ")";
}

// "decoded offsets 0x4, 0x4B and 0x82" of hits[begin, end), all in one block.
std::string offsets_words(const std::vector<image_hit>& hits, std::size_t begin, std::size_t end) {
  std::vector<std::string> offsets;
  for (std::size_t i = begin; i < end; ++i) offsets.push_back(hex(hits[i].offset));
  return (offsets.size() == 1 ? "decoded offset " : "decoded offsets ") + listing(offsets, shown_offsets);
}

// A line a block (its hits' offsets) and a line a raw hit, at most
// shown_lines, then how many hits are left.
std::string group_text(const find_result& result, const hit_group& group,
                       const edit::image_places& places) {
  std::string text;
  if (!result.query.through_table)
    text += base_words(result.query, group.base) + ": " + group_size_words(group) + "\n";
  const std::vector<image_hit>& hits = group.hits;
  std::size_t at = 0;
  // The limit counts lines, not hits: a block with 50 hits takes one line of the ten, while each
  // raw hit takes its own. `at` moves past every hit a line covers, so what remains after the loop
  // is a number of hits.
  for (std::size_t lines = 0; at < hits.size() && lines < shown_lines; ++lines) {
    if (hits[at].place == hit_place::raw) {
      text += "  raw " + places.describe(hits[at++].offset) + "\n";
      continue;
    }
    std::size_t end = at;
    // Merges neighbouring hits only, so the hits of one block must stand together in the group;
    // find_in_image keeps the search's order for this.
    while (end < hits.size() && hits[end].place == hit_place::block &&
           hits[end].block_offset == hits[at].block_offset)
      ++end;
    text += "  block " + places.describe(hits[at].block_offset) + ", " + offsets_words(hits, at, end) + "\n";
    at = end;
  }
  if (at < hits.size())
    text += "  ... and " + plural(hits.size() - at, "more hit") + " (--json lists every hit)\n";
  return text;
}

// The first letter the starter table names, and its code: "a=$80".
std::string first_entry_words(const find_query& query, int base) {
  // With a negative base the letters before index -base have no byte code, so the first named is
  // the one whose code is 0: base -23 gives index 23, "x=$00" in the small alphabet. Otherwise it
  // is the first letter itself. -base must stay below the alphabet's length, as the index is not
  // checked.
  const int place = std::max(0, -base);
  return alphabet_letters(query.relative.letters)[static_cast<std::size_t>(place)] + "=" +
         code_text(base + place);
}

// The line that ends a relative search's report without --write-table.
std::string starter_hint(const find_result& result, const find_names& names) {
  // Needs at least one group, as the first is read without a test; find_report_text calls this
  // only then.
  const std::size_t tied = tied_count(result);
  const hit_group& first = result.groups.front();
  const std::string command = names.command + " --write-table " + names.table_hint;
  // The command needs no --base here, because choose_starter takes the front group by itself when
  // nothing ties with it.
  if (tied == 1)
    return "likeliest: " + base_words(result.query, first.base) + " (" + group_size_words(first) +
           "); " + command + " writes its starter table\n";
  // One group's size can speak for "each", since tied groups have equal counts of places and hits.
  std::string words = "no code is likeliest: " + first_letter(result.query) + "=" +
                      codes_list(result, tied) + " have " + group_size_words(first) + " each";
  const hit_group* chosen = nameable(result, tied);
  if (!chosen) return words + "\n";
  // The "$" is dropped from the code, as a shell would expand it in a pasted command: "$80"
  // becomes "80". nameable ensures there is no minus sign before it.
  return words + "; " + command + " --base " + code_text(chosen->base).substr(1) +
         " writes the starter table for " + base_words(result.query, chosen->base) + "\n";
}

std::string starter_words(const find_result& result, const find_names& names,
                          const starter_choice& starter) {
  // The first entry comes from starter.base and not from the front group, because --base may have
  // picked another group.
  return (names.rehearsal ? "would write " : "wrote ") + names.write_table + ": a starter table of " +
         plural(starter.letters, "letter") + " from " + first_entry_words(result.query, starter.base) +
         (starter.among_several ? " (the likeliest of " + plural(result.groups.size(), "code") +
                                      " found; --base chooses another)"
                                : "") +
         (names.rehearsal ? " (--dry-run: nothing written)" : "") + "\n";
}

std::string alphabet_json_name(alphabet kind) {
  switch (kind) {
    case alphabet::capitals: return "capitals";
    case alphabet::small: return "small";
    case alphabet::hiragana: return "hiragana";
    case alphabet::katakana: return "katakana";
  }
  // Reached only by a value that is none of the enumerators; without a default case, compilers can
  // warn when a new alphabet is not handled.
  return "";
}

std::string snes_json(std::uint64_t offset, const edit::image_places& places) {
  const std::string text = places.snes_text(offset);
  // An empty text means the offset has no SNES address, and JSON shows that as null rather than as
  // an empty string.
  return text.empty() ? "null" : cli::json_string(text);
}

std::string hit_json(const image_hit& hit, const edit::image_places& places) {
  const bool raw = hit.place == hit_place::raw;
  // A block hit's offset counts within the decoded bytes, so it has no SNES address of its own;
  // the block's address is given instead. A raw hit is the reverse: its offset lies in the image
  // and its block fields are null.
  return cli::json_object()
      .add("place", raw ? "raw" : "block")
      .add_offset("block_offset", raw ? std::nullopt : std::optional<std::uint64_t>(hit.block_offset))
      .add_raw("block_snes_address", raw ? "null" : snes_json(hit.block_offset, places))
      .add_offset("offset", hit.offset)
      .add_raw("snes_address", raw ? snes_json(hit.offset, places) : "null")
      .text();
}

std::string group_json(const find_result& result, const hit_group& group,
                       const edit::image_places& places) {
  // In a table search the group's base is a placeholder 0, so it is written as null and not as a
  // found code.
  const bool relative = !result.query.through_table;
  std::vector<std::string> hits;
  for (const image_hit& hit : group.hits) hits.push_back(hit_json(hit, places));
  return cli::json_object()
      .add_raw("base", relative ? std::to_string(group.base) : "null")
      .add_raw("base_text", relative ? cli::json_string(code_text(group.base)) : "null")
      .add("places", std::uint64_t{group.places})
      .add_raw("hits", cli::json_array(hits))
      .text();
}

}  // namespace

find_query relative_query(std::string_view word) {
  find_query query;
  query.word = std::string(word);
  query.relative = parse_word(word);
  query.refusal = query.relative.refusal;
  return query;
}

find_query table_query(std::string_view word, const table_file& file, const std::string& table_name) {
  find_query query;
  query.word = std::string(word);
  query.through_table = true;
  // Within this function `quoted` names the string, so the helper must be called with its
  // namespace.
  const std::string quoted = "word " + vark::quoted(query.word);
  const std::size_t bad = invalid_utf8_at(word);
  if (word.empty()) {
    query.refusal = "the word is empty";
  } else if (bad != word.size()) {
    query.refusal = "the word is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")";
  } else if (const encoded out = encode(file, word); !out) {
    // "line 1, column 4: 'é' (U+00E9) is in no entry of the table"
    const std::size_t words = out.refusal.find(": ");
    query.refusal = quoted + " through " + table_name + ", " +
                    (out.line == 1 ? "character " + std::to_string(out.column)
                                   : out.refusal.substr(0, words)) +
                    out.refusal.substr(words);
  } else if (out.bytes.size() < min_encoded_size) {
    // A word can encode to no bytes at all, such as a lone <|> mark; the test for empty keeps
    // bytes[0] from being read then.
    query.refusal = quoted + " through " + table_name + " is " + plural(out.bytes.size(), "byte") +
                    (out.bytes.empty() ? "" : " (" + hex_byte(out.bytes[0]) + ")") +
                    ": a search needs at least " + std::to_string(min_encoded_size) +
                    ", as fewer are found almost anywhere";
  } else {
    // These are the shortest encoding from the default table, so the same text stored with other
    // entries, say letter by letter where a DTE pair exists, is not matched.
    query.bytes = out.bytes;
  }
  return query;
}

find_result find_in_image(const std::uint8_t* image, std::size_t size, const find_query& query,
                          const std::vector<found_block>& blocks) {
  find_result result;
  result.query = query;
  result.blocks_searched = blocks.size();
  // The query and the block count are already set, so a report can still be made from the result,
  // with no groups.
  if (!query) return result;
  const std::vector<image_hit> hits = query.through_table
                                          ? search_image_bytes(image, size, query.bytes, blocks)
                                          : search_image(image, size, query.relative, blocks);
  result.hit_count = hits.size();
  for (const image_hit& hit : hits) {
    // One shared base puts all hits of a table search into a single group, so the ranking and the
    // reports need no separate path for it.
    const int base = query.through_table ? 0 : hit.base;
    auto group = std::find_if(result.groups.begin(), result.groups.end(),
                              [&](const hit_group& g) { return g.base == base; });
    // insert may move the groups to new storage, so the iterator it returns replaces the old one
    // before a hit is added.
    if (group == result.groups.end()) group = result.groups.insert(result.groups.end(), hit_group{base, {}, 0});
    group->hits.push_back(hit);
  }
  // Must come before the sort, since strength reads `places` first and it is still 0 in every
  // group until here.
  for (hit_group& group : result.groups) group.places = count_places(group.hits);
  // Being stable, the sort leaves equally strong groups in the order their first hits were found,
  // so the same search lists ties the same way each time.
  std::stable_sort(result.groups.begin(), result.groups.end(),
                   [&](const hit_group& a, const hit_group& b) {
                     return strength(query, a) > strength(query, b);
                   });
  return result;
}

starter_choice choose_starter(const find_result& result, std::optional<int> chosen,
                              const find_names& names) {
  starter_choice choice;
  const find_query& query = result.query;
  // Tested first because the later steps use the alphabet and base of a relative search, which a
  // table query does not fill in.
  if (query.through_table) {
    choice.refusal = "a starter table comes from a relative search, and with --table the codes "
                     "are known; search without --table";
    return choice;
  }
  if (result.groups.empty()) {
    choice.refusal = "no place in " + names.image + " holds " + search_words(result, names);
    return choice;
  }
  const hit_group* group = &result.groups.front();
  // A given code may name any group found, even a weak one, and skips the test for ties; a code
  // that no hit supports is refused, with the found ones listed.
  if (chosen) {
    const auto found = std::find_if(result.groups.begin(), result.groups.end(),
                                    [&](const hit_group& g) { return g.base == *chosen; });
    if (found == result.groups.end()) {
      choice.refusal = "no hit gives '" + first_letter(query) + "' the code " + code_text(*chosen) +
                       " (--base); the hits give it " + codes_list(result, result.groups.size());
      return choice;
    }
    group = &*found;
  } else if (const std::size_t tied = tied_count(result); tied > 1) {
    choice.refusal = "no code of '" + first_letter(query) + "' is likeliest: " +
                     codes_list(result, tied) + " have " + group_size_words(*group) + " each";
    // The tie is refused even if every tied code lies outside a byte; the message then ends
    // without a suggested command.
    if (const hit_group* nameable_group = nameable(result, tied))
      choice.refusal += "; choose one with --base: " + names.command + " --write-table " +
                        names.table_hint + " --base " + code_text(nameable_group->base).substr(1);
    return choice;
  }
  choice.base = group->base;
  choice.table = starter_table(query.relative.letters, group->base);
  // Takes each line of the starter table as one letter, so the count holds only while
  // starter_table writes one newline per letter and no other lines.
  choice.letters = static_cast<std::size_t>(std::count(choice.table.begin(), choice.table.end(), '\n'));
  // Without --base, reaching this point means that one group beats the rest, which lets
  // starter_words call it the likeliest.
  choice.among_several = result.groups.size() > 1 && !chosen;
  return choice;
}

// A null `starter` means that no table was asked for. Otherwise it must be an accepted choice,
// because its refusal is not looked at here and the text would still say that a table was written.
std::string find_report_text(const find_result& result, const edit::image_places& places,
                             const find_names& names, const starter_choice* starter) {
  const find_query& query = result.query;
  std::string text;
  if (result.groups.empty()) {
    text += "no place in " + names.image + " holds " + search_words(result, names) + "\n";
  } else {
    text += search_words(result, names) + " in " + names.image + ": " + plural(result.hit_count, "hit");
    if (!query.through_table)
      text += ", " + plural(result.groups.size(), "code") + " of '" + first_letter(query) + "'";
    text += "\n";
    const std::size_t shown = std::min(result.groups.size(), shown_groups);
    for (std::size_t i = 0; i < shown; ++i) text += group_text(result, result.groups[i], places);
    if (shown < result.groups.size()) {
      // Only hits of groups left out entirely are summed here; group_text reports those cut from a
      // shown group. With 12 groups, this covers the last 2.
      std::size_t more_hits = 0;
      for (std::size_t i = shown; i < result.groups.size(); ++i) more_hits += result.groups[i].hits.size();
      text += "... and " + plural(result.groups.size() - shown, "more code") + " with " +
              plural(more_hits, "hit") + " (--json lists every hit)\n";
    }
  }
  text += "searched the decoded bytes of " + plural(result.blocks_searched, "block") +
          " (those scan lists) and the raw image\n";
  if (starter) text += starter_words(result, names, *starter);
  else if (!query.through_table && !result.groups.empty()) text += starter_hint(result, names);
  return text;
}

cli::json_object find_report_json(const find_result& result, const edit::image_places& places,
                                  const find_names& names, const starter_choice* starter) {
  const find_query& query = result.query;
  const bool relative = !query.through_table;
  std::vector<std::string> groups, encoded;
  // Nothing is cut here, unlike in the text report, whose "--json lists every hit" depends on it.
  for (const hit_group& group : result.groups) groups.push_back(group_json(result, group, places));
  // JSON has no hex numbers, so the bytes are written in decimal: $80 becomes 128.
  for (std::uint8_t b : query.bytes) encoded.push_back(std::to_string(b));
  cli::json_object json;
  json.add("command", "text find")
      .add("image", names.image)
      .add("word", query.word)
      .add("search", relative ? "relative" : "table")
      .add_raw("alphabet", relative ? cli::json_string(alphabet_json_name(query.relative.letters)) : "null")
      .add_raw("first_letter", relative ? cli::json_string(first_letter(query)) : "null")
      .add_raw("table", relative ? "null" : cli::json_string(names.table))
      .add_raw("encoded", relative ? "null" : cli::json_array(encoded))
      .add("blocks_searched", std::uint64_t{result.blocks_searched})
      .add("hit_count", std::uint64_t{result.hit_count})
      .add_raw("groups", cli::json_array(groups));
  // The key is present in either case, as null without a starter, so a reader need not test
  // whether it exists.
  if (!starter) return json.add_raw("starter_table", "null");
  return json.add_raw("starter_table", cli::json_object()
                                           .add("file", names.write_table)
                                           .add_raw("base", std::to_string(starter->base))
                                           .add("base_text", code_text(starter->base))
                                           .add("letters", std::uint64_t{starter->letters})
                                           .add("dry_run", names.rehearsal)
                                           .text());
}

}  // namespace vark::text
