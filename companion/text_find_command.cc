// The text find command: where a word lies in an image, by relative search
// or through a table, and the starter table a relative search suggests
// (text/find.h decides and words it all).
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/files.h"
#include "cli/json.h"
#include "cli/safe_write.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "companion/room_options.h"
#include "scan/scan.h"
#include "text/find.h"
#include "text/table.h"

namespace companion {

namespace text = vark::text;
using cli::outcome;

namespace {

// The largest table file read.
constexpr std::size_t max_table_size = std::size_t{16} << 20;

// `word` as a shell reads it back: in single quotes when it holds more
// than letters, digits and - _ . / (a ? would match file names).
std::string shell_word(const std::string& word) {
  // An empty word starts out as not plain and comes back as '', since without quotes the shell
  // would drop the argument.
  bool plain = !word.empty();
  // Bytes from 0x80 up, the pieces of a UTF-8 character, count as plain before isalnum is asked,
  // so the answer for kana does not depend on the locale. The unsigned type matters: isalnum is
  // undefined for negative values other than EOF.
  for (unsigned char c : word)
    plain = plain && (c >= 0x80 || std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/');
  if (plain) return word;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
  // escaped quote and opens it again: don't becomes 'don'\''t'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Reads and parses --table's file; its warnings go to standard error.
outcome read_table(const cli::argument& arg, text::table_file& file) {
  cli::start_of_file read;
  outcome step = cli::read_start_of(arg.path, max_table_size, read);
  if (!step) return step;
  const std::string name = cli::name_of(arg.path);
  if (!read.complete)
    return outcome::failure(name + " is larger than " + std::to_string(max_table_size) +
                            " bytes, the most a table file may be");
  text::parsed_table parsed =
      text::parse_table({reinterpret_cast<const char*>(read.content.data()), read.content.size()});
  // Warnings are printed before the errors are looked at, so a refused table still shows them.
  for (const std::string& warning : parsed.warnings) warn(name + ": " + warning);
  if (!parsed) {
    std::string problems;
    // All the errors go into one message, each on its own indented line, so the table can be
    // corrected in one pass.
    for (const std::string& error : parsed.errors) problems += "\n  " + error;
    return outcome::failure("cannot read the table " + name + ":" + problems);
  }
  // Reached only by a table without errors; on any failure the caller's `file` is left alone.
  file = std::move(parsed.file);
  return outcome::ok();
}

// Writes the starter table to --write-table's file.
outcome write_starter(const cli::argument& output, const cli::write_rules& rules,
                      const text::starter_choice& starter) {
  return cli::write_file_safely(output.path, rules, [&](const bytes*, bytes& next) {
    next.assign(starter.table.begin(), starter.table.end());
    return outcome::ok();
  });
}

}  // namespace

// Works out the word, the options and the query before it loads the image, so a request that
// cannot be met is refused without a scan. The starter table, if asked for, is written before the
// report is printed.
outcome run_text_find(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  // An argument's text has '?' for each character outside ASCII: a kana word
  // is read as its path's UTF-8.
  const std::string word = cli::raw_name_of(parsed.positionals[1].path);
  // This pointer and the next double as flags: null means the option was not given. Both point
  // into `parsed`, which outlives them.
  const cli::argument* table_arg = parsed.has("table") ? &parsed.values.at("table") : nullptr;
  const cli::argument* output = parsed.has("write-table") ? &parsed.values.at("write-table") : nullptr;
  const cli::write_rules rules = new_output_rules(parsed);
  // Optional, because 0 is a code --base may give and must differ from "not given".
  std::optional<int> base;
  if (parsed.has("base")) {
    if (!output) return outcome::failure("--base chooses the starter table's code: give --write-table too");
    std::uint8_t value = 0;
    const outcome step = parse_byte(parsed.values.at("base"), "--base", value);
    if (!step) return step;
    base = value;
  }

  text::find_names names;
  names.image = cli::name_of(image_arg.path);
  names.command = std::string(program) + " text find " + names.image + " " + shell_word(word);
  names.rehearsal = cli::rehearsing_writes();
  // The default suggestion is the image's name with its extension replaced, so game.sfc gives
  // game.tbl. With --write-table the name the user chose replaces it just below.
  names.table_hint = cli::name_of(std::filesystem::path(image_arg.path).replace_extension(".tbl"));
  if (output) {
    names.write_table = cli::output_name(output->path, rules);
    names.table_hint = cli::name_of(output->path);
  }

  text::find_query query;
  if (table_arg) {
    text::table_file file;
    const outcome step = read_table(*table_arg, file);
    if (!step) return step;
    names.table = cli::name_of(table_arg->path);
    query = text::table_query(word, file, names.table);
  } else {
    query = text::relative_query(word);
  }
  if (!query) return outcome::failure("cannot search: " + query.refusal);
  // A starter table comes out of a relative search, so --write-table cannot go with --table.
  // choose_starter is called on a result that holds nothing but the query, purely to obtain its
  // wording of the refusal; no search has run yet.
  if (output && query.through_table) {
    text::find_result unsearched;
    unsearched.query = query;
    return outcome::failure("cannot write a starter table: " +
                            text::choose_starter(unsearched, base, names).refusal + "; nothing written");
  }
  // Standard output is ruled out first, since then the path does not name a file to compare with
  // the image.
  if (output && !cli::is_standard_output(output->path, rules) && cli::same_file(image_arg.path, output->path))
    return outcome::failure("--write-table names the image; nothing written");

  address_context context;
  outcome step = load_address_context(image_arg, parsed, context);
  bytes image;
  if (step) step = read_image(image_arg, image);
  if (!step) return step;
  // The scan comes before the search because find_in_image takes the blocks it found along with
  // the image's own bytes.
  const vark::scan_result scan = vark::scan_image(image.data(), image.size());
  const text::find_result result = text::find_in_image(image.data(), image.size(), query, scan.blocks);

  text::starter_choice starter;
  if (output) {
    starter = text::choose_starter(result, base, names);
    // Failing here ends the command before any report, so the search results are not printed
    // either.
    if (!starter) return outcome::failure("cannot write a starter table: " + starter.refusal + "; nothing written");
    step = write_starter(*output, rules, starter);
    if (!step) return step;
    // Keeps the report out of the table when both would go to standard output; it has to precede
    // the prints below.
    if (cli::is_standard_output(output->path, rules)) report_to_standard_error();
  }
  // Null tells both report forms that no starter table was made.
  const text::starter_choice* written = output ? &starter : nullptr;
  if (parsed.has("json"))
    print(text::find_report_json(result, context.places(), names, written).text() + "\n");
  else
    print(text::find_report_text(result, context.places(), names, written));
  return report_delivered(output ? names.write_table + " was written" : "the search was done");
}

}  // namespace companion
