// Applying BPS and IPS patches to an image held in memory: every number,
// action and record checked against the patch, the source and the target
// before a byte is trusted, the three CRC32s of a BPS patch checked, and a
// 512-byte copier header handled as patchers of the field do.
//
// A patch made for the image without its copier header (BPS: its source
// size and CRC32 are those of the image past the header; IPS: always,
// unless `exact`) is applied to the bytes past the header, which the
// result keeps.  Every refusal is in words that name what is wrong, with
// the names the caller gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/json.h"
#include "snes/limits.h"

namespace vark::patch {

using bytes = std::vector<std::uint8_t>;

enum class patch_kind { bps, ips };

// "BPS" or "IPS".
const char* patch_kind_name(patch_kind kind);

// The kind of patch `content` starts as ("BPS1", "PATCH"), or none.
std::optional<patch_kind> patch_kind_of(const bytes& content);

struct apply_options {
  bool ignore_crc = false;  // apply a BPS patch to an image it was not made for
  bool exact = false;       // apply to the image's bytes as they are, copier header or not
  // The largest image a patch may make.
  std::uint64_t max_target_size = snes::max_image_size;
  // The names refusals, hints and reports use.
  std::string program = "varkestrolium_c";
  std::string patch_name = "PATCH";
  std::string image_name = "IMAGE";
  std::string output_name = "OUT";
};

// Why a patch was not applied; the words say the rest.
enum class apply_refusal {
  none,
  not_a_patch,   // neither BPS1 nor PATCH at its start (or not the kind asked for)
  truncated,     // the patch ends before its actions or records do
  damaged,       // a BPS patch's own CRC32 differs from its bytes'
  corrupt,       // an action or record that can't be: past the source, the target, 16 MiB
  wrong_source,  // a BPS patch made for another image (--ignore-crc)
  too_large,     // the image made would be larger than max_target_size
};

struct apply_result {
  apply_refusal refused = apply_refusal::none;
  std::string refusal;  // in words; empty when applied
  patch_kind kind = patch_kind::bps;
  bytes image;          // the patched image, copier header included when kept

  std::uint64_t source_size = 0, target_size = 0;  // the bytes patched and made, headers apart
  std::uint32_t source_crc = 0, target_crc = 0;    // theirs
  std::optional<std::uint32_t> expected_source_crc, expected_target_crc;  // BPS: what the patch records
  std::uint64_t expected_source_size = 0;          // BPS: the source size the patch records
  std::uint64_t metadata_size = 0;                 // BPS: bytes of metadata, skipped
  std::uint64_t records = 0;                       // IPS: records applied
  std::optional<std::uint64_t> cut_to;             // IPS: the size the patch cuts the image to
  bool header_kept = false;                        // 512-byte copier header kept
  bool source_differs = false;                     // --ignore-crc applied it to another image

  bool ok() const { return refused == apply_refusal::none; }
};

// Applies the BPS patch `patch` to `image`.
apply_result apply_bps(const bytes& patch, const bytes& image, const apply_options& options = {});

// Applies the IPS patch `patch` to `image`.
apply_result apply_ips(const bytes& patch, const bytes& image, const apply_options& options = {});

// Applies `patch` as the kind its first bytes say.
apply_result apply_patch(const bytes& patch, const bytes& image, const apply_options& options = {});

// "$1A2B3C4D".
std::string crc_text(std::uint32_t crc);

// The report of a patch applied, for a person: a line naming the patch and
// the image, then the source, the target and the copier header.  The
// output file is the caller's to report.
std::string apply_report_text(const apply_result& result, const apply_options& options);

// The same as JSON fields.
cli::json_object apply_report_json(const apply_result& result);

}  // namespace vark::patch
