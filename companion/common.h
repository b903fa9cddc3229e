// What the companion's commands share: messages and reports on the
// console, reading inputs and blocks, packing, and the words for a block
// that is not valid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/outcome.h"
#include "cli/safe_write.h"
#include "companion/addresses.h"
#include "format/locate.h"
#include "format/words.h"
#include "snes/limits.h"
#include "text/table.h"

namespace companion {

using bytes = std::vector<std::uint8_t>;

extern const char program[];  // "varkestrolium_c"

// The largest image a command holds whole.
using vark::snes::max_image_size;

// How an existing output may be replaced, for refusals.
extern const char force_hint[];

// How a command writes a new OUTPUT file: replaced only with -f, never read
// first, "-" standard output.
cli::write_rules new_output_rules(const cli::parsed_options& parsed);

// "varkestrolium_c: warning: ..." on standard error.
void warn(const std::string& message);

// "varkestrolium_c: ..." on standard error: what was done beside the work
// asked (a stale temporary file removed).
void note(const std::string& message);

// Appends `text` to the report on standard output (standard error once
// report_to_standard_error was called).
void print(const std::string& text);

// Sends the rest of the report to standard error: standard output carries
// the data ("-" as the output file).
void report_to_standard_error();

// `done` ("wrote"), or `would` ("would write") when writes are rehearsed
// (--dry-run).
std::string done_or_would(const std::string& done, const std::string& would);

// "0x2DBA3".
std::string hex(std::uint64_t value);

// "1 byte", "36 bytes".
using vark::plural;

// ", ratio 3.7%", or "" for an empty input.
using vark::ratio_text;

// Ends a command that did its work (`done` says what): standard output must
// have taken the report, unless its reader left early.
cli::outcome report_delivered(const std::string& done);

// Reads the image's address context and the file offset that `arg` names.
cli::outcome locate_address(const cli::argument& image, const cli::argument& arg,
                            const cli::parsed_options& parsed, address_context& context,
                            std::uint32_t& offset);

// Why a located block is not a valid one.
std::string problem_of(const vark::located_block& found);

// Why a valid block is not one that a compressor writes.
std::string doubt_of(const vark::block_walk& walk);

// Reads a file to pack: at most the largest input a block can hold, with a
// refusal that says so past that.
cli::outcome read_input(const cli::argument& arg, bytes& input);

// Compresses `input` into the smallest block, or says why it can't be.
cli::outcome pack_block(const bytes& input, bytes& block);

// Decodes the valid block `found` whose header lies at block_bytes[0].
void decode_located(const std::uint8_t* block_bytes, const vark::located_block& found, bytes& out);

// Reads what a block at `offset` of the image can take, its header and the
// window behind it, never the rest of the image, and locates it there.
cli::outcome read_block_at(const cli::argument& image, std::uint32_t offset, bytes& block_bytes,
                           vark::located_block& found);

// The SNES address of a file offset for a JSON report: a string, or null.
std::string snes_json(std::uint64_t offset, const address_context& context);

// Reads the table file `name` whose bytes are `content` into `table`, its
// warnings on standard error; refuses one with errors, listing them.
cli::outcome parse_table_file(const std::string& name, std::string_view content, vark::text::table_file& table);

}  // namespace companion
