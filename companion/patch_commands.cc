// diff and patch apply: what differs between two images and the patch
// between them, and a BPS or IPS patch applied to an image.  The engines of
// patch/ decide and word everything; these read, write and print.
#include <filesystem>

#include "cli/files.h"
#include "cli/json.h"
#include "cli/safe_write.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "companion/insertion.h"
#include "patch/apply.h"
#include "patch/diff.h"

namespace companion {

using cli::outcome;
namespace patch = vark::patch;

namespace {

// Reads a whole image or patch of at most max_image_size bytes.
outcome read_whole(const cli::argument& arg, bytes& content) {
  // Asks for the first max_image_size bytes; `complete` then tells whether that was the whole
  // file. `content` is assigned on success alone, so after a failure the caller's bytes are as
  // they were.
  cli::start_of_file read;
  outcome step = cli::read_start_of(arg.path, max_image_size, read);
  if (!step) return step;
  if (!read.complete)
    return outcome::failure(cli::name_of(arg.path) + " is larger than " + std::to_string(max_image_size) +
                            " bytes, the most that is held");
  content = std::move(read.content);
  return outcome::ok();
}

// The result goes to add_raw, so it must be finished JSON: a quoted and escaped file name, or the
// bare word null when the option was not given. The test comes first because at() throws for an
// option that is absent.
std::string file_json(const cli::parsed_options& parsed, const char* option) {
  return parsed.has(option) ? cli::json_string(cli::raw_name_of(parsed.values.at(option).path))
                            : std::string("null");
}

}  // namespace

// The steps form a chain: each runs if the one before it succeeded, and the one test after the
// chain returns the first failure. The addresses and the patch files are checked ahead of the two
// whole reads, so a bad option is refused before the images are loaded.
outcome run_diff(const cli::parsed_options& parsed) {
  const cli::argument& old_arg = parsed.positionals[0];
  const cli::argument& new_arg = parsed.positionals[1];
  address_context old_context, new_context;
  std::vector<patch_file> files;
  bytes old_image, new_image;
  outcome step = load_address_context(old_arg, parsed, old_context);
  if (step) step = load_address_context(new_arg, parsed, new_context);
  if (step)
    step = read_patch_files(parsed, {{&old_arg, "the old image"}, {&new_arg, "the new image"}},
                            "nothing written", files);
  if (step) step = read_whole(old_arg, old_image);
  if (step) step = read_whole(new_arg, new_image);
  if (!step) return step;

  // Holds the names and the address places of both images, old before new; the patch makers and
  // both reports share it.
  patch::diff_names names{cli::name_of(old_arg.path), cli::name_of(new_arg.path), old_context.places(),
                          new_context.places()};
  // A patch that was not asked for stays empty here, and `files` has no entry of its kind, so
  // write_patches is given matching facts in both.
  std::optional<bytes> bps, ips;
  std::string note;
  // Makes each patch in memory before write_patches runs. With both --bps and --ips, a refusal of
  // the second one thus leaves the first unwritten too.
  for (const patch_file& file : files) {
    patch::diff_patch made = patch::make_diff_patch(file.bps ? patch::patch_kind::bps : patch::patch_kind::ips,
                                                    old_image, new_image, names);
    if (!made.ok()) return outcome::failure(made.refusal + "; nothing written");
    (file.bps ? bps : ips) = std::move(made.patch);
    note = made.note;
  }
  const patch::image_diff diff = patch::diff_images(old_image, new_image);
  std::string patch_lines;
  // Adds a line for each patch to patch_lines; the engine's note follows them below. Both go to
  // the text report, while the JSON names the patch files through file_json.
  step = write_patches(files, bps, ips, patch_lines);
  if (!step) return step;
  if (!note.empty()) patch_lines += "  " + note + "\n";
  if (parsed.has("json"))
    print(cli::json_object()
              .add("command", "diff")
              .add_fields(patch::diff_report_json(diff, names))
              .add_raw("bps", file_json(parsed, "bps"))
              .add_raw("ips", file_json(parsed, "ips"))
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  else
    print(patch::diff_report_text(diff, names) + patch_lines +
          (cli::rehearsing_writes() && !files.empty() ? "  nothing written (--dry-run)\n" : ""));
  return report_delivered("the images were compared");
}

// The output is settled before the two files are read: -o must be there, and it may be neither
// input. The patch is then applied in memory, so a refusal by the engine comes before the output
// is opened.
outcome run_patch_apply(const cli::parsed_options& parsed) {
  const cli::argument& patch_arg = parsed.positionals[0];
  const cli::argument& image_arg = parsed.positionals[1];
  if (!parsed.has("output"))
    return outcome::failure("patch apply needs -o OUT, the new file for the patched image; nothing written");
  const cli::argument& output_arg = parsed.values.at("output");
  const cli::write_rules rules = new_output_rules(parsed);
  const bool to_standard_output = cli::is_standard_output(output_arg.path, rules);
  // When the output is standard output there is no named file to compare, so the test is skipped.
  // Otherwise `other` is compared by its address with &image_arg, which tells the message which of
  // the two inputs was hit.
  if (!to_standard_output)
    for (const cli::argument* other : {&image_arg, &patch_arg})
      if (cli::same_file(output_arg.path, other->path))
        return outcome::failure(std::string("the output file is the ") + (other == &image_arg ? "image" : "patch") +
                                "; nothing written (name a new file with -o)");
  bytes patch_bytes, image;
  outcome step = read_whole(patch_arg, patch_bytes);
  if (step) step = read_whole(image_arg, image);
  if (!step) return step;

  // The engine words its own refusals and report, so it gets the names to use. output_name is the
  // argument as typed, while the patch and the image go through name_of.
  patch::apply_options options;
  options.ignore_crc = parsed.has("ignore-crc");
  options.exact = parsed.has("exact");
  // The limit that read_whole sets for the inputs also holds for the patched image, whose size the
  // patch itself decides.
  options.max_target_size = max_image_size;
  options.program = program;
  options.patch_name = cli::name_of(patch_arg.path);
  options.image_name = cli::name_of(image_arg.path);
  options.output_name = output_arg.text;
  patch::apply_result result = patch::apply_patch(patch_bytes, image, options);
  if (!result.ok()) return outcome::failure(result.refusal + "; nothing written");

  // Taken before the write, since the callback moves result.image away. After it, `result` may be
  // used for its report but not for its image bytes.
  const std::size_t size = result.image.size();
  step = cli::write_file_safely(output_arg.path, rules, [&](const bytes*, bytes& next) {
    next = std::move(result.image);  // the editor runs once
    return outcome::ok();
  });
  if (!step) return step;
  const std::string output = cli::output_name(output_arg.path, rules);
  // Must come before the first print: the image has just gone to standard output, and report text
  // there would be mixed into its bytes.
  if (to_standard_output) report_to_standard_error();
  if (parsed.has("json"))
    print(cli::json_object()
              .add("command", "patch apply")
              .add("patch", options.patch_name)
              .add("image", options.image_name)
              .add("output", cli::raw_name_of(output_arg.path))
              .add_fields(patch::apply_report_json(result))
              .add("size", std::uint64_t{size})
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  else
    print(patch::apply_report_text(result, options) + done_or_would("wrote ", "would write ") + output + ": " +
          plural(size, "byte") + done_or_would("", " (--dry-run: nothing written)") + "\n");
  return report_delivered(output + " was written");
}

}  // namespace companion
