// The insert command: reads its options and files, lets the edit engine
// decide, writes the image safely and then the patches asked for.
#include <algorithm>
#include <filesystem>

#include "cli/files.h"
#include "cli/json.h"
#include "cli/safe_write.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "companion/room_options.h"
#include "companion/insertion.h"
#include "edit/edit.h"

namespace companion {

using cli::outcome;
namespace edit = vark::edit;

// The patch files asked for; refuses one that names a file of `kept`.
outcome read_patch_files(const cli::parsed_options& parsed, const std::vector<kept_file>& kept,
                         const std::string& untouched, std::vector<patch_file>& files) {
  // Takes --bps before --ips, which fixes the order of files and so the order in which
  // write_patches writes them.
  for (const char* option : {"bps", "ips"}) {
    if (!parsed.has(option)) continue;
    patch_file patch{std::string(option) == "bps", parsed.values.at(option)};
    // Stops a patch from replacing a file the command reads, such as the image or the input.
    for (const kept_file& other : kept)
      if (cli::same_file(patch.file.path, other.file->path))
        return outcome::failure(std::string("the ") + patch.kind() + " patch file " +
                                cli::name_of(patch.file.path) + " is " + other.role + "; " + untouched);
    // Two options at most, so files holds nothing or the --bps entry here, and the front is the
    // only one to compare.
    if (!files.empty() && cli::raw_name_of(files.front().file.path) == cli::raw_name_of(patch.file.path))
      return outcome::failure("--bps and --ips name the same file; " + untouched);
    // Checked before the image is written too, though the patch comes after it.
    std::error_code error;
    // A file that doesn't exist yet passes. For one that does, the first 8 bytes are enough to
    // tell whether it is a patch of this kind.
    if (std::filesystem::exists(patch.file.path, error)) {
      cli::start_of_file start;
      outcome step = cli::read_start_of(patch.file.path, 8, start);
      if (!step) return step;
      if (!patch.is_patch(start.content))
        return outcome::failure(patch.not_a_patch() + "; " + untouched + " (name another file)");
    }
    files.push_back(patch);
  }
  return outcome::ok();
}

// Writes each patch safely; an existing file is replaced only when it is a
// patch of the same kind.  Adds a report line for each.
outcome write_patches(const std::vector<patch_file>& files, const std::optional<bytes>& bps,
                      const std::optional<bytes>& ips, std::string& lines) {
  std::string written;  // the patches written so far, for a failure after them
  for (const patch_file& patch : files) {
    // The content must exist for each patch asked for. start_insertion sees to that by setting
    // options.bps and options.ips from the same list before the edit is planned.
    const bytes& content = patch.bps ? *bps : *ips;
    const std::string name = cli::name_of(patch.file.path);
    cli::write_rules rules;
    rules.may_replace = true;
    outcome step = cli::write_file_safely(
        patch.file.path, rules, [&](const bytes* current, bytes& next) {
          // Asked again on the current content at the time of writing, since the file may have
          // changed after read_patch_files looked at it.
          if (current && !patch.is_patch(*current))
            return outcome::failure(patch.not_a_patch() + " (name another file)");
          next = content;
          return outcome::ok();
        });
    // With two patches, the first may already stand when the second fails, and the message has to
    // say so. In a rehearsal nothing was written, so the plain failure is returned.
    if (!step && !written.empty() && !cli::rehearsing_writes())
      return outcome::failure(written + " was written, but not " + name + ": " + step.message());
    if (!step) return step;
    written = name;
    lines += std::string("  ") + patch.kind() + " patch " + name +
             done_or_would(" written: ", " would be written: ") + plural(content.size(), "byte") + "\n";
  }
  return outcome::ok();
}

namespace {

// Every value of a repeatable option, each split at commas.
std::vector<std::string> listed_values(const cli::parsed_options& parsed, const char* option) {
  // Gathers repeated options and comma lists into one flat list, in the order given: "A,B"
  // followed by "C" yields A, B, C. An option that wasn't given yields an empty list.
  std::vector<std::string> values;
  if (!parsed.all_values.count(option)) return values;
  for (const cli::argument& value : parsed.all_values.at(option)) {
    // "--repoint ''" names an empty address, refused as such.
    const std::vector<std::string> parts = edit::split_list(value.text);
    if (parts.empty()) values.push_back("");
    values.insert(values.end(), parts.begin(), parts.end());
  }
  return values;
}

// The options that shape the edit: --to, --pad, --repoint, --overwrite, --no-checksum.
outcome read_edit_options(const cli::parsed_options& parsed, const address_context& context,
                          edit::operation& op, edit::plan_options& options) {
  // Needs a loaded context, because the addresses in --to, --repoint and --overwrite are resolved
  // through it.
  options.fix_checksum = !parsed.has("no-checksum");
  options.force = parsed.has("force");
  options.rehearsal = cli::rehearsing_writes();
  if (parsed.has("pad")) {
    std::uint8_t pad = 0;
    outcome step = parse_byte(parsed.values.at("pad"), "--pad", pad);
    if (!step) return step;
    // Set only when --pad was given and read without error; otherwise the operation keeps its own
    // default.
    op.pad = pad;
  }
  edit::place_choices given;
  if (parsed.has("to")) given.to = parsed.values.at("to").text;
  given.repoint = listed_values(parsed, "repoint");
  given.overwrite = listed_values(parsed, "overwrite");
  // Lets the edit engine turn address text into file offsets without knowing the image's map. An
  // empty string means success, anything else is the reason for refusal, and read_place_choices
  // reports its own result the same way.
  auto resolve = [&](const std::string& text, std::uint32_t& offset) {
    outcome step = resolve_address(cli::argument{text, text}, context, offset);
    return step ? std::string() : step.message();
  };
  const std::string why = edit::read_place_choices(given, resolve, op, options.overwrite);
  return why.empty() ? outcome::ok() : outcome::failure(why);
}

}  // namespace

// Does all that can be refused before the image is opened for writing. The caller still has to
// fill work.op.input before it calls finish_insertion.
outcome start_insertion(const cli::parsed_options& parsed, const cli::argument& input_arg,
                        const cli::argument& image_arg, const cli::argument& address_arg,
                        insertion& work) {
  work.options.program = program;
  work.options.image_name = cli::name_of(image_arg.path);
  work.options.input_name = cli::name_of(input_arg.path);
  outcome step = locate_address(image_arg, address_arg, parsed, work.context, work.op.offset);
  if (step) step = read_edit_options(parsed, work.context, work.op, work.options);
  if (step)
    step = read_patch_files(parsed, {{&image_arg, "the image"}, {&input_arg, "the input"}}, "image untouched",
                            work.patches);
  if (!step) return step;
  // Tells the planner which patches to build; write_patches later relies on their being there.
  for (const patch_file& patch : work.patches) (patch.bps ? work.options.bps : work.options.ips) = true;
  if (cli::same_file(input_arg.path, image_arg.path))
    return outcome::failure("the input file is the image; image untouched");
  // The expected content is read under the same size limit as an input. op.expect is given a value
  // only when the option is present, so an empty file still differs from no expectation.
  if (parsed.has("expect")) {
    const cli::argument& expect_arg = parsed.values.at("expect");
    work.op.expect_name = cli::name_of(expect_arg.path);
    work.op.expect.emplace();
    step = read_input(expect_arg, *work.op.expect);
  }
  return step;
}

outcome finish_insertion(const cli::parsed_options& parsed, const cli::argument& image_arg,
                         const insertion& work, const char* command, const std::string& lines,
                         const cli::json_object& fields) {
  cli::write_rules rules;
  // The image must already exist. That is why the editor below can use its bytes without testing
  // the pointer.
  rules.may_create = false;
  rules.may_replace = true;
  rules.max_existing_size = max_image_size;
  edit::plan_result result;
  const edit::image_places places = work.context.places();
  outcome step = cli::write_file_safely(image_arg.path, rules, [&](const bytes* image, bytes& next) {
    // Planning happens inside the write, on the very bytes that will be replaced. A refusal comes
    // back as the write's failure and leaves the image as it was. result is kept outside the
    // editor because the patches and the report need it afterwards.
    result = edit::plan_edit(*image, places, {work.op}, work.options);
    if (!result.ok()) return outcome::failure(result.refusal);
    next = result.image;
    return outcome::ok();
  });
  if (!step) return step;

  // The image stands; the patches describe it, so they come after it.
  std::string patch_lines;
  // A failure is held back and not returned at once: the image has changed by now, so the report
  // is printed first and the failure returned after it.
  const outcome patched = write_patches(work.patches, result.bps, result.ips, patch_lines);
  if (parsed.has("json")) {
    // Gives null for a patch that wasn't asked for, so both fields are present in the JSON either
    // way.
    auto file_json = [&](const char* option) {
      return parsed.has(option) ? cli::json_string(cli::raw_name_of(parsed.values.at(option).path))
                                : std::string("null");
    };
    print(cli::json_object()
              .add("command", command)
              .add("image", cli::raw_name_of(image_arg.path))
              .add_fields(fields)
              .add_fields(edit::report_json(result, places))
              .add_raw("bps", file_json("bps"))
              .add_raw("ips", file_json("ips"))
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  } else {
    print(lines + edit::report_text(result, places, work.options) + patch_lines +
          (cli::rehearsing_writes() ? "  nothing written (--dry-run)\n" : ""));
  }
  if (!patched)
    return outcome::failure(cli::name_of(image_arg.path) + " was written, but not its patch: " +
                            patched.message());
  return report_delivered(cli::name_of(image_arg.path) + " was written");
}

outcome run_insert(const cli::parsed_options& parsed) {
  const cli::argument& input_arg = parsed.positionals[0];
  const cli::argument& image_arg = parsed.positionals[1];
  insertion work;
  outcome step = start_insertion(parsed, input_arg, image_arg, parsed.positionals[2], work);
  // Read last, after the options, the address and the file names have passed their checks.
  if (step) step = read_input(input_arg, work.op.input);
  if (!step) return step;
  return finish_insertion(parsed, image_arg, work, "insert", "", cli::json_object());
}

}  // namespace companion
