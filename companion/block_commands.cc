// The block commands: pack, insert, info, addr and unpack.
#include "companion/commands.h"

#include <algorithm>

#include "cli/files.h"
#include "cli/json.h"
#include "cli/safe_write.h"
#include "companion/common.h"
#include "encoder/encoder.h"
#include "format/format.h"
#include "snes/notation.h"

namespace companion {

using cli::outcome;

// --- pack -----------------------------------------------------------------------

outcome run_pack(const cli::parsed_options& parsed) {
  const cli::argument& input_arg = parsed.positionals[0];
  const cli::argument& output_arg = parsed.positionals[1];
  if (cli::same_file(input_arg.path, output_arg.path))
    return outcome::failure("the output file is the input file; nothing written");
  bytes input, block;
  outcome step = read_input(input_arg, input);
  if (step) step = pack_block(input, block);
  if (!step) return step;
  if (input.empty())
    warn(cli::name_of(input_arg.path) + " is empty; the block decodes to nothing");

  cli::write_rules rules;
  rules.may_replace = parsed.has("force");
  rules.replace_hint = force_hint;
  step = cli::write_file_safely(output_arg.path, rules, [&](const bytes*, bytes& next) {
    next = block;
    return outcome::ok();
  });
  if (!step) return step;
  if (parsed.has("json"))
    print(cli::json_object()
              .add("command", "pack")
              .add("input_size", std::uint64_t{input.size()})
              .add("block_size", std::uint64_t{block.size()})
              .add("output", cli::name_of(output_arg.path))
              .text());
  else
    print("input " + std::to_string(input.size()) + " bytes, block " +
          std::to_string(block.size()) + " bytes" + ratio_text(input.size(), block.size()) + "\n");
  return report_delivered(cli::name_of(output_arg.path) + " was written");
}

// --- insert -----------------------------------------------------------------------

namespace {

// What insertion found and did, for the report.
struct insertion {
  std::uint32_t offset;
  std::string at;  // the offset in words, both forms
  bytes input, block;
  bytes expected;
  bool force = false, expect = false;
  vark::located_block old{};
};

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

// The guards of an insertion into `image`, as it is under the lock.
outcome check_insertion(insertion& job, const bytes& image, const std::string& expect_name) {
  const std::string& at = job.at;
  const std::string sizes = "the new block takes " + std::to_string(job.block.size()) + " bytes";
  job.old = vark::locate_block(image.data(), image.size(), job.offset);
  if (job.offset > image.size() || job.block.size() > image.size() - job.offset)
    return outcome::failure(
        sizes + " but only " +
        std::to_string(job.offset > image.size() ? 0 : image.size() - job.offset) +
        " lie between " + at + " and the end of the image; image untouched");
  if (job.expect) {
    outcome same = check_expected(job, image, expect_name);
    if (!same) return same;
  } else if (!job.force) {
    if (!job.old.valid())
      return outcome::failure("no valid block at " + at + " (" + problem_of(job.old) + "); " +
                              sizes + "; image untouched (-f writes anyway)");
    if (!vark::compressor_could_write(job.old.walk))
      return outcome::failure("the bytes at " + at + " are not a block that a compressor writes (" +
                              doubt_of(job.old.walk) +
                              "): is the address right? Image untouched (--expect FILE checks "
                              "them against an earlier unpacked copy, -f writes anyway)");
  }
  if (!job.force && job.block.size() > job.old.size())
    return outcome::failure(sizes + ", the old one at " + at + " " +
                            std::to_string(job.old.size()) + " (" +
                            std::to_string(job.block.size() - job.old.size()) +
                            " too many); image untouched (-f writes anyway)");
  return outcome::ok();
}

}  // namespace

outcome run_insert(const cli::parsed_options& parsed) {
  const cli::argument& input_arg = parsed.positionals[0];
  const cli::argument& image_arg = parsed.positionals[1];
  insertion job;
  companion::address_context context;
  outcome step = locate_address(image_arg, parsed.positionals[2], parsed, context, job.offset);
  if (!step) return step;
  job.at = companion::describe(job.offset, context);
  job.force = parsed.has("force");
  job.expect = parsed.has("expect");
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
    outcome fits = check_insertion(job, *image, expect_name);
    if (!fits) return fits;
    next = *image;
    std::copy(job.block.begin(), job.block.end(), next.begin() + job.offset);
    return outcome::ok();
  });
  if (!step) return step;

  const std::string old_size =
      job.old.valid() ? std::to_string(job.old.size()) + "-byte" : "invalid";
  if (parsed.has("json"))
    print(cli::json_object()
              .add("command", "insert")
              .add("input_size", std::uint64_t{job.input.size()})
              .add("block_size", std::uint64_t{job.block.size()})
              .add("offset", std::uint64_t{job.offset})
              .add_raw("snes_address", snes_json(job.offset, context))
              .add("old_block_size", std::uint64_t{job.old.valid() ? job.old.size() : 0})
              .add("image", cli::name_of(image_arg.path))
              .text());
  else
    print("input " + std::to_string(job.input.size()) + " bytes, block " +
          std::to_string(job.block.size()) + " bytes" +
          ratio_text(job.input.size(), job.block.size()) + ", written at " + job.at +
          " over the " + old_size + " block\n");
  return report_delivered(cli::name_of(image_arg.path) + " was written");
}

// --- info -----------------------------------------------------------------------

outcome run_info(const cli::parsed_options& parsed) {
  std::uint32_t offset = 0;
  companion::address_context context;
  outcome step = locate_address(parsed.positionals[0], parsed.positionals[1], parsed, context, offset);
  bytes block_bytes;
  vark::located_block found{};
  if (step) step = read_block_at(parsed.positionals[0], offset, block_bytes, found);
  if (!step) return step;
  if (!found.valid())
    return outcome::failure("no valid block at " + companion::describe(offset, context) + ": " +
                            problem_of(found));

  const std::uint64_t end = std::uint64_t{offset} + found.size();
  const bool plausible = vark::compressor_could_write(found.walk);
  if (parsed.has("json")) {
    print(cli::json_object()
              .add("offset", std::uint64_t{offset})
              .add_raw("snes_address", snes_json(offset, context))
              .add("token_count", unsigned{found.token_count})
              .add("packed_size", std::uint64_t{found.size()})
              .add("unpacked_size", unsigned{found.walk.decoded_size})
              .add("last_byte", end - 1)
              .add("next_free_byte", end)
              .add("compressor_could_write", plausible)
              .text());
  } else {
    print("block at " + companion::describe(offset, context) + ": " +
          plural(found.token_count, "token") + ", " + std::to_string(found.size()) +
          " bytes packed, " + std::to_string(found.walk.decoded_size) + " bytes unpacked\n" +
          "  first byte " + companion::describe(offset, context) + "\n" + "  last byte  " +
          companion::describe(end - 1, context) + "\n" + "  next free  " +
          companion::describe(end, context) + "\n" +
          (plausible ? "  a block that a compressor could have written\n"
                     : "  not a block that a compressor writes: " + doubt_of(found.walk) + "\n"));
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
              .add("file_offset", std::uint64_t{offset})
              .add("rom_offset", rom_offset)
              .add_raw("snes_address", snes_json(offset, context))
              .add("mapping", map_name)
              .add("mapping_source", context.map_source)
              .add("copier_header", context.copier_size != 0)
              .add("file_size", context.file_size)
              .text());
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
  if (cli::same_file(image_arg.path, output_arg.path))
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

  cli::write_rules rules;
  rules.may_replace = parsed.has("force");
  rules.replace_hint = force_hint;
  step = cli::write_file_safely(output_arg.path, rules, [&](const bytes*, bytes& next) {
    next = decoded;
    return outcome::ok();
  });
  if (!step) return step;
  if (parsed.has("json"))
    print(cli::json_object()
              .add("command", "unpack")
              .add("offset", std::uint64_t{offset})
              .add_raw("snes_address", snes_json(offset, context))
              .add("packed_size", std::uint64_t{found.size()})
              .add("unpacked_size", std::uint64_t{decoded.size()})
              .add("output", cli::name_of(output_arg.path))
              .text());
  else
    print("unpacked " + plural(decoded.size(), "byte") + " from the " +
          std::to_string(found.size()) + "-byte block at " + companion::describe(offset, context) +
          " into " +
          cli::name_of(output_arg.path) + "\n");
  return report_delivered(cli::name_of(output_arg.path) + " was written");
}

}  // namespace companion
