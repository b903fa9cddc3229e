// Debugger symbol files for the blocks that scan lists: the symbols
// command, and --symbols FILE on scan.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/outcome.h"
#include "companion/addresses.h"
#include "scan/scan.h"

namespace companion {

// Scans `image` as the scan options of `parsed` say (--min-size, --range,
// --all), filling `options` and `result` (scan_commands.cc).
cli::outcome scan_for_blocks(const cli::parsed_options& parsed, const cli::argument& image,
                             const address_context& context, vark::scan_options& options,
                             vark::scan_result& result);

// Refuses, before any scan, what write_block_symbols would refuse of the
// output named `output` ("-" for standard output) whatever the blocks: a
// format it cannot tell, the image itself.
cli::outcome check_symbols_output(const cli::parsed_options& parsed, const cli::argument& image,
                                  const cli::argument& output);

// What write_block_symbols wrote.
struct symbols_written {
  std::string output;                 // its name, or "standard output"
  std::string format;                 // "WLA", "Mesen", "bsnes-plus"
  std::string format_word;            // "wla", "mesen", "bsnes"
  std::size_t labels = 0;
  std::vector<std::string> left_out;  // a note per block left out
};

// Writes a label for each of `blocks` of `image` into the new file `output`
// (replaced only with -f) in the format --symbols-format or its name
// chooses, through the one safe write; "-" is standard output.
cli::outcome write_block_symbols(const cli::parsed_options& parsed, const cli::argument& image,
                                 const address_context& context, const std::vector<vark::found_block>& blocks,
                                 const cli::argument& output, symbols_written& written);

// "wrote 2 labels (WLA) to labels.sym", and a line per block left out.
std::string symbols_report(const symbols_written& written);

// The same as a JSON object.
std::string symbols_json(const symbols_written& written);

}  // namespace companion
