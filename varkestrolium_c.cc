// varkestrolium_c: the companion of varkestrolium_d.  Packs files into the
// smallest block of its format, inserts them into images safely, and
// describes and unpacks the blocks of an image.
//
//   varkestrolium_c COMMAND [options] arguments...   (varkestrolium_c --help)
//
// Exit status: 0 when the command was done (and every file it wrote was
// verified), 1 on any error, with the reason on standard error.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/files.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/safe_write.h"
#include "companion/addresses.h"
#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "format/locate.h"
#include "snes/notation.h"

namespace {

using cli::outcome;
using bytes = std::vector<std::uint8_t>;

const char program[] = "varkestrolium_c";

// Rewriting an image means holding it in memory; the largest SNES images
// are a few MiB, so this leaves room for any of them.
constexpr std::uint64_t max_image_size = std::uint64_t{64} << 20;

struct command {
  const char* name;
  const char* arguments;  // "INPUT IMAGE ADDRESS"
  std::size_t positional_count;
  const char* summary;    // one line, for the list of commands
  const char* details;    // the rest of its help
  std::vector<cli::option_spec> options;
  outcome (*run)(const cli::parsed_options& parsed);
};

// --- messages and reports -----------------------------------------------------

int fail(const std::string& message) {
  cli::console_flush();
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  return 1;
}

void warn(const std::string& message) {
  cli::console_flush();
  std::fprintf(stderr, "%s: warning: %s\n", program, message.c_str());
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, value);
  return text;
}

std::string plural(std::uint64_t count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

void print(const std::string& text) { cli::console_write(text.data(), text.size()); }

std::string ratio_text(std::size_t input_size, std::size_t block_size) {
  if (input_size == 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, ", ratio %.1f%%", 100.0 * block_size / input_size);
  return text;
}

// --- arguments ----------------------------------------------------------------

// Reads the image's address context and the file offset that `arg` names.
outcome locate_address(const cli::argument& image, const cli::argument& arg,
                       const cli::parsed_options& parsed, companion::address_context& context,
                       std::uint32_t& offset) {
  outcome step = companion::load_address_context(image, parsed, context);
  if (!step) return step;
  return companion::resolve_address(arg, context, offset);
}

// Why a located block is not a valid one.
std::string problem_of(const vark::located_block& found) {
  if (!found.header_inside) return "its two header bytes do not lie inside the file";
  if (found.walk.status == vark::walk_status::too_large)
    return "it would decode to 65,536 bytes or more";
  if (found.available == vark::window_size) return "its stream runs past the 65,536-byte window";
  return "its stream runs past the end of the file";
}

// Why a valid block is not one that a compressor writes.
std::string doubt_of(const vark::block_walk& walk) {
  if (walk.decoded_size == 0) return "it decodes to nothing";
  return "its token " + std::to_string(walk.reach_before_start) +
         " copies from before the first byte";
}

// Reads a file to pack: at most the largest input a block can hold.
outcome read_input(const cli::argument& arg, bytes& input) {
  cli::start_of_file read;
  outcome step = cli::read_start_of(arg.path, vark::max_input_size, read);
  if (!step) return step;
  if (!read.complete) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(arg.path, error);
    const std::string limit = std::to_string(vark::max_input_size);
    if (error || size <= vark::max_input_size)
      return outcome::failure(cli::name_of(arg.path) + " holds more than " + limit +
                              " bytes; a block decodes to " + limit + " at most");
    return outcome::failure("the input is " + std::to_string(size) + " bytes; a block decodes to " +
                            limit + " at most (" + std::to_string(size - vark::max_input_size) +
                            " too many)");
  }
  input = std::move(read.content);
  return outcome::ok();
}

// Compresses `input` into `block`, or says why it can't be.
outcome pack_block(const bytes& input, bytes& block) {
  vark::compress_result result = vark::compress(input.data(), input.size());
  switch (result.status) {
    case vark::compress_status::ok:
      block = std::move(result.block);
      return outcome::ok();
    case vark::compress_status::input_too_large:
      return outcome::failure("the input is " + std::to_string(input.size()) +
                              " bytes; a block decodes to " +
                              std::to_string(vark::max_input_size) + " at most");
    case vark::compress_status::stream_too_long:
      return outcome::failure("the smallest block's stream takes " +
                              std::to_string(result.stream_size) + " bytes; the window holds " +
                              std::to_string(vark::window_size) + " (" +
                              std::to_string(result.stream_size - vark::window_size) +
                              " too many)");
    case vark::compress_status::self_check_failed:
      break;
  }
  return outcome::failure("internal error: the block did not decode back to the input; nothing written");
}

// Decodes the valid block `found` whose header lies at bytes[0] into `out`.
void decode_located(const std::uint8_t* block_bytes, const vark::located_block& found, bytes& out) {
  bytes window(vark::window_size), decoded(vark::out_buffer_size);
  std::copy(block_bytes + vark::header_size, block_bytes + vark::header_size + found.available,
            window.begin());
  vark::decode_block(found.token_count, window.data(), decoded.data());
  out.assign(decoded.begin(), decoded.begin() + found.walk.decoded_size);
}

// Reads what a block at `offset` of the image can take: its header and the
// window behind it, never the rest of the image.
outcome read_block_at(const cli::argument& image, std::uint32_t offset, bytes& block_bytes,
                      vark::located_block& found) {
  outcome step = cli::read_range(image.path, offset, vark::header_size + vark::window_size,
                                 block_bytes);
  if (!step) return step;
  found = vark::locate_block(block_bytes.data(), block_bytes.size(), 0);
  return outcome::ok();
}

// Ends a command that did its work: standard output must have taken the
// report, unless its reader left early.
outcome report_delivered(const std::string& done) {
  if (cli::console_finish() != cli::console_state::failed) return outcome::ok();
  return outcome::system_failure(done + ", but the report could not be written to standard output",
                                 cli::console_errno());
}

const char force_hint[] = "-f replaces it";

// The SNES address of a file offset for a JSON report: a string, or null.
std::string snes_json(std::uint64_t offset, const companion::address_context& context) {
  const std::string text = companion::snes_text(offset, context);
  return text.empty() ? "null" : cli::json_string(text);
}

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

// --- the command table ---------------------------------------------------------

const cli::option_spec force_option{"force", 'f', nullptr, "replace an existing output file"};
const cli::option_spec json_option{"json", 0, nullptr, "print the report as one JSON object"};

const std::vector<command>& commands() {
  static const std::vector<command> table = {
      {"pack", "INPUT OUTPUT", 2, "pack INPUT into the smallest block, as the new file OUTPUT",
       "The block decodes back to INPUT (at most 65,535 bytes); it is decoded in\n"
       "memory and compared before anything is written.  An existing OUTPUT is\n"
       "kept unless -f is given.\n",
       {force_option, json_option},
       run_pack},
      {"insert", "INPUT IMAGE ADDRESS", 3, "pack INPUT and write it over the block at ADDRESS",
       "Writes only when the bytes at ADDRESS are a block that a compressor could\n"
       "have written (or decode to the --expect file) and the new block is no\n"
       "longer than it.  IMAGE is replaced atomically under a lock: a temporary\n"
       "file beside it, flushed to disk, read back and renamed over it.  Bytes\n"
       "after a shorter block keep the old block's tail.\n",
       {{"force", 'f', nullptr,
         "write even over an invalid block, an empty input or a longer block\n"
         "                        (never past the end of the image)"},
        {"expect", 0, "FILE",
         "write only if the old block decodes to exactly FILE's bytes"},
        companion::map_option, companion::copier_option, json_option},
       run_insert},
      {"info", "IMAGE ADDRESS", 2, "describe the block at ADDRESS",
       "Prints its token count, packed and unpacked sizes, the bytes it takes\n"
       "and the next free byte, and whether a compressor could have written it.\n"
       "Reads only the bytes the block can take, and the image's first 16 MiB\n"
       "for its memory map.\n",
       {companion::map_option, companion::copier_option, json_option},
       run_info},
      {"unpack", "IMAGE ADDRESS OUTPUT", 3, "decode the block at ADDRESS into the new file OUTPUT",
       "No banner and no trace (varkestrolium_d traces).  An existing OUTPUT is\n"
       "kept unless -f is given.\n",
       {force_option, companion::map_option, companion::copier_option, json_option},
       run_unpack},
      {"addr", "IMAGE ADDRESS", 2, "convert ADDRESS between file offset and SNES address",
       "Prints both forms of ADDRESS, the ROM offset past any copier header and\n"
       "where the memory map comes from.\n",
       {companion::map_option, companion::copier_option, json_option},
       run_addr},
  };
  return table;
}

const char address_help[] =
    "\nADDRESS is a file offset in hexadecimal, with or without 0x (0x2DBA3,\n"
    "2dba3), or a SNES address as a debugger shows it ($C2:DBA3, C2:DBA3,\n"
    "$C2DBA3, $C2/DBA3), read with the image's memory map past any 512-byte\n"
    "copier header.\n";

std::string usage_line(const command& c) {
  return std::string("usage: ") + program + " " + c.name + " [options] " + c.arguments + "\n";
}

std::string command_help(const command& c) {
  std::string text = usage_line(c) + "\n" + c.summary + ".\n" + c.details;
  if (std::string(c.arguments).find("ADDRESS") != std::string::npos) text += address_help;
  return text + "\noptions:\n" + cli::describe_options(c.options);
}

std::string program_help() {
  std::string text = std::string("usage: ") + program +
                     " COMMAND [options] arguments...\n\n"
                     "Packs data into the smallest block of varkestrolium_d's format and\n"
                     "works with the blocks of SNES images.\n\ncommands:\n";
  for (const command& c : commands()) {
    std::string left = std::string("  ") + c.name;
    left.resize(10, ' ');
    text += left + c.summary + "\n";
  }
  return text + "\n" + program + " COMMAND --help explains one.  Options: --help, --version.\n";
}

std::string command_names() {
  std::string names;
  for (const command& c : commands()) names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

int run_command(const command& c, const std::vector<cli::argument>& args) {
  cli::parsed_options parsed;
  outcome step = cli::parse_options(args, c.options, parsed);
  if (!step) {
    std::string options = cli::describe_options(c.options);
    options.pop_back();  // fail ends the line
    return fail(step.message() + " for " + c.name + "\n" + usage_line(c) + "options:\n" + options);
  }
  if (parsed.help) {
    print(command_help(c));
    return 0;
  }
  if (parsed.positionals.size() != c.positional_count)
    return fail(std::string(c.name) + " takes " + c.arguments + ", " +
                plural(parsed.positionals.size(), "argument") + " given\n" + usage_line(c) +
                "(" + program + " " + c.name + " --help explains it)");
  step = c.run(parsed);
  return step ? 0 : fail(step.message());
}

int dispatch(const std::vector<cli::argument>& args) {
  if (args.empty())
    return fail(std::string("no command given; the commands are ") + command_names() + "\n" +
                "(" + program + " --help lists them)");
  const std::string& first = args[0].text;
  if (first == "-h" || first == "--help" || first == "help") {
    print(program_help());
    return 0;
  }
  if (first == "--version") {
    print(std::string(program) + " " + VARK_VERSION + "\n");
    return 0;
  }
  for (const command& c : commands())
    if (first == c.name) return run_command(c, {args.begin() + 1, args.end()});
  return fail("unknown command '" + first + "'; the commands are " + command_names() + "\n(" +
              program + " --help lists them)");
}

int run(const std::vector<cli::argument>& args) {
  try {
    const int status = dispatch(args);
    if (status == 0 && cli::console_finish() == cli::console_state::failed)
      return fail(outcome::system_failure("cannot write to standard output", cli::console_errno())
                      .message());
    return status;
  } catch (const std::bad_alloc&) {
    return fail("out of memory; nothing written");
  } catch (const std::exception& error) {
    return fail(std::string("internal error: ") + error.what() + "; nothing written");
  }
}

}  // namespace

CLI_MAIN(run)
