/*
 * Plans an edit of a ROM image in memory and yields either a complete new image with its reports
 * and patches, or a refusal in words. plan_edit drives two passes: the first packs each input into
 * a job and checks it against the image as given, the second applies the jobs in turn to a copy.
 * The jobs share one list of written ranges, through which a later operation is kept off the bytes
 * of an earlier one. The checksum follows the last write and the patches follow the checksum,
 * since each must take in the bytes left by the step before. Checks and steps report through a
 * refusal, whose kind is none when there is no objection.
 */
#include "edit/edit.h"

#include <algorithm>
#include <cstdio>

#include "decoder/decode_loop.h"
#include "encoder/encoder.h"
#include "format/locate.h"
#include "format/words.h"
#include "patch/bps.h"
#include "patch/ips.h"
#include "room/checksum.h"
#include "scan/scan.h"
#include "snes/header.h"
#include "snes/notation.h"

namespace vark::edit {

namespace {

std::string hex(std::uint64_t value) { return snes::format_offset(value); }

// Ranges are half-open, so neighbours do not overlap: 0x200-0x300 against 0x100-0x200 fails on
// 0x200 < 0x200. An empty range inside another does count here, as 5-5 against 0-10 passes both
// comparisons.
bool overlaps(std::uint64_t begin, std::uint64_t end, const room::file_range& range) {
  return begin < range.end && range.begin < end;
}

// Rules out empty ranges first, which the bare comparison would take for overlapping when they lie
// inside the other. Callers can therefore pass a range that may be empty, such as the header's
// when none was found, without testing it.
bool overlaps(const room::file_range& a, const room::file_range& b) {
  return !a.empty() && !b.empty() && overlaps(a.begin, a.end, b);
}

}  // namespace

// --- places ---------------------------------------------------------------------

std::optional<snes::image_layout> image_places::layout() const {
  // Without a mapping no offset can be turned into a SNES address; the text helpers below then
  // fall back to plain file offsets.
  if (!map) return std::nullopt;
  return snes::image_layout{*map, copier_size, file_size};
}

std::string image_places::describe(std::uint64_t offset) const {
  const auto l = layout();
  return l ? snes::both_forms(offset, *l) : snes::format_offset(offset);
}

// The empty string means either that no mapping is known or that no SNES address shows this
// offset. Callers test for it before cutting the bank out of the text.
std::string image_places::snes_text(std::uint64_t offset) const {
  const auto l = layout();
  if (!l) return "";
  const snes::converted converted = snes::snes_address_at(offset, *l);
  return converted ? snes::format_snes(converted.value) : "";
}

std::string image_places::describe_range(std::uint64_t offset, std::uint64_t size) const {
  // The text names the last byte, not the end: offset 0x8000 with size 0x100 reads as 0x8000 to
  // 0x80ff. The size must therefore be at least 1, or the last byte would come out before the
  // first.
  const std::uint64_t last = offset + size - 1;
  std::string text = hex(offset) + "-" + hex(last);
  const std::string first_snes = snes_text(offset), last_snes = snes_text(last);
  if (first_snes.empty()) return text;
  // Dereferencing the map is allowed only after the test above: snes_text gives text only when a
  // layout, and so a map, exists.
  const std::string map_name(snes::mapping_name(*map));
  if (last_snes.empty()) return text + " (from " + first_snes + ", " + map_name + ")";
  return text + " (" + first_snes + "-" + last_snes + ", " + map_name + ")";
}

room::pointer_target image_places::target_of(std::uint64_t offset) const {
  room::pointer_target target;
  // An offset inside the copier header has no place in the ROM, so it keeps its file offset and
  // gets no map. Past it the header's length comes off: with 512 header bytes, file offset 0x8200
  // becomes ROM offset 0x8000.
  if (offset < copier_size) {
    target.rom_offset = static_cast<std::uint32_t>(offset);
    return target;
  }
  target.rom_offset = static_cast<std::uint32_t>(offset - copier_size);
  target.map = map;
  return target;
}

std::string pointer_value_text(room::pointer_kind kind, std::uint32_t value) {
  switch (kind) {
    case room::pointer_kind::snes24: return snes::format_snes(value);
    // Only the low 16 bits are shown, as this kind of pointer holds no bank.
    case room::pointer_kind::bank16: return hex_word(static_cast<std::uint16_t>(value));
    default: return hex(value);
  }
}

const char* checksum_word(checksum_report::result what) {
  switch (what) {
    case checksum_report::result::recomputed: return "recomputed";
    case checksum_report::result::not_valid_before: return "not_valid_before";
    case checksum_report::result::no_header: return "no_header";
    case checksum_report::result::left_alone: return "left_alone";
    case checksum_report::result::overlapped: return "overlapped";
  }
  return "";
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> values;
  if (text.empty()) return values;
  std::size_t start = 0;
  // The comparison is <= so that a trailing comma yields a last empty item. For "a," the first
  // turn stores "a" and moves start to 2, which equals the size; the second turn stores "" and
  // moves start to 3, ending the loop. Thus "a,,b" gives three items, while an empty text gives
  // none because of the test above.
  while (start <= text.size()) {
    // When no comma is left, find returns npos and min turns it into the text's size, so the rest
    // becomes the last item.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    values.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return values;
}

// --- packing ---------------------------------------------------------------------

std::string pack_block(const bytes& input, bytes& block, memory_use use) {
  // An empty string returned means success, and only then is `block` replaced; on failure it keeps
  // what the caller had in it.
  compress_result result = compress(input.data(), input.size(), use);
  switch (result.status) {
    case compress_status::ok:
      block = std::move(result.block);
      return "";
    case compress_status::input_too_large:
      return "the input is " + std::to_string(input.size()) + " bytes; a block decodes to " +
             std::to_string(max_input_size) + " at most";
    case compress_status::stream_too_long:
      return "the smallest block's stream takes " + std::to_string(result.stream_size) +
             " bytes; the window holds " + std::to_string(window_size) + " (" +
             std::to_string(result.stream_size - window_size) + " too many)";
    case compress_status::self_check_failed: break;
  }
  // Reached when the packer's own decoding of its result failed, so the block is withheld and not
  // handed on.
  return "internal error: the block did not decode back to the input; nothing written";
}

// --- one operation's guards ---------------------------------------------------------

namespace {

// Holds for each refusal of a plan, because plan_edit takes the image as const and writes into a
// copy that a refusal discards.
const std::string untouched = "; image untouched";

// Why an edit may not be written: its kind and its words.
struct refusal {
  refusal_kind kind = refusal_kind::none;
  std::string text;

  // Goes by the kind and not the text, so a refusal counts even if its words were empty, and a
  // default one means "go on".
  bool empty() const { return kind == refusal_kind::none; }
};

refusal refuse(refusal_kind kind, std::string text) { return refusal{kind, std::move(text)}; }

// Everything one operation needs while it is checked and applied.
struct job {
  // Keeps references to all four arguments, so they must outlive the job; plan_edit holds them for
  // the whole call. The report starts with the facts known from the operation, while the block,
  // the ranges and the pointers are filled in by later steps.
  job(const operation& o, const bytes& i, const image_places& p, const plan_options& opts)
      : op(o), image(i), places(p), options(opts), at(p.describe(o.offset)) {
    if (o.to) to_at = p.describe(*o.to);
    report.offset = o.offset;
    report.input_size = o.input.size();
    report.to = o.to;
    report.pad = o.pad;
  }

  const operation& op;
  const bytes& image;
  const image_places& places;
  const plan_options& options;
  // The blocks scan lists in the whole image, when the plan scanned it once
  // for all its operations; else each check scans the bytes it needs.
  const std::vector<found_block>* listed = nullptr;
  operation_report report;
  // Filled by check_operation; the checks of the old block and of the new place, and lay_out, read
  // it after that.
  located_block old{};
  std::string at, to_at;  // both places, in words

  std::string sizes() const { return "the new block takes " + plural(report.block.size(), "byte"); }

  // "varkestrolium_c free my.smc 485", with the old block's --bank when `same_bank`.
  std::string free_command(bool same_bank) const {
    std::string command = options.program + " free " + options.image_name + " " +
                          std::to_string(report.block.size());
    const std::string snes = places.snes_text(op.offset);  // "$00:8400"
    // The length test covers the case without a SNES address, where the text is empty and substr
    // would throw. From "$00:8400" the two characters after the dollar sign give bank 00.
    if (same_bank && snes.size() > 3) command += " --bank " + snes.substr(1, 2);
    return command;
  }
};

// Needs op.expect to be set. The old block is decoded in full and must equal the expected bytes in
// both content and length; validity is tested first, since only a valid block can be decoded.
refusal check_expected(const job& j) {
  const std::string& name = j.op.expect_name;
  if (!j.old.valid())
    return refuse(refusal_kind::not_a_block, "no valid block at " + j.at + " (" + block_problem(j.old) + ") to compare with " + name +
           untouched);
  bytes decoded;
  decode_located(j.image.data() + j.op.offset, j.old, decoded);
  const bytes& expected = *j.op.expect;
  if (decoded == expected) return {};
  // Finds the first byte that differs, for the message. If one side is merely the start of the
  // other, the loop stops at the shorter length: 10 decoded bytes that match the first 10 of 12
  // expected ones give byte 10.
  std::size_t first = 0;
  while (first < decoded.size() && first < expected.size() && decoded[first] == expected[first]) ++first;
  return refuse(refusal_kind::expect_differs, "the block at " + j.at + " decodes to " + plural(decoded.size(), "byte") +
         " that differ from the " + plural(expected.size(), "byte") + " of " + name + " from byte " +
         std::to_string(first) + " on" + untouched);
}

// The old block must be one a compressor writes (or decode to `expect`), unless -f.
refusal check_old_block(const job& j) {
  // An expected copy takes precedence over -f: the comparison is made even when force is set, and
  // it replaces the test of whether a compressor could have written the block.
  if (j.op.expect) return check_expected(j);
  if (j.options.force) return {};
  if (!j.old.valid())
    return refuse(refusal_kind::not_a_block, "no valid block at " + j.at + " (" + block_problem(j.old) + "); " + j.sizes() +
           "; image untouched (-f writes anyway)");
  // Bytes at a wrong address may happen to decode, so validity alone does not show that a block
  // was meant to be there. This stricter test looks at how the decoding went.
  if (!compressor_could_write(j.old.walk))
    return refuse(refusal_kind::not_a_block, "the bytes at " + j.at + " are not a block that a compressor writes (" +
           block_doubt(j.old.walk) + "): is the address right? Image untouched (" +
           j.options.program + " insert --expect COPY " + j.options.input_name + " " +
           j.options.image_name + " " + hex(j.op.offset) +
           " writes when they decode to COPY, a copy unpacked earlier; -f writes anyway)");
  return {};
}

// A new place for the block: inside the ROM, clear of the old block, free
// (one byte value throughout) and within one bank unless -f.
refusal check_new_place(const job& j) {
  const std::uint64_t to = *j.op.to, size = j.report.block.size();
  const bytes& image = j.image;
  // This has to come first: later steps subtract `to` from the image's size and read image[to],
  // both of which need `to` to lie inside the image.
  if (to >= image.size()) return refuse(refusal_kind::bad_destination, "--to " + j.to_at + " lies past the end of the image" + untouched);
  if (to < j.places.copier_size)
    return refuse(refusal_kind::bad_destination, "--to " + j.to_at + " lies in the " + std::to_string(j.places.copier_size) +
           "-byte copier header, which the console never sees" + untouched);
  if (to == j.op.offset)
    return refuse(refusal_kind::bad_destination, "--to names the old block's own place; image untouched (leave --to out to write over it)");
  // Compares with the room left rather than adding `to` and `size`; the subtraction can't wrap, as
  // `to` is already known to be below the image's size.
  if (size > image.size() - to)
    return refuse(refusal_kind::no_room, j.sizes() + " but only " + std::to_string(image.size() - to) + " lie between " + j.to_at +
           " and the end of the image" + untouched);
  // Applies under -f as well. An old block at 0x100-0x180 and a new one of 0x40 bytes at 0x170
  // would share 0x10 bytes, so the bytes reported as freed would partly hold the new block.
  if (j.old.valid() && to < j.op.offset + j.old.size() && j.op.offset < to + size)
    return refuse(refusal_kind::bad_destination, "the new place " + j.places.describe_range(to, size) + " overlaps the old block at " +
           j.places.describe_range(j.op.offset, j.old.size()) +
           "; image untouched (leave --to out to write over the old block)");
  std::uint8_t fill = 0;
  if (!j.options.force && size != 0 &&
      !room::is_one_value(image.data(), image.size(), to, size, fill)) {
    // The loop needs no bound of its own: is_one_value has just failed for these bytes, so one
    // unlike the first lies before to + size.
    std::uint64_t differs = to + 1;
    while (image[differs] == image[to]) ++differs;
    return refuse(refusal_kind::not_free, "the " + plural(size, "byte") + " at " + j.places.describe_range(to, size) +
           " are not free: not one value throughout (" + hex_byte(image[to]) + " at " + hex(to) +
           ", " + hex_byte(image[differs]) + " at " + hex(differs) + "); image untouched (" +
           j.free_command(false) + " lists room, -f writes anyway)");
  }
  // Without a mapping there are no banks to speak of, so the crossing test is left out rather than
  // guessed.
  const auto layout = j.places.layout();
  if (!j.options.force && size != 0 && layout && room::crosses_bank(to, size, *layout))
    return refuse(refusal_kind::crosses_bank, "the new place " + j.places.describe_range(to, size) +
           " crosses a bank boundary: a game that reads the block through a 16-bit address "
           "never reads it whole; image untouched (" + j.free_command(false) +
           " marks runs across a bank; -f writes anyway)");
  return {};
}

// --- what the bytes written belong to ---------------------------------------------

// Whether one of the --overwrite offsets lies in `range`.
bool overwrite_names(const plan_options& options, const room::file_range& range) {
  // An offset anywhere in the range names it, not only its first byte. The end is worked out in 64
  // bits, so the highest 32-bit offset does not wrap to 0.
  for (std::uint32_t at : options.overwrite)
    if (overlaps(at, std::uint64_t{at} + 1, range)) return true;
  return false;
}

// The checksum of the image as it is, when it is longer than its copier header.
std::optional<room::checksum_check> checksum_of(const bytes& image, const image_places& places) {
  // Besides leaving nothing to check, an image no longer than its copier header would make the
  // subtraction below zero or wrap around.
  if (image.size() <= places.copier_size) return std::nullopt;
  return room::check_checksum(image.data() + places.copier_size, image.size() - places.copier_size);
}

// The internal header as file offsets, when detection finds one.
room::file_range internal_header_of(const std::optional<room::checksum_check>& sum, const image_places& places) {
  if (!sum || sum->state == room::checksum_state::no_header) return {};
  const room::checksum_check& check = *sum;
  // The check counts from the start of the ROM, so the copier header is added back to get a file
  // offset: with 512 header bytes, 0x7fc0 becomes 0x81c0.
  const std::uint64_t begin = places.copier_size + check.header_at;
  return {begin, begin + snes::internal_header_size};
}

// A block that scan lists over `range`, other than one starting inside
// `own`: from j.listed, else from a scan of the bytes before and in `range`
// (a block takes at most its header and a window, so none that starts
// earlier reaches it).
std::optional<found_block> listed_block_over(const job& j, const room::file_range& range,
                                             const room::file_range& own) {
  std::vector<found_block> scanned;
  if (!j.listed) {
    scan_options options;
    // Near the start of the image the subtraction would wrap, so the scan begins at 0 there.
    options.from = range.begin > header_size + window_size ? range.begin - header_size - window_size : 0;
    options.to = range.end;
    scanned = scan_image(j.image.data(), j.image.size(), options).blocks;
  }
  for (const found_block& block : j.listed ? *j.listed : scanned) {
    // Goes by where a block starts: the block being replaced, and any that scan finds starting
    // within it, are the operation's own to change. One that starts earlier and runs into `own`
    // still counts as another's.
    if (overlaps(block.offset, block.offset + 1, own)) continue;
    if (overlaps(block.offset, block.end, range)) return block;
  }
  return std::nullopt;
}

// The place of the new block and what it leaves of the old one.
void lay_out(job& j) {
  // With an old block of 100 bytes at 1000, a new one of 80 written in place frees 1080-1100, and
  // one of 120 takes 1100-1120; equal sizes give neither. With --to the whole old block is freed.
  // If the old block is not valid its extent is unknown, so nothing is recorded as freed or taken.
  operation_report& r = j.report;
  const std::uint64_t size = r.block.size();
  r.old_valid = j.old.valid();
  r.old_size = r.old_valid ? j.old.size() : 0;
  if (j.op.to) {
    r.written = *j.op.to;
    if (r.old_valid) r.freed = {j.op.offset, j.op.offset + r.old_size};
    return;
  }
  r.written = j.op.offset;
  if (r.old_valid && size < r.old_size) r.freed = {j.op.offset + size, j.op.offset + r.old_size};
  if (r.old_valid && size > r.old_size) r.taken = {j.op.offset + r.old_size, j.op.offset + size};
}

// Expects the block to be packed already, as the tests compare its size with the room there is. On
// success it leaves the report's ranges filled in by lay_out, which check_ranges and
// apply_operation then read.
refusal check_operation(job& j) {
  const bytes& image = j.image;
  const std::uint64_t size = j.report.block.size();
  if (!j.op.repoint.empty() && !j.op.to)
    return refuse(refusal_kind::bad_choice, "--repoint needs --to: without it the block stays at " + j.at + untouched);
  if (j.op.input.empty() && !j.options.force)
    return refuse(refusal_kind::empty_input, j.options.input_name +
           " is empty: its block would decode to nothing; image untouched (-f inserts it anyway)");
  j.old = locate_block(image.data(), image.size(), j.op.offset);
  // Concerns writing in place only; check_new_place makes the matching test for --to. The first
  // comparison keeps the subtraction from wrapping when the offset lies past the end.
  if (!j.op.to && (j.op.offset > image.size() || size > image.size() - j.op.offset))
    return refuse(refusal_kind::no_room, j.sizes() + " but only " +
           std::to_string(j.op.offset > image.size() ? 0 : image.size() - j.op.offset) +
           " lie between " + j.at + " and the end of the image" + untouched);
  refusal why = check_old_block(j);
  if (why.empty() && j.op.to) why = check_new_place(j);
  if (!why.empty()) return why;
  if (j.op.pad && !j.old.valid())
    return refuse(refusal_kind::bad_choice, "--pad needs the old block's size, but there is no valid block at " + j.at + " (" +
           block_problem(j.old) + ")" + untouched);
  // Without -f, check_old_block has already refused an invalid old block, so its size can be
  // relied on here. A new block of 500 bytes over an old one of 485 is refused as 15 too many.
  if (!j.op.to && !j.options.force && size > j.old.size()) {
    const std::uint64_t end = j.op.offset + j.old.size();
    // The search only chooses the words: the refusal stands either way, but the user learns
    // whether -f would run into a block that scan lists.
    const auto next = listed_block_over(j, {end, j.op.offset + size}, {j.op.offset, end});
    return refuse(refusal_kind::does_not_fit, j.sizes() + ", the old one at " + j.at + " " + std::to_string(j.old.size()) + " (" +
           std::to_string(size - j.old.size()) + " too many); image untouched (" +
           j.free_command(false) + " lists room to move it to with --to; " +
           (next ? "the bytes after it belong to the " + std::to_string(next->packed_size) +
                       "-byte block at " + j.places.describe(next->offset) + " that scan lists)"
                 : "-f takes the bytes after it, where nothing that scan lists lies)"));
  }
  lay_out(j);
  return {};
}

// Refuses writing `range` (`what`, in words) over a block that scan lists
// or over the internal header, unless --overwrite names it.
refusal check_belongings(const job& j, const room::file_range& range, const std::string& what,
                             const room::file_range& header, bool look_for_blocks) {
  // An empty range writes nothing, and describe_range below needs at least one byte.
  if (range.empty()) return {};
  const std::string place = j.places.describe_range(range.begin, range.size());
  if (overlaps(range, header) && !overwrite_names(j.options, header))
    return refuse(refusal_kind::internal_header, what + " " + place + " would cover the internal header at " +
           j.places.describe_range(header.begin, header.size()) +
           ", which tells the console and every tool how the image maps; image untouched "
           "(--overwrite " + hex(header.begin) + " writes over it)");
  if (!look_for_blocks) return {};
  // When the old block is not valid its length is unknown, so only the byte at its offset counts
  // as its own. That is enough to leave out a listed block that starts exactly there.
  const room::file_range own =
      j.old.valid() ? room::file_range{j.op.offset, j.op.offset + j.old.size()}
                    : room::file_range{j.op.offset, std::uint64_t{j.op.offset} + 1};
  const auto block = listed_block_over(j, range, own);
  if (!block) return {};
  const room::file_range its{block->offset, block->end};
  if (overwrite_names(j.options, its)) return {};
  return refuse(refusal_kind::belongs_to_block, what + " " + place + " would write over the " + std::to_string(block->packed_size) +
         "-byte block at " + j.places.describe_range(block->offset, block->packed_size) +
         " that scan lists; image untouched (" + j.free_command(false) +
         " lists room for --to; --overwrite " + hex(block->offset) + " writes over that block)");
}

// These refusals are not lifted by -f, only by --overwrite. A block written in place starts on the
// old one, so it is not searched for other blocks as a whole; the bytes past the old end are, as
// `taken`. Padding covers only bytes of the old block, so there the header is the sole concern.
refusal check_ranges(const job& j, const room::file_range& header) {
  const operation_report& r = j.report;
  const room::file_range block{r.written, r.written + r.block.size()};
  refusal why = check_belongings(j, block, j.op.to ? "the new place" : "the new block", header,
                                     j.op.to.has_value());
  if (why.empty())
    why = check_belongings(j, r.taken, "the bytes past the old block's end", header, true);
  if (why.empty() && j.op.pad) why = check_belongings(j, r.freed, "padding", header, false);
  return why;
}

// --- applying -------------------------------------------------------------------------

std::string repoint_refusal_text(room::repoint_refusal why, const std::string& pointer,
                                 const std::string& to, const std::string& from,
                                 const std::string& free_command) {
  switch (why) {
    case room::repoint_refusal::no_snes_address:
      return "the " + pointer + " can't name " + to + ": no SNES address shows it";
    case room::repoint_refusal::other_bank:
      // Only this case suggests the free command, since a place in the old bank would let the same
      // pointer reach the block.
      return "the " + pointer + " can't name " + to + ": it lies in another bank than " + from +
             " (" + free_command + " finds room in the old bank)";
    case room::repoint_refusal::too_far:
      return "the " + pointer + " can't name " + to + ": it lies past 16 MiB";
    case room::repoint_refusal::none: break;
  }
  return "";
}

// The pointer to `from` that `choice` names in the image, or why there is none.
refusal find_chosen(const job& j, const pointer_choice& choice, const room::pointer_target& from,
                        const std::string& from_text, room::pointer_hit& hit) {
  const std::string where = "at " + choice.text;
  const std::string lister =
      j.options.program + " pointers " + j.options.image_name + " " + hex(j.op.offset);
  // Pointers are looked up in the image as given, not in the copy being changed, so padding or
  // blocks already written do not affect what is found.
  const bytes& image = j.image;
  // With a kind named, only that reading is tried. Without one, exactly one kind must fit the
  // bytes; `hit` is set only when the choice succeeds.
  if (choice.kind) {
    const auto found = room::pointer_of_kind_at(image.data(), image.size(), choice.at, *choice.kind, from);
    if (!found)
      return refuse(refusal_kind::bad_pointer, "--repoint " + choice.text + ": the bytes " + where + " are no " +
             std::string(room::pointer_kind_words(*choice.kind)) + " of " + from_text + untouched);
    hit = *found;
    return {};
  }
  const std::vector<room::pointer_hit> hits = room::pointers_at(image.data(), image.size(), choice.at, from);
  if (hits.empty())
    return refuse(refusal_kind::bad_pointer, "--repoint " + choice.text + ": the bytes " + where + " hold no pointer to " + from_text +
           " (" + lister + " lists them)" + untouched);
  // The same bytes can make sense as more than one kind, and rewriting them the wrong way would
  // break the pointer. The message lists each fitting kind as its name, an @ and the place as the
  // user wrote it.
  if (hits.size() > 1) {
    std::string kinds;
    for (const room::pointer_hit& h : hits)
      kinds += (kinds.empty() ? "" : " or ") + std::string(room::pointer_kind_name(h.kind)) + "@" +
               choice.text;
    return refuse(refusal_kind::bad_pointer, "--repoint " + choice.text + ": the bytes " + where + " read as pointers of " +
           std::to_string(hits.size()) + " kinds; say which: " + kinds + untouched);
  }
  hit = hits.front();
  return {};
}

// Rewrites the chosen pointers in `next`; none may overlap `busy` or another.
refusal apply_repoints(job& j, bytes& next, std::vector<room::file_range>& busy) {
  const std::uint32_t from = j.op.offset, to = j.report.written;
  const room::pointer_target from_target = j.places.target_of(from), to_target = j.places.target_of(to);
  const std::string from_text = j.places.describe(from), to_text = j.places.describe(to);
  const std::string from_snes = j.places.snes_text(from);  // "$00:8400"
  const std::string free_command =
      j.options.program + " free " + j.options.image_name + " " +
      std::to_string(j.report.block.size()) +
      (from_snes.size() > 3 ? " --bank " + from_snes.substr(1, 2) : std::string());
  for (const pointer_choice& choice : j.op.repoint) {
    room::pointer_hit hit;
    refusal why = find_chosen(j, choice, from_target, from_text, hit);
    if (!why.empty()) return why;
    const std::string pointer =
        std::string(room::pointer_kind_words(hit.kind)) + " at " + j.places.describe(hit.at);
    const std::uint64_t end = hit.at + room::pointer_size(hit.kind);
    // `busy` grows by each pointer rewritten, so naming the same pointer twice is refused on the
    // second turn. It also holds the old block's freed bytes, so a pointer inside them is refused
    // even when they are not padded.
    for (const room::file_range& range : busy)
      if (overlaps(hit.at, end, range))
        return refuse(refusal_kind::bad_pointer, "--repoint " + choice.text + ": the " + pointer + " overlaps " +
               j.places.describe_range(range.begin, range.size()) +
               ", the new block, the old one or another pointer" + untouched);
    const room::repointed made = room::repoint(hit, from_target, to_target);
    if (!made)
      return refuse(refusal_kind::bad_pointer, "--repoint " + choice.text + ": " +
             repoint_refusal_text(made.why, pointer, to_text, from_text, free_command) + untouched);
    std::copy(made.bytes.begin(), made.bytes.end(), next.begin() + static_cast<std::ptrdiff_t>(hit.at));
    busy.push_back({hit.at, end});
    // Keeps the value before and after, and the place and kind, from which apply_operation works
    // out the bytes written.
    j.report.repoints.push_back({static_cast<std::uint32_t>(hit.at), hit.kind, hit.value, made.value});
  }
  return {};
}

// Writes the block into `next`, pads what it freed and rewrites pointers;
// adds every range written to `written`.
refusal apply_operation(job& j, bytes& next, std::vector<room::file_range>& written) {
  // A reference, not a copy: apply_repoints adds to j.report.repoints further down, and the last
  // loop reads those entries through `r`.
  const operation_report& r = j.report;
  std::vector<room::file_range> mine = {{r.written, r.written + r.block.size()}};
  // Freed bytes are changed only when padding is asked for; otherwise they keep the old block's
  // content and do not count as written.
  if (j.op.pad && !r.freed.empty()) {
    std::fill(next.begin() + static_cast<std::ptrdiff_t>(r.freed.begin),
              next.begin() + static_cast<std::ptrdiff_t>(r.freed.end), *j.op.pad);
    mine.push_back(r.freed);
  }
  // Earlier operations may already have written here, which the checks against the original image
  // could not see. Testing after the padding does no harm, because a refusal makes plan_edit drop
  // the whole copy.
  for (const room::file_range& range : mine)
    for (const room::file_range& other : written)
      if (overlaps(range, other))
        return refuse(refusal_kind::operations_overlap, "the block for " + j.at + " would write " +
               j.places.describe_range(range.begin, range.size()) +
               ", which another block of this edit writes" + untouched);
  std::copy(r.block.begin(), r.block.end(), next.begin() + r.written);
  // A working copy for the pointer checks. It also holds the freed range, which must not enter
  // `written` unless it was padded.
  std::vector<room::file_range> busy = written;
  busy.insert(busy.end(), mine.begin(), mine.end());
  if (!r.freed.empty()) busy.push_back(r.freed);
  refusal why = apply_repoints(j, next, busy);
  if (!why.empty()) return why;
  written.insert(written.end(), mine.begin(), mine.end());
  for (const operation_report::repointed& done : r.repoints)
    written.push_back({done.at, done.at + room::pointer_size(done.kind)});
  return {};
}

// `sum` describes the image before the edit, while `next` must already hold all the writes. The
// report gets the header's place and the old values before any early return, so they are there
// whichever outcome follows.
checksum_report update_checksum(const std::optional<room::checksum_check>& sum, bytes& next,
                                const image_places& places, bool wanted,
                                const std::vector<room::file_range>& written) {
  checksum_report report;
  const std::size_t copier = places.copier_size;
  if (!sum) return report;
  const room::checksum_check& check = *sum;
  report.header_offset = copier + check.header_at;
  report.before = check.recorded;
  report.after = check.computed;
  if (check.state == room::checksum_state::no_header) return report;
  // A checksum that was wrong before the edit stays as it was, even when an update is wanted.
  if (check.state == room::checksum_state::not_valid) {
    report.what = checksum_report::result::not_valid_before;
    return report;
  }
  if (!wanted) {
    report.what = checksum_report::result::left_alone;
    return report;
  }
  const std::uint64_t pair = report.header_offset + snes::header_field::complement;  // and the checksum
  // If the edit itself wrote any of these four bytes, recomputing would overwrite part of a block,
  // its padding or a pointer, so the pair is left as written.
  for (const room::file_range& range : written)
    if (overlaps(pair, pair + 4, range)) {
      report.what = checksum_report::result::overlapped;
      return report;
    }
  // Both the start and the length leave out the copier header, because header_at counts from the
  // start of the ROM.
  report.after = room::write_checksum(next.data() + copier, next.size() - copier, check.header_at);
  report.what = checksum_report::result::recomputed;
  return report;
}

// Needs result.image in its final state, checksum included. If the IPS patch can't be made, the
// caller discards the whole result, so a BPS patch made just before is dropped too.
refusal make_patches(const bytes& before, plan_result& result, const plan_options& options) {
  if (options.bps) result.bps = patch::make_bps(before, result.image);
  if (!options.ips) return {};
  patch::ips_result ips = patch::make_ips(before, result.image);
  if (ips.status != patch::ips_status::ok)
    return refuse(refusal_kind::ips_out_of_reach, "an IPS patch reaches the first 16 MiB only, and this insertion changes the byte at " +
           hex(ips.unreachable) + "; image untouched (--bps has no such limit)");
  result.ips = std::move(ips.patch);
  return {};
}

}  // namespace

// Scanning the whole image once costs less than each operation's own scans
// of a window and a little more.
bool scans_whole_image(std::size_t operations, std::uint64_t image_size) {
  // Weighs the bytes read by separate scans against one pass over the image. If header_size + 2 *
  // window_size were 100 and the image 1000 bytes, 10 operations would still scan separately and
  // 11 would share one scan. A single operation always scans only what it needs.
  return operations > 1 && operations * (header_size + 2 * window_size) > image_size;
}

plan_result plan_edit(const bytes& image, const image_places& given,
                      const std::vector<operation>& operations, const plan_options& options) {
  plan_result result;
  image_places places = given;
  // The size is taken from the image itself, so addresses are worked out for its real length
  // whatever the caller put there.
  places.file_size = image.size();
  std::vector<job> jobs;
  jobs.reserve(operations.size());
  // Taken before any change: it tells where the header lies for the checks, and later whether the
  // checksum was valid to begin with.
  const std::optional<room::checksum_check> sum = checksum_of(image, places);
  const room::file_range header = internal_header_of(sum, places);
  auto refused = [&](refusal why) {
    // Clears everything gathered so far, so a refused plan carries no image, reports or patches,
    // only the kind and the words.
    result = plan_result{};
    result.refused = why.kind;
    result.refusal = std::move(why.text);
    return result;
  };
  // Declared outside the branch because the jobs keep a pointer to it until the end. A list
  // supplied by the caller spares the scan.
  std::vector<found_block> scanned;
  const std::vector<found_block>* listed = nullptr;
  if (scans_whole_image(operations.size(), image.size())) {
    if (!options.listed) scanned = scan_image(image.data(), image.size(), scan_options{}).blocks;
    listed = options.listed ? options.listed : &scanned;
  }
  for (const operation& op : operations) {
    jobs.emplace_back(op, image, places, options);
    job& j = jobs.back();
    j.listed = listed;
    std::string packing;
    // A block packed beforehand is used as it is; `packing` then stays empty, which reads as
    // success below.
    if (op.packed) j.report.block = *op.packed;
    // One block, as the insert command packs, is a program's one large piece.
    else packing = pack_block(op.input, j.report.block,
                              operations.size() == 1 ? memory_use::once_per_run : memory_use::each_call);
    if (!packing.empty()) return refused(refuse(refusal_kind::cannot_pack, packing));
    // The order matters: check_ranges reads the ranges that check_operation lays out at its end.
    refusal why = check_operation(j);
    if (why.empty()) why = check_ranges(j, header);
    if (!why.empty()) return refused(why);
  }
  bytes next = image;
  std::vector<room::file_range> written;
  // Begins only once each operation has passed its checks. Operations are applied in the order
  // given, so of two that clash the later one is refused.
  for (job& j : jobs) {
    refusal why = apply_operation(j, next, written);
    if (!why.empty()) return refused(why);
    // The report is moved out, so the job must not be used after this.
    result.operations.push_back(std::move(j.report));
  }
  result.checksum = update_checksum(sum, next, places, options.fix_checksum, written);
  result.image = std::move(next);
  refusal why = make_patches(image, result, options);
  if (!why.empty()) return refused(why);
  return result;
}

}  // namespace vark::edit
