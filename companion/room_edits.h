// What insert does around the block itself: describing the bytes it
// wrote, freed or took, rewriting pointers to a moved block, keeping the
// internal checksum and writing patches.  The free and pointers commands
// use the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/outcome.h"
#include "companion/addresses.h"
#include "room/checksum.h"
#include "room/free_space.h"
#include "room/pointers.h"

namespace companion {

using byte_vector = std::vector<std::uint8_t>;

// "0x400-0x6F3 ($00:8400-$00:86F3, LoROM)", or the offsets alone when no SNES
// address shows the first byte.  Requires size >= 1.
std::string describe_range(std::uint64_t offset, std::uint64_t size, const address_context& context);

// Reads one byte value for `option`: FF, 0xFF, $FF or 00.
cli::outcome parse_byte(const cli::argument& arg, const char* option, std::uint8_t& value);

// A byte of the image as pointers name it: its ROM offset, and the map
// unless it lies in the copier header.
vark::room::pointer_target target_of(std::uint64_t file_offset, const address_context& context);

// A pointer that --repoint names: where it lies, and its kind when given as
// KIND@ADDRESS.
struct repoint_request {
  std::string text;
  std::uint32_t at = 0;
  std::optional<vark::room::pointer_kind> kind;
};

// Reads every --repoint value, repeated or comma-separated, as ADDRESS or
// KIND@ADDRESS.  Refuses an unknown kind and an address that is not one.
cli::outcome parse_repoints(const cli::parsed_options& parsed, const address_context& context,
                            std::vector<repoint_request>& requests);

// One pointer rewritten.
struct repoint_done {
  std::uint32_t at = 0;
  vark::room::pointer_kind kind = vark::room::pointer_kind::snes24;
  std::uint32_t old_value = 0, new_value = 0;
};

// Makes each pointer of `requests`, read in `image`, name the file offset
// `to` instead of `from`, in `next`.  Refuses a place that holds no pointer
// to `from`, one that holds several kinds (KIND@ chooses), one the new
// kind can't name `to` with, and pointers that overlap each other or a
// range of `busy` (the new block first, then the old one).  Refusals name
// the commands that help, on `image_name`.
cli::outcome apply_repoints(const byte_vector& image, byte_vector& next,
                            const std::vector<repoint_request>& requests, std::uint32_t from,
                            std::uint32_t to, const std::vector<vark::room::file_range>& busy,
                            const address_context& context, const std::string& image_name,
                            std::vector<repoint_done>& done);

// A pointer's value as the reports write it: "$00:8400" (snes24), "$8400"
// (bank16), "0x400" (offset24, offset32).
std::string pointer_value_text(vark::room::pointer_kind kind, std::uint32_t value);

// "snes24 $00:8400 -> $00:E000" for the report.
std::string describe_repoint(const repoint_done& done, const address_context& context);

// What became of the internal checksum.
struct checksum_report {
  enum class result { recomputed, not_valid_before, no_header, left_alone, overlapped };
  result what = result::no_header;
  std::uint64_t header_offset = 0;   // file offset of the header
  std::uint16_t before = 0, after = 0;
};

// Recomputes the checksum in `next` when the header that detection picks
// in `image` held a valid one, `wanted` is set (no --no-checksum) and none
// of `written` overlaps the header.
checksum_report update_checksum(const byte_vector& image, byte_vector& next,
                                const address_context& context, bool wanted,
                                const std::vector<vark::room::file_range>& written);

// The report's line about the checksum, and its JSON word.
std::string checksum_line(const checksum_report& report, const address_context& context);
const char* checksum_word(checksum_report::result what);

// The patches that --bps and --ips ask for.
struct patch_request {
  bool bps = false;        // else IPS
  cli::argument file;
};

// The patch files named by --bps and --ips; refuses one that names the
// image or the input.
cli::outcome patch_requests(const cli::parsed_options& parsed, const cli::argument& image,
                            const cli::argument& input, std::vector<patch_request>& requests);

// Builds each patch from `before` to `after`; refuses an IPS patch whose
// changes lie past its 16 MiB reach.
cli::outcome build_patches(const std::vector<patch_request>& requests, const byte_vector& before,
                           const byte_vector& after, std::vector<byte_vector>& patches);

// Writes the patches built, each safely; an existing file is replaced only
// when it is a patch of the same kind.  Adds a report line for each.
cli::outcome write_patches(const std::vector<patch_request>& requests,
                           const std::vector<byte_vector>& patches, std::string& lines);

}  // namespace companion
