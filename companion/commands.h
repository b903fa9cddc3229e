// The companion's commands.  Each takes its parsed options and positional
// arguments (as many as its table entry says) and does its work, or returns
// why not; it prints its report, never an error.
#pragma once

#include "cli/options.h"
#include "cli/outcome.h"

namespace companion {

cli::outcome run_pack(const cli::parsed_options& parsed);
cli::outcome run_insert(const cli::parsed_options& parsed);
cli::outcome run_info(const cli::parsed_options& parsed);
cli::outcome run_addr(const cli::parsed_options& parsed);
cli::outcome run_unpack(const cli::parsed_options& parsed);
cli::outcome run_scan(const cli::parsed_options& parsed);

// Debugger labels for the blocks scan lists (symbols_command.cc).
cli::outcome run_symbols(const cli::parsed_options& parsed);

// What differs between two images, and patches applied (patch_commands.cc).
cli::outcome run_diff(const cli::parsed_options& parsed);
cli::outcome run_patch_apply(const cli::parsed_options& parsed);

// Room for a block that no longer fits (free_command.cc, pointers_command.cc).
cli::outcome run_free(const cli::parsed_options& parsed);
cli::outcome run_pointers(const cli::parsed_options& parsed);

// Tile graphics (tiles_commands.cc).
cli::outcome run_tiles(const cli::parsed_options& parsed);
cli::outcome run_pack_tiles(const cli::parsed_options& parsed);

// A picture of the whole image (map_command.cc).
cli::outcome run_map(const cli::parsed_options& parsed);

// A block's script through a table file (text_commands.cc).
cli::outcome run_text_dump(const cli::parsed_options& parsed);
cli::outcome run_text_insert(const cli::parsed_options& parsed);

// A word's places in an image, by relative search or through a table
// (text_find_command.cc).
cli::outcome run_text_find(const cli::parsed_options& parsed);

// A hack as a project folder (project_commands.cc).
cli::outcome run_extract(const cli::parsed_options& parsed);
cli::outcome run_build(const cli::parsed_options& parsed);

}  // namespace companion
