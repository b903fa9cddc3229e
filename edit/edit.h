// Edits of an image held in memory: a plan of block replacements, each
// packed, checked against everything the image holds, and applied together
// or not at all, with the report of what was written, freed, taken and
// repointed, the internal checksum, and patches of the whole edit.
//
// Every face (varkestrolium_c insert, the web page, the C API, Python)
// decides an edit here and prints the words returned, so a refusal or a
// report reads the same everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/json.h"
#include "memory/work_memory.h"
#include "room/free_space.h"
#include "room/pointers.h"
#include "scan/scan.h"
#include "snes/mapping.h"

namespace vark::edit {

using bytes = std::vector<std::uint8_t>;

// How addresses name the bytes of the image being edited.
struct image_places {
  std::uint32_t copier_size = 0;     // 0 or 512
  std::optional<snes::mapping> map;  // none when not known
  std::uint64_t file_size = 0;

  // The layout, when the map is known.
  std::optional<snes::image_layout> layout() const;
  // "0x2DBA3 ($C2:DBA3, HiROM)", or "0x2DBA3" when no SNES address shows it.
  std::string describe(std::uint64_t offset) const;
  // "$C2:DBA3", or "" when no SNES address shows it.
  std::string snes_text(std::uint64_t offset) const;
  // "0x400-0x6F3 ($00:8400-$00:86F3, LoROM)"; requires size >= 1.
  std::string describe_range(std::uint64_t offset, std::uint64_t size) const;
  // A byte as pointers name it: its ROM offset, and the map unless it lies
  // in the copier header.
  room::pointer_target target_of(std::uint64_t offset) const;
};

// A pointer that an operation rewrites: where it lies and, when chosen, its
// kind.  `text` is how the user named it ("0x103", "snes24@0x103").
struct pointer_choice {
  std::string text;
  std::uint32_t at = 0;
  std::optional<room::pointer_kind> kind;
};

// Reads --repoint's "ADDRESS" or "KIND@ADDRESS" into `choice`, with
// `resolve(text, offset)` turning the address into a file offset or
// returning why it can't.  Returns the refusal, or "" when read.
template <typename resolver>
std::string parse_pointer_choice(const std::string& text, const resolver& resolve,
                                 pointer_choice& choice);

// Reads --to, --repoint and --overwrite as given, in text, into `op` and
// `options`, with `resolve(text, offset)` as above.  Returns the refusal, or
// "".
struct place_choices {
  std::optional<std::string> to;
  std::vector<std::string> repoint;    // each ADDRESS or KIND@ADDRESS
  std::vector<std::string> overwrite;  // addresses
};
struct operation;
template <typename resolver>
std::string read_place_choices(const place_choices& given, const resolver& resolve, operation& op,
                               std::vector<std::uint32_t>& overwrite);

// The values of a comma-separated list ("0x100,0x120"): "" gives none.
std::vector<std::string> split_list(const std::string& text);

// One block to replace.
struct operation {
  std::uint32_t offset = 0;            // the old block's header
  bytes input;                         // what the new block decodes to; packed by the plan
  std::optional<std::uint32_t> to;     // write the block here instead, freeing the old one
  std::optional<std::uint8_t> pad;     // fill the old block's freed bytes with this
  std::vector<pointer_choice> repoint;  // pointers to the old block to name `to` instead (needs `to`)
  std::optional<bytes> expect;          // the old block must decode to these bytes
  std::string expect_name;              // how the user named `expect`, for refusals
  std::optional<bytes> packed;          // `input` packed already: written as it is
};

// What applies to the whole plan, and the names its words use.
struct plan_options {
  bool force = false;         // -f: write over what is not a block, into bytes not free, across banks
  bool fix_checksum = true;   // recompute a checksum that held before the edit
  bool bps = false, ips = false;  // make these patches from the image before to after
  // Places written over although something lies there: a block that scan
  // lists, or the internal header, when one of these offsets lies inside it.
  std::vector<std::uint32_t> overwrite;
  std::string program = "varkestrolium_c";  // the commands hints print
  std::string image_name = "IMAGE";         // as the user named the image, for hints
  std::string input_name = "INPUT";         // as the user named the (first) input
  bool rehearsal = false;  // report what would be done ("would write")
  // The blocks scan_image lists in the whole image with its default
  // options, when the caller knows them already: a plan that scans the
  // whole image (see scans_whole_image) takes them instead.
  const std::vector<found_block>* listed = nullptr;
};

// Whether a plan of `operations` on an image of `image_size` bytes scans
// the whole image once for its guards, rather than the bytes near each
// operation.
bool scans_whole_image(std::size_t operations, std::uint64_t image_size);

// What one operation did.
struct operation_report {
  std::uint32_t offset = 0;
  std::uint64_t input_size = 0;
  bytes block;                        // the packed block written
  std::optional<std::uint32_t> to;
  std::optional<std::uint8_t> pad;
  bool old_valid = false;
  std::uint64_t old_size = 0;         // 0 when no valid block was there
  std::uint32_t written = 0;          // where the new block lies
  room::file_range freed;             // the old block's bytes the new one no longer takes
  room::file_range taken;             // bytes past the old block's end (in place, growing)

  struct repointed {
    std::uint32_t at = 0;
    room::pointer_kind kind = room::pointer_kind::snes24;
    std::uint32_t old_value = 0, new_value = 0;
  };
  std::vector<repointed> repoints;
};

// What became of the internal checksum.
struct checksum_report {
  enum class result { recomputed, not_valid_before, no_header, left_alone, overlapped };
  result what = result::no_header;
  std::uint64_t header_offset = 0;  // file offset of the header
  std::uint16_t before = 0, after = 0;
};

// Why an edit may not be written, by kind; the words say the rest.
enum class refusal_kind {
  none,
  cannot_pack,         // the input is too large for a block
  empty_input,         // a block that decodes to nothing (-f writes it)
  no_room,             // the block runs past the end of the image
  not_a_block,         // the old place holds no block a compressor writes (-f, --expect)
  expect_differs,      // the old block decodes to other bytes than --expect's
  bad_destination,     // --to past the end, in a copier header, on the old block
  not_free,            // --to holds data (-f)
  crosses_bank,        // --to runs across a bank (-f)
  does_not_fit,        // longer than the old block, in place (--to; -f)
  belongs_to_block,    // bytes of a block that scan lists (--overwrite)
  internal_header,     // bytes of the internal header (--overwrite)
  bad_pointer,         // a --repoint that names no pointer, or one that can't name --to
  bad_choice,          // --repoint without --to, --pad without an old block
  operations_overlap,  // two operations of one plan write the same bytes
  ips_out_of_reach,    // an IPS patch can't name a changed byte
};

// An edit decided: either a refusal, or the new image with its report.
struct plan_result {
  refusal_kind refused = refusal_kind::none;
  std::string refusal;  // why nothing may be written, in words; empty when the edit stands
  bytes image;          // the image after the edit
  std::vector<operation_report> operations;
  checksum_report checksum;
  std::optional<bytes> bps, ips;  // when asked for

  bool ok() const { return refusal.empty(); }
};

// Decides the operations on `image` together: packs each input, checks
// every guard on the image as it is (a block a compressor could write
// where each old one lies, or `expect`; room in place or at `to`; the
// bytes taken past a block's end, or at `to`, free of blocks that scan
// lists and of the internal header unless `overwrite` names them; `to`
// inside the ROM, clear of the old block, within one bank; the pointers
// chosen), then applies them all, pads, repoints, fixes the checksum and
// makes the patches.  Operations must not write over each other.
plan_result plan_edit(const bytes& image, const image_places& places,
                      const std::vector<operation>& operations, const plan_options& options);

// The report of a plan that stood, for a person: one paragraph per
// operation, then the checksum.  Patch files are the caller's to report.
std::string report_text(const plan_result& result, const image_places& places,
                        const plan_options& options);

// The same as JSON fields: input and block sizes, places written, freed,
// padded and taken, pointers rewritten, the checksum; with several
// operations, the first's fields and an "operations" array of all.
cli::json_object report_json(const plan_result& result, const image_places& places);

// Packs `input` into the smallest block, taking the packer's working
// memory as `use` says; returns why it can't be, or "".
std::string pack_block(const bytes& input, bytes& block, memory_use use = memory_use::each_call);

// A pointer's value as reports write it: "$00:8400" (snes24), "$8400"
// (bank16), "0x400" (offset24, offset32).
std::string pointer_value_text(room::pointer_kind kind, std::uint32_t value);

// The checksum's word in JSON reports: "recomputed", "not_valid_before", ...
const char* checksum_word(checksum_report::result what);

// --- template ------------------------------------------------------------------

template <typename resolver>
std::string parse_pointer_choice(const std::string& text, const resolver& resolve,
                                 pointer_choice& choice) {
  choice.text = text;
  std::string address = text;
  const std::size_t at_sign = address.find('@');
  if (at_sign != std::string::npos) {
    choice.kind = room::pointer_kind_from_name(address.substr(0, at_sign));
    if (!choice.kind)
      return "--repoint " + text + ": " + room::no_such_kind_text(address.substr(0, at_sign));
    address.erase(0, at_sign + 1);
  }
  const std::string why = resolve(address, choice.at);
  return why.empty() ? why : "--repoint: " + why;
}

template <typename resolver>
std::string read_place_choices(const place_choices& given, const resolver& resolve, operation& op,
                               std::vector<std::uint32_t>& overwrite) {
  if (given.to) {
    std::uint32_t to = 0;
    const std::string why = resolve(*given.to, to);
    if (!why.empty()) return "--to: " + why;
    op.to = to;
  }
  for (const std::string& text : given.repoint) {
    pointer_choice choice;
    const std::string why = parse_pointer_choice(text, resolve, choice);
    if (!why.empty()) return why;
    op.repoint.push_back(choice);
  }
  for (const std::string& text : given.overwrite) {
    std::uint32_t offset = 0;
    const std::string why = resolve(text, offset);
    if (!why.empty()) return "--overwrite: " + why;
    overwrite.push_back(offset);
  }
  return "";
}

}  // namespace vark::edit
