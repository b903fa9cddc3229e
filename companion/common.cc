#include "companion/common.h"

#include <cinttypes>
#include <cstdio>
#include <system_error>

#include "cli/console.h"
#include "cli/files.h"
#include "cli/json.h"
#include "cli/safe_write.h"
#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "snes/notation.h"

namespace companion {

using cli::outcome;

const char program[] = "varkestrolium_c";

cli::write_rules new_output_rules(const cli::parsed_options& parsed) {
  cli::write_rules rules;
  rules.may_replace = parsed.has("force");
  rules.replace_hint = force_hint;
  rules.reads_current = false;  // the new content does not depend on it
  rules.dash_is_standard_output = true;
  return rules;
}

void warn(const std::string& message) {
  cli::console_flush();
  std::fprintf(stderr, "%s: warning: %s\n", program, message.c_str());
}

void note(const std::string& message) {
  cli::console_flush();
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, value);
  return text;
}


namespace {
bool report_on_standard_error = false;
}  // namespace

void print(const std::string& text) {
  if (!report_on_standard_error) return cli::console_write(text.data(), text.size());
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void report_to_standard_error() {
  cli::console_flush();
  report_on_standard_error = true;
}

std::string done_or_would(const std::string& done, const std::string& would) {
  return cli::rehearsing_writes() ? would : done;
}

// Reads the image's address context and the file offset that `arg` names.
outcome locate_address(const cli::argument& image, const cli::argument& arg,
                       const cli::parsed_options& parsed, companion::address_context& context,
                       std::uint32_t& offset) {
  outcome step = companion::load_address_context(image, parsed, context);
  if (!step) return step;
  return companion::resolve_address(arg, context, offset);
}

// Why a located block is not a valid one.
std::string problem_of(const vark::located_block& found) { return vark::block_problem(found); }

// Why a valid block is not one that a compressor writes.
std::string doubt_of(const vark::block_walk& walk) { return vark::block_doubt(walk); }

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
  // The companion packs one block a run.
  vark::compress_result result = vark::compress(input.data(), input.size(), vark::memory_use::once_per_run);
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
  vark::decode_located(block_bytes, found, out);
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

outcome parse_table_file(const std::string& name, std::string_view content, vark::text::table_file& table) {
  vark::text::parsed_table read = vark::text::parse_table(content);
  for (const std::string& warning : read.warnings) warn(name + ": " + warning);
  if (!read) {
    std::string why = "the table " + name + " cannot be read:";
    for (const std::string& error : read.errors) why += "\n  " + error;
    return outcome::failure(why);
  }
  table = std::move(read.file);
  return outcome::ok();
}

}  // namespace companion
