// text dump and text insert: a block's script through a table file, out to
// a UTF-8 file and back in through the edit engine.
#include <string>

#include "cli/files.h"
#include "cli/json.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "companion/insertion.h"
#include "text/script.h"

namespace companion {

using cli::outcome;
namespace text = vark::text;

namespace {

// Table files and scripts are read whole, up to this size.
constexpr std::size_t max_text_file = 16u << 20;

// The word in `what` ("table" or "script") only serves the refusal. `content` is assigned after
// both checks have passed, so a failure leaves the caller's string as it was.
outcome read_text_file(const cli::argument& arg, const char* what, std::string& content) {
  cli::start_of_file read;
  outcome step = cli::read_start_of(arg.path, max_text_file, read);
  if (!step) return step;
  // A file over the limit is refused outright, never cut: a shortened table or script could still
  // parse and would then silently lack its last entries.
  if (!read.complete)
    return outcome::failure("the " + std::string(what) + " " + cli::name_of(arg.path) + " holds more than " +
                            plural(max_text_file, "byte") + "; is it the right file?");
  content.assign(read.content.begin(), read.content.end());
  return outcome::ok();
}

// Reads --table, printing its warnings; refuses a missing option or a table
// with errors, listing them.
outcome read_table(const cli::parsed_options& parsed, const char* command, text::table_file& table,
                   std::string& name) {
  // This test has to come before the lookup below, which expects the option to be there.
  if (!parsed.has("table"))
    return outcome::failure(std::string(command) + " needs the table file: --table T.tbl");
  const cli::argument& arg = parsed.values.at("table");
  std::string content;
  outcome step = read_text_file(arg, "table", content);
  if (!step) return step;
  // The name is set before parsing. It ends up in the dumped script's notes, and text insert
  // compares it with the name noted there, so both commands have to form it in this same way.
  name = cli::name_of(arg.path);
  return parse_table_file(name, content, table);
}

// --pointers as given, if it is.
outcome read_layout(const cli::parsed_options& parsed, std::optional<text::pointer_layout>& layout) {
  // Leaving the option out is a success with `layout` still empty, which callers read as "no
  // pointer table asked for".
  if (!parsed.has("pointers")) return outcome::ok();
  // The parser fills the layout in place, so the optional must hold a value first. It still holds
  // one when parsing fails, so a caller has to stop on the failed outcome and not look at
  // `layout`.
  layout.emplace();
  const std::string why = text::parse_pointer_layout(parsed.values.at("pointers").text, *layout);
  return why.empty() ? outcome::ok() : outcome::failure("--pointers: " + why);
}

// "1 entry", with its pointers when there are any.
std::string entries_text(std::size_t entries, std::size_t pointers) {
  return std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
         (pointers ? " (" + plural(pointers, "pointer") + ")" : "");
}

// Checks that the script was dumped from the block it goes back to, and
// that --pointers, if given again, says what its notes say.
outcome check_script(const text::script& value, const cli::argument& script_arg, std::uint32_t offset,
                     const cli::parsed_options& parsed, const std::optional<text::pointer_layout>& layout,
                     const address_context& context) {
  const std::string name = cli::name_of(script_arg.path);
  // A script without a block note may go to any address; the test applies only when the note is
  // there. A script noted as from 0x3000 is refused for 0x4000.
  if (value.block && *value.block != offset)
    return outcome::failure(name + " was dumped from the block at " + describe(*value.block, context) +
                            ", not " + describe(offset, context) +
                            "; image untouched (give that address, or change the script's \"# block:\" note to "
                            "insert it here)");
  // The missing table is tested first, which is what allows the dereferences after it. Position
  // and byte order must both agree, while a count is compared only if --pointers gave one. The
  // script's own count is dereferenced unchecked, here and in the report of text insert, so a
  // script with a pointer table must carry its count.
  if (layout && (!value.pointers || value.pointers->at != layout->at ||
                 value.pointers->big_endian != layout->big_endian ||
                 (layout->count && *layout->count != *value.pointers->count)))
    return outcome::failure("--pointers " + parsed.values.at("pointers").text + " is not the pointer table " + name +
                            (value.pointers ? " was dumped with (" + value.pointers->text() + ")"
                                            : " was dumped with: it has none") +
                            "; image untouched (leave --pointers out: the script's notes name its table)");
  return outcome::ok();
}

}  // namespace

// Settles address and options first, then reads and decodes the block, has dump_script turn the
// bytes into text, and finally prints that text or writes it to --output.
outcome run_text_dump(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  std::uint32_t offset = 0;
  address_context context;
  outcome step = locate_address(image_arg, parsed.positionals[1], parsed, context, offset);
  text::table_file table;
  std::string table_name;
  std::optional<text::pointer_layout> layout;
  // Each step runs only if the ones before it succeeded, so `step` holds the first failure when it
  // is tested once at the end of the chain.
  if (step) step = read_table(parsed, "text dump", table, table_name);
  if (step) step = read_layout(parsed, layout);
  if (!step) return step;
  const bool to_file = parsed.has("output");
  // Checked before the block is read, because writing the script over the image would destroy the
  // source of the dump.
  if (to_file && cli::same_file(image_arg.path, parsed.values.at("output").path))
    return outcome::failure("the output file is the image; nothing written");

  bytes block_bytes;
  vark::located_block found{};
  step = read_block_at(image_arg, offset, block_bytes, found);
  if (!step) return step;
  // Reading can succeed and still find no valid block at the address; decoding below relies on
  // this test having passed.
  if (!found.valid())
    return outcome::failure("no valid block at " + describe(offset, context) + ": " + problem_of(found) +
                            "; nothing written");
  bytes decoded;
  decode_located(block_bytes.data(), found, decoded);
  const std::string where = describe(offset, context);  // "0x3000 ($00:B000, LoROM)"
  // Only the part after the first space goes into the origin, since the offset is passed
  // separately. For the example above the space is at index 6, and substr(7) gives "($00:B000,
  // LoROM)". Without a space the place is left empty.
  const std::size_t space = where.find(' ');
  const text::script_origin origin{cli::name_of(image_arg.path), offset,
                                   space == std::string::npos ? "" : where.substr(space + 1), table_name,
                                   found.size(), decoded.size()};
  const text::dumped_script dumped = text::dump_script(table, decoded.data(), decoded.size(), origin, layout);
  // The table has already been accepted by now, and a refusal here is worded as a problem with
  // --pointers.
  if (!dumped) return outcome::failure("--pointers: " + dumped.refusal + "; nothing written");

  // Without --output the script itself is the printed result. No report is added to it, and --json
  // changes nothing on this path.
  if (!to_file) {
    print(dumped.text);
    return report_delivered("the script was printed");
  }
  const cli::argument& output_arg = parsed.values.at("output");
  const cli::write_rules rules = new_output_rules(parsed);
  // The callback ignores the previous content and supplies the complete new one; the writing
  // itself is left to write_file_safely.
  step = cli::write_file_safely(output_arg.path, rules, [&](const bytes*, bytes& next) {
    next.assign(dumped.text.begin(), dumped.text.end());
    return outcome::ok();
  });
  if (!step) return step;
  // If the script went to standard output, the report must not be mixed into it. The switch has to
  // happen before the first print below.
  if (cli::is_standard_output(output_arg.path, rules)) report_to_standard_error();
  const std::string output = cli::output_name(output_arg.path, rules);
  if (parsed.has("json"))
    print(cli::json_object()
              .add("command", "text dump")
              .add_offset("offset", offset)
              .add_raw("snes_address", snes_json(offset, context))
              .add("packed_size", std::uint64_t{found.size()})
              .add("unpacked_size", std::uint64_t{decoded.size()})
              .add("entries", std::uint64_t{dumped.entries})
              .add("pointers", std::uint64_t{dumped.pointers})
              .add("table", table_name)
              .add("output", cli::raw_name_of(output_arg.path))
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  else
    print(done_or_would("dumped ", "would dump ") + entries_text(dumped.entries, dumped.pointers) + " from the " +
          plural(decoded.size(), "byte") + " of the block at " + describe(offset, context) + " through " +
          table_name + " into " + output + done_or_would("", " (--dry-run: nothing written)") + "\n");
  return report_delivered(output + " was written");
}

// `work` carries the insertion through the whole function: start_insertion fills in the target,
// the encoded script becomes its input, and finish_insertion completes it. Everything that can
// refuse the script happens in between, which is why those messages can say the image is
// untouched.
outcome run_text_insert(const cli::parsed_options& parsed) {
  const cli::argument& script_arg = parsed.positionals[0];
  const cli::argument& image_arg = parsed.positionals[1];
  insertion work;
  outcome step = start_insertion(parsed, script_arg, image_arg, parsed.positionals[2], work);
  text::table_file table;
  std::string table_name;
  std::optional<text::pointer_layout> layout;
  std::string content;
  if (step) step = read_table(parsed, "text insert", table, table_name);
  if (step) step = read_layout(parsed, layout);
  // The script is read after the options have been accepted, so a bad table or --pointers is
  // reported first.
  if (step) step = read_text_file(script_arg, "script", content);
  if (!step) return step;
  const std::string script_name = cli::name_of(script_arg.path);
  const text::read_script_result read = text::read_script(content);
  if (!read) return outcome::failure(script_name + ", " + read.refusal + "; image untouched");
  // Compares against the offset that start_insertion resolved, and does so before encoding, so a
  // script meant for another block is never built.
  step = check_script(read.value, script_arg, work.op.offset, parsed, layout, work.context);
  if (!step) return step;
  // A different table name only warns, because a renamed copy of the same table encodes alike. A
  // script that names no table passes without a warning.
  if (!read.value.table.empty() && read.value.table != table_name)
    warn(script_name + " was dumped through " + read.value.table + ", not " + table_name +
         ": the same codes are assumed");
  const bool greedy = parsed.has("greedy");
  const text::built_script built =
      text::build_script(table, read.value, greedy ? text::encode_mode::greedy : text::encode_mode::shortest);
  if (!built) return outcome::failure(script_name + ", " + built.refusal + "; image untouched");
  // Copied rather than moved, because the size of built.bytes is still needed for the report
  // below.
  work.op.input = built.bytes;
  // The remark in brackets depends on the mode: --greedy is always mentioned, while the shortest
  // encoding is mentioned only if it saved at least one byte.
  const std::string lines =
      "encoded " + entries_text(built.entries, read.value.pointers ? *read.value.pointers->count : 0) + " of " +
      script_name + " through " + table_name + " into " + plural(built.bytes.size(), "byte") +
      (greedy ? " (--greedy: the longest entry at each place)"
              : built.saved ? " (the shortest encoding: " + plural(built.saved, "byte") + " fewer than greedy)" : "") +
      "\n";
  cli::json_object fields;
  // The same facts as `lines`, in JSON form. Both are built on every run and handed over together,
  // so this function does not choose between them.
  fields.add("script", script_name)
      .add("table", table_name)
      .add("entries", std::uint64_t{built.entries})
      .add("encoded_size", std::uint64_t{built.bytes.size()})
      .add("saved_against_greedy", std::uint64_t{built.saved});
  return finish_insertion(parsed, image_arg, work, "text insert", lines, fields);
}

}  // namespace companion
