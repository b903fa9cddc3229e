// The symbols command, and the symbol files that scan --symbols writes: a
// label per block that scan lists, named and written by symbols/.
#include "companion/symbols.h"

#include "cli/files.h"
#include "cli/json.h"
#include "cli/safe_write.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "symbols/symbols.h"

namespace companion {

using cli::outcome;
namespace symbols = vark::symbols;

namespace {

// The pointer aims into `parsed` and must not outlive it. Null stands for an option that was not
// given, which is how choose_format tells it from an option with text.
const std::string* format_option(const cli::parsed_options& parsed) {
  return parsed.has("symbols-format") ? &parsed.values.at("symbols-format").text : nullptr;
}

// The symbol file's text for `blocks`, in the format `file_name` or
// --symbols-format chooses, with what it holds in `written`.
outcome symbol_text(const cli::parsed_options& parsed, const cli::argument& image, const address_context& context,
                    const std::vector<vark::found_block>& blocks, const std::string& file_name, std::string& text,
                    symbols_written& written) {
  // This is the same choice check_symbols_output makes, repeated here because the chosen format is
  // needed to write the text and to fill `written`.
  const symbols::format_choice chosen = symbols::choose_format(file_name, format_option(parsed));
  if (!chosen) return outcome::failure(chosen.refusal + "; nothing written");
  // Labels need the image's layout and where its map came from, so `context` must have been loaded
  // before this call. Blocks that get no label come back as notes in left_out and do not fail the
  // call.
  const symbols::block_labels labelled =
      symbols::label_blocks(symbols::places_of(blocks), context.layout(), context.map_source);
  if (!labelled)
    return outcome::failure(labelled.refusal + "; nothing written");
  const symbols::symbol_text made = symbols::write_symbols(
      labelled.labels, chosen.format, symbols::block_heading(cli::name_of(image.path), context.map.value()));
  // The labels come from label_blocks and not from the user, so a refusal here is worded as an
  // internal error.
  if (!made) return outcome::failure("internal error: " + made.refusal + "; nothing written");
  text = made.text;
  // `written` is filled only once the text is made, so a failed call leaves it as it was. Its
  // `output` is not set here: write_block_symbols sets it after the write.
  written.format = symbols::format_title(chosen.format);
  written.format_word = symbols::format_word(chosen.format);
  written.labels = labelled.labels.size();
  written.left_out = labelled.left_out;
  return outcome::ok();
}

// Gives a count line, then each note on its own line behind two spaces. The result is either empty
// or ends in a newline, which run_symbols relies on when it cuts the last character off.
std::string left_out_lines(const symbols_written& written) {
  if (written.left_out.empty()) return "";
  std::string lines = plural(written.left_out.size(), "block") + " without a label:\n";
  for (const std::string& note : written.left_out) lines += "  " + note + "\n";
  return lines;
}

}  // namespace

// Needs neither the blocks nor the image's content, so run_symbols can call it before the scan and
// refuse a bad name or format early.
outcome check_symbols_output(const cli::parsed_options& parsed, const cli::argument& image,
                             const cli::argument& output) {
  // A text of "-" stands for standard output and not for a path, so it is not compared with the
  // image.
  if (output.text != "-" && cli::same_file(image.path, output.path))
    return outcome::failure("the symbol file " + output.text + " is the image; nothing written");
  const symbols::format_choice chosen = symbols::choose_format(output.text, format_option(parsed));
  return chosen ? outcome::ok() : outcome::failure(chosen.refusal + "; nothing written");
}

// Checks the output again for callers that have not, then builds the whole text before the file is
// touched, so that a refusal over labels or format leaves an existing file alone.
outcome write_block_symbols(const cli::parsed_options& parsed, const cli::argument& image,
                            const address_context& context, const std::vector<vark::found_block>& blocks,
                            const cli::argument& output, symbols_written& written) {
  outcome step = check_symbols_output(parsed, image, output);
  if (!step) return step;
  const cli::write_rules rules = new_output_rules(parsed);
  std::string text;
  // Standard output is passed on as "-", so the format is chosen just as when run_symbols prints
  // without --output.
  step = symbol_text(parsed, image, context, blocks, cli::is_standard_output(output.path, rules) ? "-" : output.text,
                     text, written);
  if (!step) return step;
  // The callback ignores the old bytes and replaces the whole content. It refers to `text`, which
  // lives until the write has returned.
  step = cli::write_file_safely(output.path, rules, [&](const bytes*, bytes& next) {
    next.assign(text.begin(), text.end());
    return outcome::ok();
  });
  if (!step) return step;
  written.output = cli::output_name(output.path, rules);
  return outcome::ok();
}

std::string symbols_report(const symbols_written& written) {
  return done_or_would("wrote ", "would write ") + plural(written.labels, "label") + " (" + written.format +
         ") to " + written.output + done_or_would("", " (--dry-run: nothing written)") + "\n" +
         left_out_lines(written);
}

std::string symbols_json(const symbols_written& written) {
  std::vector<std::string> notes;
  // Each note is quoted and escaped first, because add_raw puts the array into the object as it
  // stands.
  for (const std::string& note : written.left_out) notes.push_back(cli::json_string(note));
  return cli::json_object()
      .add("output", written.output)
      .add("format", written.format_word)
      .add("labels", std::uint64_t{written.labels})
      .add_raw("left_out", cli::json_array(notes))
      .add("dry_run", cli::rehearsing_writes())
      .text();
}

outcome run_symbols(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  address_context context;
  outcome step = load_address_context(image_arg, parsed, context);
  // This local outlives `output_arg`, which refers either to it or to the option's value in
  // `parsed`.
  const cli::argument dash{"-", "-"};
  const cli::argument& output_arg = parsed.has("output") ? parsed.values.at("output") : dash;
  // Runs ahead of the scan, so a wrong output is refused before that work is done.
  if (step) step = check_symbols_output(parsed, image_arg, output_arg);
  if (!step) return step;
  vark::scan_options options;
  vark::scan_result result;
  step = scan_for_blocks(parsed, image_arg, context, options, result);
  if (!step) return step;
  symbols_written written;
  // Without --output the symbols alone are printed and no report follows. Notes on left-out blocks
  // go out as a warning, which keeps them out of the symbol text.
  if (!parsed.has("output")) {
    std::string text;
    step = symbol_text(parsed, image_arg, context, result.blocks, "-", text, written);
    if (!step) return step;
    print(text);
    // Drops the final newline of the lines. The list is not empty here, so there is a character to
    // drop.
    if (!written.left_out.empty()) warn(left_out_lines(written).substr(0, left_out_lines(written).size() - 1));
    return report_delivered("the symbols were printed");
  }
  step = write_block_symbols(parsed, image_arg, context, result.blocks, output_arg, written);
  if (!step) return step;
  if (written.output == "standard output") report_to_standard_error();
  print(symbols_report(written));
  return report_delivered(written.output + " was written");
}

}  // namespace companion
