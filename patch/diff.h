// What differs between two images: the runs of bytes that differ, each
// with its SNES address, the blocks that scan lists where they lie, and
// the patch from one image to the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/json.h"
#include "edit/edit.h"
#include "patch/apply.h"
#include "scan/scan.h"

namespace vark::patch {

// A run of bytes that differ, or that only one image holds.
struct changed_range {
  enum class side { both, old_only, new_only };
  std::uint64_t offset = 0, size = 0;
  side where = side::both;
};

// A place where a block that scan lists in either image lies in a range
// that differs; the block each image holds there, if any.
struct touched_block {
  std::uint64_t offset = 0;
  std::optional<found_block> in_old, in_new;
};

struct image_diff {
  std::uint64_t old_size = 0, new_size = 0;
  std::vector<changed_range> ranges;  // in offset order
  std::uint64_t changed_bytes = 0;    // in all ranges
  std::vector<touched_block> blocks;  // in offset order

  bool identical() const { return ranges.empty(); }
};

// The images as reports name them and their addresses read.
struct diff_names {
  std::string old_name = "OLD", new_name = "NEW";
  edit::image_places old_places, new_places;
};

// Every run of differing bytes of the two images (adjacent bytes that
// differ form one run), and the tail that only the longer one holds.
std::vector<changed_range> changed_ranges(const bytes& old_image, const bytes& new_image);

// The ranges, and the blocks that scan lists in each image where a range
// of that image lies.
image_diff diff_images(const bytes& old_image, const bytes& new_image);

// The report for a person: the sizes, a line a range, a line a block.
std::string diff_report_text(const image_diff& diff, const diff_names& names);

// The same as JSON fields.
cli::json_object diff_report_json(const image_diff& diff, const diff_names& names);

// A patch from the old image to the new one, or why there can't be one.
struct diff_patch {
  std::string refusal;  // empty when made
  bytes patch;
  // Both images start with the same copier header, which the patch leaves
  // out: it is for the images without it, as patches are shared.
  bool headers_apart = false;
  std::string note;  // what a report says of headers_apart, or ""

  bool ok() const { return refusal.empty(); }
};

diff_patch make_diff_patch(patch_kind kind, const bytes& old_image, const bytes& new_image,
                           const diff_names& names);

}  // namespace vark::patch
