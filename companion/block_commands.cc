// The block commands: pack, insert, info, addr and unpack.
#include "companion/commands.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "cli/files.h"
#include "cli/json.h"
#include "cli/safe_write.h"
#include "companion/common.h"
#include "companion/room_edits.h"
#include "encoder/encoder.h"
#include "format/format.h"
#include "scan/scan.h"
#include "snes/notation.h"

namespace companion {

using cli::outcome;

// --- pack -----------------------------------------------------------------------

outcome run_pack(const cli::parsed_options& parsed) {
  const cli::argument& input_arg = parsed.positionals[0];
  const cli::argument& output_arg = parsed.positionals[1];
  const cli::write_rules rules = new_output_rules(parsed);
  const bool to_standard_output = cli::is_standard_output(output_arg.path, rules);
  if (!to_standard_output && cli::same_file(input_arg.path, output_arg.path))
    return outcome::failure("the output file is the input file; nothing written");
  bytes input, block;
  outcome step = read_input(input_arg, input);
  if (step) step = pack_block(input, block);
  if (!step) return step;
  if (input.empty())
    warn(cli::name_of(input_arg.path) + " is empty; the block decodes to nothing");

  const std::size_t block_size = block.size();
  step = cli::write_file_safely(output_arg.path, rules, [&](const bytes*, bytes& next) {
    next = std::move(block);  // the editor runs once
    return outcome::ok();
  });
  if (!step) return step;
  const std::string output = cli::output_name(output_arg.path, rules);
  if (to_standard_output) report_to_standard_error();
  if (parsed.has("json"))
    print(cli::json_object()
              .add("command", "pack")
              .add("input_size", std::uint64_t{input.size()})
              .add("block_size", std::uint64_t{block_size})
              .add("output", cli::name_of(output_arg.path))
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  else
    print("input " + plural(input.size(), "byte") + ", block " + plural(block_size, "byte") +
          ratio_text(input.size(), block_size) +
          done_or_would("", "; would write " + output + " (--dry-run: nothing written)") + "\n");
  return report_delivered(output + " was written");
}

// --- insert -----------------------------------------------------------------------

namespace {

namespace room = vark::room;

// What insertion was asked for, found and did, for the report.
struct insertion {
  std::uint32_t offset = 0;          // ADDRESS: the old block
  std::optional<std::uint32_t> to;   // --to: where the block goes instead
  std::string at, to_at;             // both places, in words
  std::string image_name, input_name;  // as given, for the commands hints print
  bytes input, block;
  bytes expected;
  bool force = false, expect = false, fix_checksum = true;
  std::optional<std::uint8_t> pad;
  std::vector<repoint_request> repoints;
  std::vector<patch_request> patches;
  vark::located_block old{};

  std::uint32_t written = 0;            // where the new block lies
  room::file_range freed;               // the old block's bytes it no longer takes
  room::file_range taken;               // bytes past the old block's end (-f)
  std::vector<repoint_done> repointed;
  checksum_report checksum;
  std::string patch_lines;
};

std::string hex_pad(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "$%02X", value);
  return text;
}

// The free command that lists room for the new block: "varkestrolium_c
// free my.smc 485", with --bank and the old block's bank when `same_bank`.
std::string free_command(const insertion& job, const address_context& context, bool same_bank) {
  std::string command = std::string(program) + " free " + job.image_name + " " +
                        std::to_string(job.block.size());
  const std::string snes = snes_text(job.offset, context);  // "$00:8400"
  if (same_bank && snes.size() > 3) command += " --bank " + snes.substr(1, 2);
  return command;
}

// Refuses the insertion unless the old block decodes to `expected`.
outcome check_expected(const insertion& job, const bytes& image, const std::string& expect_name) {
  const std::string& at = job.at;
  if (!job.old.valid())
    return outcome::failure("no valid block at " + at + " (" + problem_of(job.old) +
                            ") to compare with " + expect_name + "; image untouched");
  bytes decoded;
  decode_located(image.data() + job.offset, job.old, decoded);
  if (decoded == job.expected) return outcome::ok();
  std::size_t first = 0;
  while (first < decoded.size() && first < job.expected.size() &&
         decoded[first] == job.expected[first])
    ++first;
  return outcome::failure("the block at " + at + " decodes to " + plural(decoded.size(), "byte") +
                          " that differ from the " + plural(job.expected.size(), "byte") +
                          " of " + expect_name + " from byte " + std::to_string(first) +
                          " on; image untouched");
}

// The guards on the old block: it must be one (or decode to --expect's
// file), unless -f.
outcome check_old_block(const insertion& job, const bytes& image, const std::string& sizes,
                        const std::string& expect_name) {
  const std::string& at = job.at;
  if (job.expect) return check_expected(job, image, expect_name);
  if (job.force) return outcome::ok();
  if (!job.old.valid())
    return outcome::failure("no valid block at " + at + " (" + problem_of(job.old) + "); " +
                            sizes + "; image untouched (-f writes anyway)");
  if (!vark::compressor_could_write(job.old.walk))
    return outcome::failure("the bytes at " + at + " are not a block that a compressor writes (" +
                            doubt_of(job.old.walk) +
                            "): is the address right? Image untouched (" + program +
                            " insert --expect COPY " + job.input_name + " " + job.image_name + " " +
                            hex(job.offset) +
                            " writes when they decode to COPY, a copy unpacked earlier; -f writes "
                            "anyway)");
  return outcome::ok();
}

// The guards on the new place of a moved block: inside the image, clear of
// the old block, and free (one byte value throughout) unless -f.
outcome check_new_place(const insertion& job, const bytes& image, const std::string& sizes,
                        const address_context& context) {
  const std::uint64_t to = *job.to, size = job.block.size();
  if (to == job.offset)
    return outcome::failure("--to names the old block's own place; image untouched (leave --to "
                            "out to write over it)");
  if (size > image.size() - to)
    return outcome::failure(sizes + " but only " + std::to_string(image.size() - to) +
                            " lie between " + job.to_at + " and the end of the image; image untouched");
  if (job.old.valid() && to < job.offset + job.old.size() && job.offset < to + size)
    return outcome::failure("the new place " + describe_range(to, size, context) +
                            " overlaps the old block at " +
                            describe_range(job.offset, job.old.size(), context) +
                            "; image untouched (leave --to out to write over the old block)");
  std::uint8_t fill = 0;
  if (job.force || size == 0 || room::is_one_value(image.data(), image.size(), to, size, fill))
    return outcome::ok();
  std::uint64_t differs = to + 1;
  while (image[differs] == image[to]) ++differs;
  return outcome::failure("the " + plural(size, "byte") + " at " + describe_range(to, size, context) +
                          " are not free: not one value throughout (" + hex_pad(image[to]) +
                          " at " + hex(to) + ", " + hex_pad(image[differs]) + " at " + hex(differs) +
                          "); image untouched (" + free_command(job, context, false) +
                          " lists room, -f writes anyway)");
}

// The guards of an insertion into `image`, as it is under the lock.
outcome check_insertion(insertion& job, const bytes& image, const std::string& expect_name,
                        const address_context& context) {
  const std::string& at = job.at;
  const std::string sizes = "the new block takes " + plural(job.block.size(), "byte");
  job.old = vark::locate_block(image.data(), image.size(), job.offset);
  if (!job.to && (job.offset > image.size() || job.block.size() > image.size() - job.offset))
    return outcome::failure(
        sizes + " but only " +
        std::to_string(job.offset > image.size() ? 0 : image.size() - job.offset) +
        " lie between " + at + " and the end of the image; image untouched");
  outcome old = check_old_block(job, image, sizes, expect_name);
  if (!old) return old;
  if (job.to) {
    if (*job.to >= image.size())
      return outcome::failure("--to " + job.to_at + " lies past the end of the image; image untouched");
    outcome place = check_new_place(job, image, sizes, context);
    if (!place) return place;
  }
  if (job.pad && !job.old.valid())
    return outcome::failure("--pad needs the old block's size, but there is no valid block at " +
                            at + " (" + problem_of(job.old) + "); image untouched");
  if (!job.to && !job.force && job.block.size() > job.old.size())
    return outcome::failure(sizes + ", the old one at " + at + " " +
                            std::to_string(job.old.size()) + " (" +
                            std::to_string(job.block.size() - job.old.size()) +
                            " too many); image untouched (-f writes anyway; " +
                            free_command(job, context, false) + " finds room for --to)");
  return outcome::ok();
}

// Writes the block into `next` (a copy of the image), marks and pads what
// it freed, rewrites pointers, the checksum and the patches.
outcome edit_image(insertion& job, const bytes& image, bytes& next, const address_context& context) {
  next = image;
  const std::uint64_t block_size = job.block.size();
  if (job.to) {
    job.written = *job.to;
    if (job.old.valid()) job.freed = {job.offset, job.offset + job.old.size()};
  } else {
    job.written = job.offset;
    if (job.old.valid() && block_size < job.old.size())
      job.freed = {job.offset + block_size, job.offset + job.old.size()};
    if (job.old.valid() && block_size > job.old.size())
      job.taken = {job.offset + job.old.size(), job.offset + block_size};
  }
  std::vector<room::file_range> written = {{job.written, job.written + block_size}};
  if (job.pad && !job.freed.empty()) {
    std::fill(next.begin() + static_cast<std::ptrdiff_t>(job.freed.begin),
              next.begin() + static_cast<std::ptrdiff_t>(job.freed.end), *job.pad);
    written.push_back(job.freed);
  }
  std::copy(job.block.begin(), job.block.end(), next.begin() + job.written);

  std::vector<room::file_range> busy = written;
  if (!job.freed.empty()) busy.push_back(job.freed);
  outcome step = apply_repoints(image, next, job.repoints, job.offset, job.written, busy, context,
                                job.image_name, job.repointed);
  if (!step) return step;
  for (const repoint_done& done : job.repointed)
    written.push_back({done.at, done.at + room::pointer_size(done.kind)});
  job.checksum = update_checksum(image, next, context, job.fix_checksum, written);
  std::vector<bytes> patches;
  step = build_patches(job.patches, image, next, patches);
  if (step) step = write_patches(job.patches, patches, job.patch_lines);
  return step;
}

// The options of insert beyond the block's own: --to, --pad, --repoint,
// --no-checksum, --bps and --ips.
outcome read_room_options(insertion& job, const cli::parsed_options& parsed,
                          const address_context& context) {
  job.fix_checksum = !parsed.has("no-checksum");
  if (parsed.has("pad")) {
    std::uint8_t pad = 0;
    outcome step = parse_byte(parsed.values.at("pad"), "--pad", pad);
    if (!step) return step;
    job.pad = pad;
  }
  if (parsed.has("to")) {
    std::uint32_t to = 0;
    outcome step = resolve_address(parsed.values.at("to"), context, to);
    if (!step) return outcome::failure("--to: " + step.message());
    job.to = to;
    job.to_at = describe(to, context);
  }
  outcome step = parse_repoints(parsed, context, job.repoints);
  if (!step) return step;
  if (!job.repoints.empty() && !job.to)
    return outcome::failure("--repoint needs --to: without it the block stays at " + job.at +
                            "; image untouched");
  return outcome::ok();
}

std::optional<std::uint64_t> range_start(const room::file_range& range) {
  if (range.empty()) return std::nullopt;
  return range.begin;
}

void print_json_report(const insertion& job, const cli::parsed_options& parsed,
                       const address_context& context) {
  std::string repointed = "[";
  for (const repoint_done& done : job.repointed) {
    std::string one = cli::json_object()
                          .add_offset("offset", done.at)
                          .add("kind", std::string(room::pointer_kind_name(done.kind)))
                          .add_with_text("old_value", done.old_value,
                                         pointer_value_text(done.kind, done.old_value))
                          .add_with_text("new_value", done.new_value,
                                         pointer_value_text(done.kind, done.new_value))
                          .text();
    repointed += (repointed.size() > 1 ? ", " : "") + one;
  }
  auto file_json = [&](const char* option) {
    return parsed.has(option) ? cli::json_string(cli::name_of(parsed.values.at(option).path)) : "null";
  };
  const bool has_header = job.checksum.what != checksum_report::result::no_header;
  const std::uint16_t checksum_now =
      job.checksum.what == checksum_report::result::recomputed ? job.checksum.after : job.checksum.before;
  print(cli::json_object()
            .add("command", "insert")
            .add("input_size", std::uint64_t{job.input.size()})
            .add("block_size", std::uint64_t{job.block.size()})
            .add_offset("offset", job.offset)
            .add_raw("snes_address", snes_json(job.offset, context))
            .add("old_block_size", std::uint64_t{job.old.valid() ? job.old.size() : 0})
            .add("image", cli::name_of(parsed.positionals[1].path))
            .add("moved", job.to.has_value())
            .add_offset("written_offset", job.written)
            .add_raw("written_snes_address", snes_json(job.written, context))
            .add_offset("freed_offset", range_start(job.freed))
            .add("freed_size", job.freed.size())
            .add_raw("padded", job.pad && !job.freed.empty() ? std::to_string(*job.pad) : "null")
            .add_offset("taken_offset", range_start(job.taken))
            .add("taken_size", job.taken.size())
            .add_raw("repointed", repointed + "]")
            .add("checksum", checksum_word(job.checksum.what))
            .add_raw("checksum_value", has_header ? std::to_string(checksum_now) : "null")
            .add_raw("bps", file_json("bps"))
            .add_raw("ips", file_json("ips"))
            .add("dry_run", cli::rehearsing_writes())
            .text() + "\n");
}

// What became of the old block's bytes that the new one does not take.
std::string freed_line(const insertion& job, const address_context& context) {
  if (job.freed.empty()) return "";
  const std::string what = job.to ? "the old block's " + plural(job.freed.size(), "byte")
                                  : done_or_would("freed ", "would free ") +
                                        plural(job.freed.size(), "byte") + " after it";
  return "  " + what + ": " + describe_range(job.freed.begin, job.freed.size(), context) +
         (job.pad ? done_or_would(", filled with ", ", would be filled with ") + hex_pad(*job.pad)
                  : job.freed.size() == 1 ? ", left as it was (--pad FF or --pad 00 fills it)"
                                          : ", left as they were (--pad FF or --pad 00 fills them)") +
         "\n";
}

void print_text_report(const insertion& job, const address_context& context) {
  const std::string old_size =
      job.old.valid() ? std::to_string(job.old.size()) + "-byte" : "invalid";
  std::string text = "input " + plural(job.input.size(), "byte") + ", block " +
                     plural(job.block.size(), "byte") +
                     ratio_text(job.input.size(), job.block.size()) +
                     done_or_would(", written at ", ", would be written at ");
  if (job.to)
    text += job.to_at + ", moved from the " + old_size + " block at " + job.at + "\n";
  else
    text += job.at + " over the " + old_size + " block\n";
  if (!job.block.empty())
    text += done_or_would("  wrote ", "  would write ") + plural(job.block.size(), "byte") + ": " +
            describe_range(job.written, job.block.size(), context) + "\n";
  text += freed_line(job, context);
  if (!job.taken.empty())
    text += done_or_would("  took ", "  would take ") + plural(job.taken.size(), "byte") +
            " past the old block's end: " +
            describe_range(job.taken.begin, job.taken.size(), context) + "\n";
  for (const repoint_done& done : job.repointed)
    text += done_or_would("  repointed ", "  would repoint ") + describe_repoint(done, context) +
            "\n";
  if (job.to) {
    const std::string lister = std::string(program) + " pointers " + job.image_name + " " +
                               hex(job.offset);
    const std::string lives =
        done_or_would("  the block now lives at ", "  the block would live at ");
    text += job.repointed.empty()
                ? lives + job.to_at + ": pointers to " + job.at + " must be changed (" + lister +
                      " lists them; --repoint rewrites them)\n"
                : lives + job.to_at + "; other pointers to " + job.at +
                      ", if any, still name the old place (" + lister + " lists them)\n";
  }
  text += checksum_line(job.checksum, context) + job.patch_lines;
  if (cli::rehearsing_writes()) text += "  nothing written (--dry-run)\n";
  print(text);
}

}  // namespace

outcome run_insert(const cli::parsed_options& parsed) {
  const cli::argument& input_arg = parsed.positionals[0];
  const cli::argument& image_arg = parsed.positionals[1];
  insertion job;
  address_context context;
  outcome step = locate_address(image_arg, parsed.positionals[2], parsed, context, job.offset);
  if (!step) return step;
  job.at = describe(job.offset, context);
  job.image_name = cli::name_of(image_arg.path);
  job.input_name = cli::name_of(input_arg.path);
  job.force = parsed.has("force");
  job.expect = parsed.has("expect");
  step = read_room_options(job, parsed, context);
  if (step) step = patch_requests(parsed, image_arg, input_arg, job.patches);
  if (!step) return step;
  if (cli::same_file(input_arg.path, image_arg.path))
    return outcome::failure("the input file is the image; image untouched");
  step = read_input(input_arg, job.input);
  if (step) step = pack_block(job.input, job.block);
  if (!step) return step;
  if (job.input.empty() && !job.force)
    return outcome::failure(cli::name_of(input_arg.path) +
                            " is empty: its block would decode to nothing; image untouched (-f "
                            "inserts it anyway)");
  std::string expect_name;
  if (job.expect) {
    const cli::argument& expect_arg = parsed.values.at("expect");
    expect_name = cli::name_of(expect_arg.path);
    step = read_input(expect_arg, job.expected);
    if (!step) return step;
  }

  cli::write_rules rules;
  rules.may_create = false;
  rules.may_replace = true;
  rules.max_existing_size = max_image_size;
  step = cli::write_file_safely(image_arg.path, rules, [&](const bytes* image, bytes& next) {
    outcome fits = check_insertion(job, *image, expect_name, context);
    if (!fits) return fits;
    return edit_image(job, *image, next, context);
  });
  if (!step) return step;

  if (parsed.has("json")) print_json_report(job, parsed, context);
  else print_text_report(job, context);
  return report_delivered(cli::name_of(image_arg.path) + " was written");
}

// --- info -----------------------------------------------------------------------

namespace {

// How far before a block info looks for the blocks that scan would list
// there: a block listed before this is as good as never the start of a
// chain of overlapping blocks that reaches the block.
constexpr std::uint32_t scan_look_back = std::uint32_t{4} << 20;

// What scan makes of a block, for info: "scan lists it", or which rules
// leave it out and what lists it then.
std::string scan_line(const vark::block_verdict& verdict, const std::string& image_name,
                      const address_context& context) {
  const std::uint32_t min_size = vark::default_min_size;
  if (verdict.listed_by_scan) return "  scan lists it\n";
  std::string reasons;
  for (vark::scan_rule rule : verdict.failed) {
    reasons += (reasons.empty() ? "" : "; ") + vark::scan_rule_words(verdict, rule, min_size);
    if (rule == vark::scan_rule::not_inside)
      reasons += ", at " + describe(verdict.inside_of, context);
  }
  const std::string scan = std::string(program) + " scan " + image_name;
  if (verdict.listed_by_scan_all)
    return "  scan leaves it out: " + reasons + "; " + scan + " --all lists it\n";
  std::string lister;
  if (verdict.failed.front() == vark::scan_rule::min_size) {
    const std::string smaller = " --min-size " + std::to_string(verdict.block.unpacked_size);
    lister = "; " + scan + (verdict.failed.size() == 1 ? "" : " --all") + smaller + " lists it";
  }
  return "  scan and scan --all leave it out: " + reasons + lister + "\n";
}

std::string rule_names_json(const vark::block_verdict& verdict) {
  std::string names = "[";
  for (vark::scan_rule rule : verdict.failed)
    names += (names.size() > 1 ? ", " : "") + cli::json_string(vark::scan_rule_name(rule));
  return names + "]";
}

}  // namespace

outcome run_info(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  std::uint32_t offset = 0;
  companion::address_context context;
  outcome step = locate_address(image_arg, parsed.positionals[1], parsed, context, offset);
  // The most the block can take, and the bytes before it where scan's
  // judgement looks for blocks it may start inside.
  const std::uint32_t start = offset > scan_look_back ? offset - scan_look_back : 0;
  bytes part;
  if (step)
    step = cli::read_range(image_arg.path, start,
                           std::size_t{offset - start} + vark::header_size + vark::window_size, part);
  if (!step) return step;
  const vark::located_block found = vark::locate_block(part.data(), part.size(), offset - start);
  if (!found.valid())
    return outcome::failure("no valid block at " + companion::describe(offset, context) + ": " +
                            problem_of(found));
  vark::block_verdict verdict = vark::judge_block(part.data(), part.size(), offset - start);
  verdict.inside_of += start;

  const std::uint64_t end = std::uint64_t{offset} + found.size();
  const bool plausible = vark::compressor_could_write(found.walk);
  if (parsed.has("json")) {
    print(cli::json_object()
              .add_offset("offset", offset)
              .add_raw("snes_address", snes_json(offset, context))
              .add("token_count", unsigned{found.token_count})
              .add("packed_size", std::uint64_t{found.size()})
              .add("unpacked_size", unsigned{found.walk.decoded_size})
              .add_offset("last_byte", end - 1)
              .add_offset("next_free_byte", end)
              .add("compressor_could_write", plausible)
              .add_raw("evidence_failed", rule_names_json(verdict))
              .add("listed_by_scan", verdict.listed_by_scan)
              .add("listed_by_scan_all", verdict.listed_by_scan_all)
              .text() + "\n");
  } else {
    print("block at " + companion::describe(offset, context) + ": " +
          plural(found.token_count, "token") + ", " + plural(found.size(), "byte") + " packed, " +
          plural(found.walk.decoded_size, "byte") + " unpacked\n" +
          "  first byte " + companion::describe(offset, context) + "\n" + "  last byte  " +
          companion::describe(end - 1, context) + "\n" + "  next free  " +
          companion::describe(end, context) + "\n" +
          (plausible ? "  a block that a compressor could have written\n"
                     : "  not a block that a compressor writes: " + doubt_of(found.walk) + "\n") +
          scan_line(verdict, cli::name_of(image_arg.path), context));
  }
  return report_delivered("the block was described");
}

// --- addr -----------------------------------------------------------------------

outcome run_addr(const cli::parsed_options& parsed) {
  std::uint32_t offset = 0;
  companion::address_context context;
  outcome step = locate_address(parsed.positionals[0], parsed.positionals[1], parsed, context, offset);
  if (!step) return step;
  const std::uint64_t rom_offset = offset >= context.copier_size ? offset - context.copier_size : 0;
  const std::string map_name =
      context.map ? std::string(vark::snes::mapping_name(*context.map)) : std::string();
  if (parsed.has("json")) {
    print(cli::json_object()
              .add_offset("file_offset", offset)
              .add_offset("rom_offset", rom_offset)
              .add_raw("snes_address", snes_json(offset, context))
              .add("mapping", map_name)
              .add("mapping_source", context.map_source)
              .add("copier_header", context.copier_size != 0)
              .add("file_size", context.file_size)
              .text() + "\n");
  } else {
    const std::string snes = companion::snes_text(offset, context);
    print(companion::describe(offset, context) + "\n" + "  file offset " + hex(offset) +
          (context.copier_size ? ", ROM offset " + hex(rom_offset) + " after the 512-byte copier header"
                               : ", no copier header") +
          "\n" + "  SNES address " + (snes.empty() ? "none" : snes) + "\n" +
          "  memory map " + (context.map ? map_name + ", from " : "unknown: ") +
          context.map_source + "\n");
  }
  return report_delivered("the address was converted");
}

// --- unpack -----------------------------------------------------------------------

outcome run_unpack(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  const cli::argument& output_arg = parsed.positionals[2];
  std::uint32_t offset = 0;
  companion::address_context context;
  outcome step = locate_address(image_arg, parsed.positionals[1], parsed, context, offset);
  if (!step) return step;
  const cli::write_rules rules = new_output_rules(parsed);
  const bool to_standard_output = cli::is_standard_output(output_arg.path, rules);
  if (!to_standard_output && cli::same_file(image_arg.path, output_arg.path))
    return outcome::failure("the output file is the image; nothing written");
  bytes block_bytes;
  vark::located_block found{};
  step = read_block_at(image_arg, offset, block_bytes, found);
  if (!step) return step;
  if (!found.valid())
    return outcome::failure("no valid block at " + companion::describe(offset, context) + ": " +
                            problem_of(found) + "; nothing written");
  bytes decoded;
  decode_located(block_bytes.data(), found, decoded);

  step = cli::write_file_safely(output_arg.path, rules, [&](const bytes*, bytes& next) {
    next = decoded;
    return outcome::ok();
  });
  if (!step) return step;
  const std::string output = cli::output_name(output_arg.path, rules);
  if (to_standard_output) report_to_standard_error();
  if (parsed.has("json"))
    print(cli::json_object()
              .add("command", "unpack")
              .add_offset("offset", offset)
              .add_raw("snes_address", snes_json(offset, context))
              .add("packed_size", std::uint64_t{found.size()})
              .add("unpacked_size", std::uint64_t{decoded.size()})
              .add("output", cli::name_of(output_arg.path))
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  else
    print(done_or_would("unpacked ", "would unpack ") + plural(decoded.size(), "byte") +
          " from the " + std::to_string(found.size()) + "-byte block at " +
          companion::describe(offset, context) + " into " + output +
          done_or_would("", " (--dry-run: nothing written)") + "\n");
  return report_delivered(output + " was written");
}

}  // namespace companion
