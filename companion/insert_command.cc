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
#include "edit/edit.h"

namespace companion {

using cli::outcome;
namespace edit = vark::edit;

namespace {

// A patch file that --bps or --ips names.
struct patch_file {
  bool bps = false;  // else IPS
  cli::argument file;

  const char* kind() const { return bps ? "BPS" : "IPS"; }

  // Whether `content` is a patch of this kind, which may be replaced.
  bool is_patch(const bytes& content) const {
    const std::string magic = bps ? "BPS1" : "PATCH";
    return content.size() >= magic.size() && std::equal(magic.begin(), magic.end(), content.begin());
  }

  std::string not_a_patch() const {
    return cli::name_of(file.path) + " exists and is not " + (bps ? "a BPS" : "an IPS") + " patch";
  }
};

// The patch files asked for; refuses one that names the image or the input.
outcome read_patch_files(const cli::parsed_options& parsed, const cli::argument& image,
                         const cli::argument& input, std::vector<patch_file>& files) {
  for (const char* option : {"bps", "ips"}) {
    if (!parsed.has(option)) continue;
    patch_file patch{std::string(option) == "bps", parsed.values.at(option)};
    for (const cli::argument* other : {&image, &input})
      if (cli::same_file(patch.file.path, other->path))
        return outcome::failure(std::string("the ") + patch.kind() + " patch file " +
                                cli::name_of(patch.file.path) + " is " +
                                (other == &image ? "the image" : "the input") + "; image untouched");
    if (!files.empty() && cli::name_of(files.front().file.path) == cli::name_of(patch.file.path))
      return outcome::failure("--bps and --ips name the same file; image untouched");
    // Checked before the image is written too, though the patch comes after it.
    std::error_code error;
    if (std::filesystem::exists(patch.file.path, error)) {
      cli::start_of_file start;
      outcome step = cli::read_start_of(patch.file.path, 8, start);
      if (!step) return step;
      if (!patch.is_patch(start.content))
        return outcome::failure(patch.not_a_patch() + "; image untouched (name another file)");
    }
    files.push_back(patch);
  }
  return outcome::ok();
}

// Every value of a repeatable option, each split at commas.
std::vector<std::string> listed_values(const cli::parsed_options& parsed, const char* option) {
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
  options.fix_checksum = !parsed.has("no-checksum");
  options.force = parsed.has("force");
  options.rehearsal = cli::rehearsing_writes();
  if (parsed.has("pad")) {
    std::uint8_t pad = 0;
    outcome step = parse_byte(parsed.values.at("pad"), "--pad", pad);
    if (!step) return step;
    op.pad = pad;
  }
  edit::place_choices given;
  if (parsed.has("to")) given.to = parsed.values.at("to").text;
  given.repoint = listed_values(parsed, "repoint");
  given.overwrite = listed_values(parsed, "overwrite");
  auto resolve = [&](const std::string& text, std::uint32_t& offset) {
    outcome step = resolve_address(cli::argument{text, text}, context, offset);
    return step ? std::string() : step.message();
  };
  const std::string why = edit::read_place_choices(given, resolve, op, options.overwrite);
  return why.empty() ? outcome::ok() : outcome::failure(why);
}

// Writes each patch safely; an existing file is replaced only when it is a
// patch of the same kind.  Adds a report line for each.
outcome write_patches(const std::vector<patch_file>& files, const edit::plan_result& result,
                      std::string& lines) {
  for (const patch_file& patch : files) {
    const bytes& content = patch.bps ? *result.bps : *result.ips;
    const std::string name = cli::name_of(patch.file.path);
    cli::write_rules rules;
    rules.may_replace = true;
    outcome step = cli::write_file_safely(
        patch.file.path, rules, [&](const bytes* current, bytes& next) {
          if (current && !patch.is_patch(*current))
            return outcome::failure(patch.not_a_patch() + " (name another file)");
          next = content;
          return outcome::ok();
        });
    if (!step) return step;
    lines += std::string("  ") + patch.kind() + " patch " + name +
             done_or_would(" written: ", " would be written: ") + plural(content.size(), "byte") + "\n";
  }
  return outcome::ok();
}

}  // namespace

outcome run_insert(const cli::parsed_options& parsed) {
  const cli::argument& input_arg = parsed.positionals[0];
  const cli::argument& image_arg = parsed.positionals[1];
  edit::operation op;
  edit::plan_options options;
  options.program = program;
  options.image_name = cli::name_of(image_arg.path);
  options.input_name = cli::name_of(input_arg.path);
  address_context context;
  outcome step = locate_address(image_arg, parsed.positionals[2], parsed, context, op.offset);
  if (step) step = read_edit_options(parsed, context, op, options);
  std::vector<patch_file> patches;
  if (step) step = read_patch_files(parsed, image_arg, input_arg, patches);
  if (!step) return step;
  for (const patch_file& patch : patches) (patch.bps ? options.bps : options.ips) = true;
  if (cli::same_file(input_arg.path, image_arg.path))
    return outcome::failure("the input file is the image; image untouched");
  step = read_input(input_arg, op.input);
  if (step && parsed.has("expect")) {
    const cli::argument& expect_arg = parsed.values.at("expect");
    op.expect_name = cli::name_of(expect_arg.path);
    op.expect.emplace();
    step = read_input(expect_arg, *op.expect);
  }
  if (!step) return step;

  cli::write_rules rules;
  rules.may_create = false;
  rules.may_replace = true;
  rules.max_existing_size = max_image_size;
  edit::plan_result result;
  const edit::image_places places = context.places();
  step = cli::write_file_safely(image_arg.path, rules, [&](const bytes* image, bytes& next) {
    result = edit::plan_edit(*image, places, {op}, options);
    if (!result.ok()) return outcome::failure(result.refusal);
    next = result.image;
    return outcome::ok();
  });
  if (!step) return step;

  // The image stands; the patches describe it, so they come after it.
  std::string patch_lines;
  const outcome patched = write_patches(patches, result, patch_lines);
  if (parsed.has("json")) {
    auto file_json = [&](const char* option) {
      return parsed.has(option) ? cli::json_string(cli::name_of(parsed.values.at(option).path))
                                : std::string("null");
    };
    print(cli::json_object()
              .add("command", "insert")
              .add("image", cli::name_of(image_arg.path))
              .add_fields(edit::report_json(result, places))
              .add_raw("bps", file_json("bps"))
              .add_raw("ips", file_json("ips"))
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  } else {
    print(edit::report_text(result, places, options) + patch_lines +
          (cli::rehearsing_writes() ? "  nothing written (--dry-run)\n" : ""));
  }
  if (!patched)
    return outcome::failure(cli::name_of(image_arg.path) + " was written, but not its patch: " +
                            patched.message());
  return report_delivered(cli::name_of(image_arg.path) + " was written");
}

}  // namespace companion
