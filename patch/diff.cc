/*
 * Compares two images byte by byte into ranges that differ, then scans both images for blocks and
 * keeps those that overlap a range. The resulting image_diff feeds the text report and the JSON
 * report, which only format it, taking names and SNES addresses from the diff_names given. Making
 * a patch doesn't use the diff: it works from the two images again, after deciding whether their
 * copier headers can be left out.
 */
#include "patch/diff.h"

#include <algorithm>
#include <map>

#include "format/words.h"
#include "patch/bps.h"
#include "patch/ips.h"
#include "snes/mapping.h"
#include "snes/notation.h"

namespace vark::patch {

namespace {

using side = changed_range::side;

// Whether a range of `ranges` that the image `old_side` holds meets [from, to).
bool touches(const std::vector<changed_range>& ranges, bool old_side, std::uint64_t from,
             std::uint64_t to) {
  // Finds the first range that ends past `from`. The search needs the ranges ascending and without
  // overlap, as changed_ranges makes them, so that their ends ascend too. Ends are exclusive: a
  // range at 10 of size 4 doesn't meet a block that starts at 14.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), from,
                             [](std::uint64_t at, const changed_range& r) { return at < r.offset + r.size; });
  // A range past the end of the shorter image counts only for blocks of the image that holds those
  // bytes.
  for (; it != ranges.end() && it->offset < to; ++it)
    if (it->where == side::both || (it->where == side::old_only) == old_side) return true;
  return false;
}

// The block that starts exactly at `offset`, or null. Needs `blocks` ascending by offset; the
// pointer is into that vector and lasts only as long as its elements stay put.
const found_block* block_at(const std::vector<found_block>& blocks, std::uint64_t offset) {
  auto it = std::lower_bound(blocks.begin(), blocks.end(), offset,
                             [](const found_block& b, std::uint64_t at) { return b.offset < at; });
  return it != blocks.end() && it->offset == offset ? &*it : nullptr;
}

std::string block_words(const std::optional<found_block>& block) {
  if (!block) return "no block";
  const std::string content = content_guess_name(block->content);
  return plural(block->packed_size, "byte") + " packed, " + std::to_string(block->unpacked_size) +
         " unpacked" + (content.empty() ? "" : ", " + content);
}

std::string block_json(const std::optional<found_block>& block) {
  if (!block) return "null";
  // The braces refuse a narrowing conversion at compile time, where a cast would cut the value
  // silently.
  return cli::json_object()
      .add("token_count", unsigned{block->token_count})
      .add("packed_size", unsigned{block->packed_size})
      .add("unpacked_size", unsigned{block->unpacked_size})
      .add_offset("next_free_byte", block->end)
      .add("content", content_guess_name(block->content))
      .text();
}

// Returns finished JSON, quoted or null, so callers pass it to add_raw; adding it as a string
// would quote it twice.
std::string snes_json(const edit::image_places& places, std::uint64_t offset) {
  const std::string text = places.snes_text(offset);
  return text.empty() ? "null" : cli::json_string(text);
}

const char* side_word(side where) {
  return where == side::both ? "both" : where == side::old_only ? "old" : "new";
}

// Bytes that only the new image has are placed by its own mapping; those in both images, or only
// in the old one, by the old image's.
const edit::image_places& places_of(const changed_range& r, const diff_names& names) {
  return r.where == side::new_only ? names.new_places : names.old_places;
}

}  // namespace

// Ranges come out ascending, none empty. For old 01 02 03 04 and new 01 09 08 04 05 they are
// offset 1, size 2, in both, and offset 4, size 1, only in the new image.
std::vector<changed_range> changed_ranges(const bytes& old_image, const bytes& new_image) {
  std::vector<changed_range> ranges;
  const std::size_t common = std::min(old_image.size(), new_image.size());
  std::size_t at = 0;
  while (at < common) {
    const auto differ = std::mismatch(old_image.begin() + static_cast<std::ptrdiff_t>(at),
                                      old_image.begin() + static_cast<std::ptrdiff_t>(common),
                                      new_image.begin() + static_cast<std::ptrdiff_t>(at));
    at = static_cast<std::size_t>(differ.first - old_image.begin());
    if (at == common) break;
    std::size_t end = at + 1;
    while (end < common && old_image[end] != new_image[end]) ++end;
    ranges.push_back({at, end - at, side::both});
    at = end;
  }
  // The tail stays a range of its own even when the bytes just before it differ, since its side
  // isn't `both`.
  if (old_image.size() != new_image.size())
    ranges.push_back({common, std::max(old_image.size(), new_image.size()) - common,
                      old_image.size() > new_image.size() ? side::old_only : side::new_only});
  return ranges;
}

image_diff diff_images(const bytes& old_image, const bytes& new_image) {
  image_diff diff;
  diff.old_size = old_image.size();
  diff.new_size = new_image.size();
  diff.ranges = changed_ranges(old_image, new_image);
  for (const changed_range& r : diff.ranges) diff.changed_bytes += r.size;
  if (diff.identical()) return diff;

  const std::vector<found_block> old_blocks = scan_image(old_image.data(), old_image.size()).blocks;
  const std::vector<found_block> new_blocks = scan_image(new_image.data(), new_image.size()).blocks;
  // Keyed by offset, so blocks that start at the same place in both images become one entry, and
  // the entries come out in ascending order.
  std::map<std::uint64_t, touched_block> touched;
  for (const found_block& b : old_blocks)
    if (touches(diff.ranges, true, b.offset, b.end)) touched[b.offset].offset = b.offset;
  for (const found_block& b : new_blocks)
    if (touches(diff.ranges, false, b.offset, b.end)) touched[b.offset].offset = b.offset;
  // Both sides are looked up in the full lists, so an entry marked by one image's block still
  // shows what the other has at that offset; a side without a block there stays empty.
  for (auto& [offset, block] : touched) {
    if (const found_block* b = block_at(old_blocks, offset)) block.in_old = *b;
    if (const found_block* b = block_at(new_blocks, offset)) block.in_new = *b;
    diff.blocks.push_back(block);
  }
  return diff;
}

std::string diff_report_text(const image_diff& diff, const diff_names& names) {
  const std::string& o = names.old_name;
  const std::string& n = names.new_name;
  std::string text;
  // The sizes are unsigned, so the smaller is taken from the larger and the word carries the sign:
  // 100 bytes against 96 gives "4 fewer".
  if (diff.old_size == diff.new_size)
    text = o + " and " + n + ": " + plural(diff.old_size, "byte") + " each";
  else
    text = o + ": " + plural(diff.old_size, "byte") + ", " + n + ": " + plural(diff.new_size, "byte") + " (" +
           std::to_string(diff.new_size > diff.old_size ? diff.new_size - diff.old_size
                                                        : diff.old_size - diff.new_size) +
           (diff.new_size > diff.old_size ? " more)" : " fewer)");
  if (diff.identical()) return text + "; identical\n";
  text += "; " + plural(diff.ranges.size(), "range") + " differ" + (diff.ranges.size() == 1 ? "s" : "") +
          ", " + plural(diff.changed_bytes, "byte") + " in all\n";
  for (const changed_range& r : diff.ranges) {
    const edit::image_places& places = places_of(r, names);
    text += "  " + (r.size == 1 ? places.describe(r.offset) : places.describe_range(r.offset, r.size)) + "  " +
            plural(r.size, "byte");
    if (r.where != side::both) text += ", only in " + (r.where == side::old_only ? o : n);
    text += "\n";
  }
  if (diff.blocks.empty()) return text + "no block that scan lists lies where they differ\n";
  text += "blocks that scan lists where they differ:\n";
  // Block offsets go through the old image's places even when only the new image has the block.
  for (const touched_block& b : diff.blocks)
    text += "  " + names.old_places.describe(b.offset) + ": in " + o + " " + block_words(b.in_old) + "; in " +
            n + " " + block_words(b.in_new) + "\n";
  return text;
}

cli::json_object diff_report_json(const image_diff& diff, const diff_names& names) {
  std::vector<std::string> ranges, blocks;
  // `last` is inclusive: offset 16 with size 4 gives 19. An empty range would break the
  // subtraction at offset 0, but changed_ranges makes none.
  for (const changed_range& r : diff.ranges)
    ranges.push_back(cli::json_object()
                         .add_offset("offset", r.offset)
                         .add_offset("last", r.offset + r.size - 1)
                         .add("size", r.size)
                         .add_raw("snes_address", snes_json(places_of(r, names), r.offset))
                         .add("in", side_word(r.where))
                         .text());
  for (const touched_block& b : diff.blocks)
    blocks.push_back(cli::json_object()
                         .add_offset("offset", b.offset)
                         .add_raw("snes_address", snes_json(names.old_places, b.offset))
                         .add_raw("old", block_json(b.in_old))
                         .add_raw("new", block_json(b.in_new))
                         .text());
  return cli::json_object()
      .add("old", names.old_name)
      .add("new", names.new_name)
      .add("old_size", diff.old_size)
      .add("new_size", diff.new_size)
      .add("identical", diff.identical())
      .add("changed_bytes", diff.changed_bytes)
      .add_raw("ranges", cli::json_array(ranges))
      .add_raw("blocks", cli::json_array(blocks));
}

// Fills either `patch` or `refusal`; only the IPS path can refuse.
diff_patch make_diff_patch(patch_kind kind, const bytes& old_image, const bytes& new_image,
                           const diff_names& names) {
  diff_patch made;
  const std::size_t h = snes::copier_header_size;
  // Headers are left out only when both images have one and the two are the same, as a changed
  // header would otherwise be missing from the patch. The size checks must precede std::equal,
  // which doesn't check where the second image ends.
  made.headers_apart = names.old_places.copier_size == h && names.new_places.copier_size == h &&
                       old_image.size() >= h && new_image.size() >= h &&
                       std::equal(old_image.begin(), old_image.begin() + h, new_image.begin());
  const std::size_t skip = made.headers_apart ? h : 0;
  if (made.headers_apart) made.note = "the patch is for the images without their 512-byte copier header, as patches are shared";
  const bytes source(old_image.begin() + static_cast<std::ptrdiff_t>(skip), old_image.end());
  const bytes target(new_image.begin() + static_cast<std::ptrdiff_t>(skip), new_image.end());
  if (kind == patch_kind::bps) {
    made.patch = make_bps(source, target);
    return made;
  }
  ips_result ips = make_ips(source, target);
  if (ips.status == ips_status::ok) {
    made.patch = std::move(ips.patch);
    return made;
  }
  // `unreachable` counts from the start of the bytes compared, so `skip` turns it back into an
  // offset in the file: 16777216 becomes 16777728 when headers were left out.
  made.refusal = "an IPS patch reaches the first 16 MiB only, and " + names.new_name + " differs from " +
                 names.old_name + " at " + snes::format_offset(ips.unreachable + skip) +
                 " (--bps has no such limit)";
  return made;
}

}  // namespace vark::patch
