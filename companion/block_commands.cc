// The block commands: pack, info, addr and unpack.
#include "companion/commands.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "cli/files.h"
#include "cli/json.h"
#include "cli/safe_write.h"
#include "companion/common.h"
#include "decoder/decode_at.h"
#include "encoder/encoder.h"
#include "format/format.h"
#include "scan/scan.h"
#include "snes/notation.h"

namespace companion {

using cli::outcome;

// --- pack -----------------------------------------------------------------------

outcome run_pack(const cli::parsed_options& parsed) {
  // Refusals come first, then both steps of the work, then the write, and the report last. Nothing
  // reaches the output until the whole block exists in memory.
  const cli::argument& input_arg = parsed.positionals[0];
  const cli::argument& output_arg = parsed.positionals[1];
  const cli::write_rules rules = new_output_rules(parsed);
  // Settled before the same-file test, because an output of "-" that means standard output is no
  // path to compare with the input.
  const bool to_standard_output = cli::is_standard_output(output_arg.path, rules);
  if (!to_standard_output && cli::same_file(input_arg.path, output_arg.path))
    return outcome::failure("the output file is the input file; nothing written");
  // Both steps share one outcome: packing runs only if the read succeeded, and the first failure
  // is what the command returns. An empty input is not a failure; it packs and only draws a
  // warning.
  bytes input, block;
  outcome step = read_input(input_arg, input);
  if (step) step = pack_block(input, block);
  if (!step) return step;
  if (input.empty())
    warn(cli::name_of(input_arg.path) + " is empty; the block decodes to nothing");

  // Taken before the write, since the editor below moves the block's bytes away and block.size()
  // would no longer give the packed size for the report.
  const std::size_t block_size = block.size();
  // The editor ignores the current content it is offered, in line with the rule in
  // new_output_rules that the new content does not depend on it.
  step = cli::write_file_safely(output_arg.path, rules, [&](const bytes*, bytes& next) {
    next = std::move(block);  // the editor runs once
    return outcome::ok();
  });
  if (!step) return step;
  const std::string output = cli::output_name(output_arg.path, rules);
  // Called after the block has gone out and before the first print, so that the report can't mix
  // with the data on standard output.
  if (to_standard_output) report_to_standard_error();
  if (parsed.has("json"))
    print(cli::json_object()
              .add("command", "pack")
              .add("input_size", std::uint64_t{input.size()})
              .add("block_size", std::uint64_t{block_size})
              .add("output", cli::raw_name_of(output_arg.path))
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  else
    print("input " + plural(input.size(), "byte") + ", block " + plural(block_size, "byte") +
          ratio_text(input.size(), block_size) +
          done_or_would("", "; would write " + output + " (--dry-run: nothing written)") + "\n");
  // The output already stands here, so a report that can't be delivered fails with words that
  // still say the file was written.
  return report_delivered(output + " was written");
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
  // The reasons are worded for the default minimum, which is what scan uses when run without
  // --min-size.
  const std::uint32_t min_size = vark::default_min_size;
  if (verdict.listed_by_scan) return "  scan lists it\n";
  std::string reasons;
  // Joins the words of the failed rules with "; ". Only the not_inside rule adds a place, because
  // inside_of is read for that rule alone; the caller must have made it a file offset by then.
  for (vark::scan_rule rule : verdict.failed) {
    reasons += (reasons.empty() ? "" : "; ") + vark::scan_rule_words(verdict, rule, min_size);
    if (rule == vark::scan_rule::not_inside)
      reasons += ", at " + describe(verdict.inside_of, context);
  }
  const std::string scan = std::string(program) + " scan " + image_name;
  if (verdict.listed_by_scan_all)
    return "  scan leaves it out: " + reasons + "; " + scan + " --all lists it\n";
  // Stays empty when the size rule is not the first to fail; the line then gives the reasons and
  // suggests no command.
  std::string lister;
  // Reached only when neither listing holds, and front() needs at least one failed rule. A minimum
  // equal to the block's own unpacked size lets it pass the size rule. If that was the only
  // failure for a block of 12 bytes, the hint is "scan IMAGE --min-size 12 lists it"; with further
  // failures it becomes "scan IMAGE --all --min-size 12 lists it".
  if (verdict.failed.front() == vark::scan_rule::min_size) {
    const std::string smaller = " --min-size " + std::to_string(verdict.block.unpacked_size);
    lister = "; " + scan + (verdict.failed.size() == 1 ? "" : " --all") + smaller + " lists it";
  }
  return "  scan and scan --all leave it out: " + reasons + lister + "\n";
}

std::string rule_names_json(const vark::block_verdict& verdict) {
  // The opening bracket makes the length 1, so a length above 1 means a name is already there and
  // a comma is due. No failed rules gives "[]".
  std::string names = "[";
  for (vark::scan_rule rule : verdict.failed)
    names += (names.size() > 1 ? ", " : "") + cli::json_string(vark::scan_rule_name(rule));
  return names + "]";
}

}  // namespace

// Works on a slice of the image that begins at start, not at the file's first byte. Positions
// passed to the block functions are relative to that slice, and positions reported are file
// offsets.
outcome run_info(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  std::uint32_t offset = 0;
  companion::address_context context;
  outcome step = locate_address(image_arg, parsed.positionals[1], parsed, context, offset);
  // The most the block can take, and the bytes before it where scan's
  // judgement looks for blocks it may start inside.
  const std::uint32_t start = offset > scan_look_back ? offset - scan_look_back : 0;
  // With offset 0x500000 the slice starts at 0x100000 and the block lies at index 0x400000 in it.
  // With offset 0x2DBA3, less than the look-back, the slice starts at 0 and the index is the
  // offset itself.
  bytes part;
  if (step)
    step = cli::read_range(image_arg.path, start,
                           std::size_t{offset - start} + vark::header_size + vark::window_size, part);
  if (!step) return step;
  // Validity is settled before any judgement: an invalid block ends the command here, while one
  // that scan would leave out is still described.
  const vark::located_block found = vark::locate_block(part.data(), part.size(), offset - start);
  if (!found.valid())
    return outcome::failure("no valid block at " + companion::describe(offset, context) + ": " +
                            problem_of(found));
  vark::block_verdict verdict = vark::judge_block(part.data(), part.size(), offset - start);
  // judge_block counts from the start of the slice, so this turns its answer into a file offset.
  // With start 0x100000, 0x3FFF00 becomes 0x4FFF00. It must come before scan_line, which prints
  // the value.
  verdict.inside_of += start;

  // One past the last byte, in 64 bits so that the sum can't wrap. A 36-byte block at 0x2DBA3 ends
  // at 0x2DBC7, which is the next free byte, and its last byte is 0x2DBC6.
  const std::uint64_t end = std::uint64_t{offset} + found.size();
  // A separate question from validity: a block that fails this is still reported and the command
  // still succeeds. doubt_of is asked for words only in that case.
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
  // An offset inside the copier header has no ROM offset and shows as 0; without the test the
  // unsigned subtraction would wrap. With a 512-byte header, file offset 0x2DDA3 is ROM offset
  // 0x2DBA3; without a header the two are equal.
  const std::uint64_t rom_offset = offset >= context.copier_size ? offset - context.copier_size : 0;
  // Empty when the map is not known. JSON then carries an empty mapping, and mapping_source says
  // why there is none.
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
    // An empty text means that no SNES address shows this offset, which is an answer and not an
    // error: the text report says "none" and the JSON says null.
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
  // The block is taken from the bytes read for the memory map.
  context.keep_image = true;
  // keep_image has to be set before this call, which is where the image is read and may be kept.
  outcome step = locate_address(image_arg, parsed.positionals[1], parsed, context, offset);
  if (!step) return step;
  const cli::write_rules rules = new_output_rules(parsed);
  const bool to_standard_output = cli::is_standard_output(output_arg.path, rules);
  // Unpacking over the image would replace all of it with one decoded block, so this is refused
  // even with -f.
  if (!to_standard_output && cli::same_file(image_arg.path, output_arg.path))
    return outcome::failure("the output file is the image; nothing written");
  bytes block_bytes;
  // Borrows its bytes from either context.image or block_bytes. Both live until the function
  // returns, so the pointer holds through the decoding.
  const std::uint8_t* block = nullptr;
  std::size_t available = 0;
  const std::size_t most = vark::header_size + vark::window_size;
  // Present only when the image was small enough to be read whole. Otherwise the else branch reads
  // from the file just the span a block can take.
  if (context.image) {
    const cli::file_bytes& image = *context.image;
    // The test guards the subtraction against an offset at or past the end. In an image of
    // 0x100000 bytes, offset 0xFFFF0 leaves 16 bytes, so available is 16 even though a block could
    // take more.
    available = offset < image.size ? std::min(image.size - offset, most) : 0;
    block = available ? image.data.get() + offset : nullptr;
  } else {
    step = cli::read_range(image_arg.path, offset, most, block_bytes);
    if (!step) return step;
    block = block_bytes.data();
    available = block_bytes.size();
  }
  // Uncleared: only the pages that the decoded bytes take are touched.
  std::unique_ptr<std::uint8_t[]> decoded(new std::uint8_t[vark::out_buffer_size]);
  // The decoder is told how many bytes are really there, so a block near the end of the image is
  // judged on those alone.
  const vark::decoded_block found = vark::decode_block_at(block, available, decoded.get());
  if (!found.valid)
    return outcome::failure("no valid block at " + companion::describe(offset, context) + ": " +
                            problem_of(found.found) + "; nothing written");
  const std::size_t unpacked_size = found.decoded_size;

  // Writes only the decoded part of the buffer. The bytes after unpacked_size were never set and
  // must not reach the file.
  step = cli::write_file_safely(output_arg.path, rules, decoded.get(), unpacked_size);
  if (!step) return step;
  const std::string output = cli::output_name(output_arg.path, rules);
  if (to_standard_output) report_to_standard_error();
  if (parsed.has("json"))
    print(cli::json_object()
              .add("command", "unpack")
              .add_offset("offset", offset)
              .add_raw("snes_address", snes_json(offset, context))
              .add("packed_size", std::uint64_t{found.packed_size})
              .add("unpacked_size", std::uint64_t{unpacked_size})
              .add("output", cli::raw_name_of(output_arg.path))
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  else
    print(done_or_would("unpacked ", "would unpack ") + plural(unpacked_size, "byte") +
          " from the " + std::to_string(found.packed_size) + "-byte block at " +
          companion::describe(offset, context) + " into " + output +
          done_or_would("", " (--dry-run: nothing written)") + "\n");
  return report_delivered(output + " was written");
}

}  // namespace companion
