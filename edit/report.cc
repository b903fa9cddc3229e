// The words of an edit's report, for a person and as JSON.
#include <cstdio>

#include "edit/edit.h"
#include "format/words.h"
#include "snes/notation.h"

namespace vark::edit {

namespace {

std::string hex(std::uint64_t value) { return snes::format_offset(value); }

// The words of a report that was done, or rehearsed.
struct wording {
  // Set once per report from plan_options::rehearsal, so the lines that ask for a choice agree on
  // tense. Both phrases are built before the call, which only picks one.
  bool rehearsal;
  std::string operator()(const std::string& done, const std::string& would) const {
    return rehearsal ? would : done;
  }
};

// Old and new values are both written in done.kind's notation, because a rewrite changes the
// pointer's value and not its kind.
std::string describe_repoint(const operation_report::repointed& done, const image_places& places) {
  return places.describe(done.at) + ": " + std::string(room::pointer_kind_name(done.kind)) + " " +
         pointer_value_text(done.kind, done.old_value) + " -> " +
         pointer_value_text(done.kind, done.new_value);
}

// What became of the old block's bytes that the new one does not take.
std::string freed_line(const operation_report& r, const image_places& places, const wording& w) {
  // An empty range has to stop here, since describe_range requires a size of at least 1.
  if (r.freed.empty()) return "";
  // A move frees the old block's own bytes, so the line names them without a verb. In place only
  // the tail is freed: a 100-byte block replaced by a 90-byte one reports 10 bytes freed after it.
  const std::string what = r.to ? "the old block's " + plural(r.freed.size(), "byte")
                                : w("freed ", "would free ") + plural(r.freed.size(), "byte") +
                                      " after it";
  // With a pad chosen, the fill byte is named. Without one the bytes keep their contents,
  // rehearsed or not, so those words need no second tense and differ only in singular and plural.
  return "  " + what + ": " + places.describe_range(r.freed.begin, r.freed.size()) +
         (r.pad ? w(", filled with ", ", would be filled with ") + hex_byte(*r.pad)
          : r.freed.size() == 1 ? ", left as it was (--pad FF or --pad 00 fills it)"
                                : ", left as they were (--pad FF or --pad 00 fills them)") +
         "\n";
}

// Builds the paragraph in a fixed order: a summary line, then the ranges written, freed and taken,
// the pointers rewritten, and last where a moved block lives. Lines with nothing to tell are left
// out.
std::string operation_text(const operation_report& r, const image_places& places,
                           const plan_options& options, const wording& w) {
  const std::string at = places.describe(r.offset);
  // old_size is 0 when no valid block was there, so the word "invalid" stands in for a misleading
  // "0-byte".
  const std::string old_size = r.old_valid ? std::to_string(r.old_size) + "-byte" : "invalid";
  std::string text = "input " + plural(r.input_size, "byte") + ", block " +
                     plural(r.block.size(), "byte") + ratio_text(r.input_size, r.block.size()) +
                     w(", written at ", ", would be written at ");
  if (r.to)
    text += places.describe(*r.to) + ", moved from the " + old_size + " block at " + at + "\n";
  else
    text += at + " over the " + old_size + " block\n";
  // Guards describe_range, which can't name an empty range.
  if (!r.block.empty())
    text += w("  wrote ", "  would write ") + plural(r.block.size(), "byte") + ": " +
            places.describe_range(r.written, r.block.size()) + "\n";
  text += freed_line(r, places, w);
  if (!r.taken.empty())
    text += w("  took ", "  would take ") + plural(r.taken.size(), "byte") +
            " past the old block's end, where nothing lay: " +
            places.describe_range(r.taken.begin, r.taken.size()) + "\n";
  for (const operation_report::repointed& done : r.repoints)
    text += w("  repointed ", "  would repoint ") + describe_repoint(done, places) + "\n";
  // Only a move can leave pointers naming the wrong place; a block written in place keeps its
  // address, so no hint is needed.
  if (r.to) {
    // The command is given the old offset, not the new one, because the pointers still to be
    // changed are those that name the old place.
    const std::string lister = options.program + " pointers " + options.image_name + " " + hex(r.offset);
    const std::string lives = w("  the block now lives at ", "  the block would live at ");
    const std::string to = places.describe(*r.to);
    text += r.repoints.empty()
                ? lives + to + ": pointers to " + at + " must be changed (" + lister +
                      " lists them; --repoint rewrites them)\n"
                : lives + to + "; other pointers to " + at + ", if any, still name the old place (" +
                      lister + " lists them)\n";
  }
  return text;
}

// The meaning of report.after depends on report.what: the new checksum when recomputed, but the
// sum of the unedited image when the checksum did not hold before.
std::string checksum_line(const checksum_report& report, const image_places& places, const wording& w) {
  const std::string header = "the internal header at " + places.describe(report.header_offset);
  switch (report.what) {
    case checksum_report::result::recomputed:
      // The complement is the checksum with its 16 bits flipped. The operand of ~ is promoted to
      // int, so the cast is needed to drop the upper bits: 0x1234 gives 0xEDCB.
      return w("  checksum recomputed: ", "  checksum would be recomputed: ") +
             hex_word(report.after) + " (was " + hex_word(report.before) + "), complement " +
             hex_word(static_cast<std::uint16_t>(~report.after)) + ", in " + header + "\n";
    case checksum_report::result::not_valid_before:
      return "  checksum left as it was: " + header + " records " + hex_word(report.before) +
             ", but the image summed to " + hex_word(report.after) + " before this insertion\n";
    case checksum_report::result::no_header:
      return "  checksum: no internal header found; none updated\n";
    case checksum_report::result::left_alone:
      return "  checksum left as it was in " + header + " (--no-checksum)\n";
    case checksum_report::result::overlapped:
      return "  checksum left as it was: the new bytes cover the checksum in " + header + "\n";
  }
  // Reached only if what holds none of the enumerators; the switch has no default.
  return "";
}

cli::json_object operation_json(const operation_report& r, const image_places& places) {
  // Returns finished JSON, either a quoted string or a bare null, so its result must go through
  // add_raw and not be quoted again.
  auto snes_json = [&](std::uint64_t offset) {
    const std::string text = places.snes_text(offset);
    return text.empty() ? std::string("null") : cli::json_string(text);
  };
  // An empty range has no meaningful start, so its offset is passed as nullopt while its size is
  // still reported as 0.
  auto start = [](const room::file_range& range) -> std::optional<std::uint64_t> {
    if (range.empty()) return std::nullopt;
    return range.begin;
  };
  std::vector<std::string> repointed;
  for (const operation_report::repointed& done : r.repoints)
    repointed.push_back(cli::json_object()
                            .add_offset("offset", done.at)
                            .add("kind", std::string(room::pointer_kind_name(done.kind)))
                            .add_with_text("old_value", done.old_value,
                                           pointer_value_text(done.kind, done.old_value))
                            .add_with_text("new_value", done.new_value,
                                           pointer_value_text(done.kind, done.new_value))
                            .text());
  // "padded" holds the fill byte in decimal (0xFF becomes 255), and is null when a pad was asked
  // for but no bytes were freed to fill.
  return cli::json_object()
      .add("input_size", r.input_size)
      .add("block_size", std::uint64_t{r.block.size()})
      .add_offset("offset", r.offset)
      .add_raw("snes_address", snes_json(r.offset))
      .add("old_block_size", r.old_size)
      .add("moved", r.to.has_value())
      .add_offset("written_offset", r.written)
      .add_raw("written_snes_address", snes_json(r.written))
      .add_offset("freed_offset", start(r.freed))
      .add("freed_size", r.freed.size())
      .add_raw("padded", r.pad && !r.freed.empty() ? std::to_string(*r.pad) : "null")
      .add_offset("taken_offset", start(r.taken))
      .add("taken_size", r.taken.size())
      .add_raw("repointed", cli::json_array(repointed));
}

}  // namespace

std::string report_text(const plan_result& result, const image_places& places,
                        const plan_options& options) {
  const wording w{options.rehearsal};
  std::string text;
  for (const operation_report& r : result.operations) text += operation_text(r, places, options, w);
  return text + checksum_line(result.checksum, places, w);
}

cli::json_object report_json(const plan_result& result, const image_places& places) {
  cli::json_object json;
  // The first operation's fields sit at the top level, so a reader of single edits finds them in
  // the same place when there are several.
  if (!result.operations.empty()) json = operation_json(result.operations.front(), places);
  // The array repeats the first operation too, so it can be read alone.
  if (result.operations.size() > 1) {
    std::vector<std::string> all;
    for (const operation_report& r : result.operations) all.push_back(operation_json(r, places).text());
    json.add_raw("operations", cli::json_array(all));
  }
  const checksum_report& c = result.checksum;
  const bool has_header = c.what != checksum_report::result::no_header;
  // Only a recomputed checksum may be taken from after; for not_valid_before that field holds a
  // sum that was never stored in the header.
  const std::uint16_t now = c.what == checksum_report::result::recomputed ? c.after : c.before;
  return json.add("checksum", checksum_word(c.what))
      .add_raw("checksum_value", has_header ? std::to_string(now) : "null");
}

}  // namespace vark::edit
