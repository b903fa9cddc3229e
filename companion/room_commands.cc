// Room for a block that no longer fits: the free and pointers commands,
// and what insert does around the block (room_edits.h).
#include <algorithm>
#include <cstdio>

#include "cli/files.h"
#include "cli/json.h"
#include "cli/safe_write.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "companion/room_edits.h"
#include "format/locate.h"
#include "format/words.h"
#include "patch/bps.h"
#include "patch/ips.h"
#include "snes/header.h"
#include "snes/notation.h"

namespace companion {

namespace room = vark::room;
namespace snes = vark::snes;
using cli::outcome;

namespace {

// Two digits at least, so 0x0A gives "$0A". parse_bank uses this form in its text and in its JSON.
std::string hex_byte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "$%02X", value);
  return text;
}

std::string hex_word(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "$%04X", value);
  return text;
}

using vark::hex_digit;

// One or two hexadecimal digits after an optional $ or 0x.
bool parse_hex_byte(std::string text, std::uint8_t& value) {
  // Only one prefix is taken off. A lone "$" leaves an empty text, a bare "0x" is too short to
  // count as a prefix and fails on its x, and "$0xFF" is still four characters long; all three are
  // refused.
  if (!text.empty() && text[0] == '$') text.erase(0, 1);
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  if (text.empty() || text.size() > 2) return false;
  unsigned parsed = 0;
  for (char c : text) {
    if (hex_digit(c) < 0) return false;
    // Each digit shifts the earlier one up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31. With
    // two digits at most, the result fits a byte.
    parsed = parsed << 4 | static_cast<unsigned>(hex_digit(c));
  }
  value = static_cast<std::uint8_t>(parsed);
  return true;
}

// Reads the whole image, refusing one larger than an image can be.
outcome read_image(const cli::argument& image, bytes& content) {
  // An incomplete read means the file is longer than max_image_size. It is refused, since
  // searching only its start could miss free space or pointers without saying so.
  cli::start_of_file read;
  outcome step = cli::read_start_of(image.path, max_image_size, read);
  if (!step) return step;
  if (!read.complete)
    return outcome::failure(cli::name_of(image.path) + " is larger than " +
                            std::to_string(max_image_size) + " bytes, the most that is searched");
  content = std::move(read.content);
  return outcome::ok();
}

// Both ranges are half-open, so neighbours don't overlap: 0-4 and 4-8 share no byte. A range from
// 0 to 0 overlaps nothing, which run_pointers uses when there is no block.
bool overlaps(std::uint64_t begin, std::uint64_t end, const room::file_range& range) {
  return begin < range.end && range.begin < end;
}

}  // namespace

// --- shared with insert -------------------------------------------------------

std::string describe_range(std::uint64_t offset, std::uint64_t size, const address_context& context) {
  // `size` must be at least 1, because the text names the last byte and not the end: offset 0x400
  // with size 0x10 ends at 0x40F.
  const std::uint64_t last = offset + size - 1;
  std::string text = hex(offset) + "-" + hex(last);
  const std::string first_snes = snes_text(offset, context), last_snes = snes_text(last, context);
  // This test also guards the dereference of context.map on the next line, so it has to come
  // first. An image without a known map gets plain file offsets.
  if (first_snes.empty()) return text;
  const std::string map(snes::mapping_name(*context.map));
  // The range can run on past the last byte that has a SNES address; then only its start is given
  // as one.
  if (last_snes.empty()) return text + " (from " + first_snes + ", " + map + ")";
  return text + " (" + first_snes + "-" + last_snes + ", " + map + ")";
}

// `option` is used only to word the refusal. On failure `value` keeps what it held, because
// parse_hex_byte assigns it last.
outcome parse_byte(const cli::argument& arg, const char* option, std::uint8_t& value) {
  if (parse_hex_byte(arg.text, value)) return outcome::ok();
  return outcome::failure(std::string(option) + " takes a byte in hexadecimal (FF, 00, $FF, 0xFF), not '" +
                          arg.text + "'");
}

// Turns a file offset into what a pointer would name. Pointers count from the ROM's start, so the
// copier header is taken off: with a header of 0x200 bytes, file offset 0x600 becomes ROM offset
// 0x400.
room::pointer_target target_of(std::uint64_t file_offset, const address_context& context) {
  room::pointer_target target;
  // A place inside the copier header is no part of the ROM. Its offset is kept as it is and the
  // map stays unset, so no SNES address is worked out for it.
  if (file_offset < context.copier_size) {
    target.rom_offset = static_cast<std::uint32_t>(file_offset);
    return target;
  }
  target.rom_offset = static_cast<std::uint32_t>(file_offset - context.copier_size);
  target.map = context.map;
  return target;
}

// The option may be repeated, and each value may list several places separated by commas, with
// KIND@ before an address where wanted. Requests are collected in the order given; apply_repoints
// handles them in that order.
outcome parse_repoints(const cli::parsed_options& parsed, const address_context& context,
                       std::vector<repoint_request>& requests) {
  if (!parsed.all_values.count("repoint")) return outcome::ok();
  for (const cli::argument& value : parsed.all_values.at("repoint")) {
    std::size_t start = 0;
    // The `<=` lets an empty last piece through, so "0x103," yields a second, empty request for
    // resolve_address to judge instead of dropping it. The loop still ends, because `start` moves
    // past the comma each time.
    while (start <= value.text.size()) {
      // find() returns npos for the last piece and min() turns that into the text's end. In
      // "0x103,0x200" the comma is at 5, the next piece starts at 6, and its end becomes 11.
      const std::size_t comma = std::min(value.text.find(',', start), value.text.size());
      repoint_request request;
      // The piece is kept as the user wrote it, kind included, for the messages. Only the copy in
      // `address` loses its KIND@ part.
      request.text = value.text.substr(start, comma - start);
      std::string address = request.text;
      const std::size_t at_sign = address.find('@');
      if (at_sign != std::string::npos) {
        // An unknown kind is refused outright. Were it left empty, the request would pass for one
        // without a kind and be matched against every kind.
        request.kind = room::pointer_kind_from_name(address.substr(0, at_sign));
        if (!request.kind)
          return outcome::failure("--repoint " + request.text + ": " +
                                  room::no_such_kind_text(address.substr(0, at_sign)));
        address.erase(0, at_sign + 1);
      }
      outcome step = resolve_address(cli::argument{address, address}, context, request.at);
      if (!step) return outcome::failure("--repoint: " + step.message());
      requests.push_back(request);
      start = comma + 1;
    }
  }
  return outcome::ok();
}

std::string pointer_value_text(room::pointer_kind kind, std::uint32_t value) {
  // The value is shown in the notation of its kind: a full SNES address, a 16-bit address without
  // its bank, or a plain offset for the other kinds.
  switch (kind) {
    case room::pointer_kind::snes24: return snes::format_snes(value);
    case room::pointer_kind::bank16: return hex_word(static_cast<std::uint16_t>(value));
    default: return hex(value);
  }
}

namespace {

// Words the reason that room::repoint gave. `none` falls out of the switch to the empty text, so
// call this only after a refusal.
std::string repoint_refusal_text(room::repoint_refusal why, const std::string& pointer,
                                 const std::string& to, const std::string& from,
                                 const std::string& free_command) {
  switch (why) {
    case room::repoint_refusal::no_snes_address:
      return "the " + pointer + " can't name " + to + ": no SNES address shows it";
    case room::repoint_refusal::other_bank:
      // Such a pointer can't reach the new place, so the message offers the free command that
      // apply_repoints prepared, limited to the old bank where that is known.
      return "the " + pointer + " can't name " + to + ": it lies in another bank than " + from +
             " (" + free_command + " finds room in the old bank)";
    case room::repoint_refusal::too_far:
      return "the " + pointer + " can't name " + to + ": it lies past 16 MiB";
    case room::repoint_refusal::none: break;
  }
  return "";
}

// The pointer to `from` that `request` names in `image`, or why there is none.
outcome find_requested(const byte_vector& image, const repoint_request& request,
                       const room::pointer_target& from, const std::string& from_text,
                       const std::string& lister, room::pointer_hit& hit) {
  const std::string where = "at " + request.text;
  // A kind named by the user is the only one tried, which settles bytes that could be read in more
  // than one way.
  if (request.kind) {
    const auto found = room::pointer_of_kind_at(image.data(), image.size(), request.at, *request.kind, from);
    if (!found)
      return outcome::failure("--repoint " + request.text + ": the bytes " + where + " are no " +
                              std::string(room::pointer_kind_words(*request.kind)) + " of " +
                              from_text + "; image untouched");
    hit = *found;
    return outcome::ok();
  }
  // Without a kind, all readings of the bytes are gathered and exactly one must fit. None, or
  // several, is a refusal, so the image is never changed on a guess.
  const std::vector<room::pointer_hit> hits = room::pointers_at(image.data(), image.size(), request.at, from);
  if (hits.empty())
    return outcome::failure("--repoint " + request.text + ": the bytes " + where +
                            " hold no pointer to " + from_text + " (" + lister +
                            " lists them); image untouched");
  if (hits.size() > 1) {
    std::string kinds;
    // Each choice is spelled KIND@ADDRESS, ready to be given back to --repoint. The request's text
    // has no kind of its own in this branch, so none is doubled.
    for (const room::pointer_hit& h : hits)
      kinds += (kinds.empty() ? "" : " or ") + std::string(room::pointer_kind_name(h.kind)) + "@" +
               request.text;
    return outcome::failure("--repoint " + request.text + ": the bytes " + where +
                            " read as pointers of " + std::to_string(hits.size()) +
                            " kinds; say which: " + kinds + "; image untouched");
  }
  hit = hits.front();
  return outcome::ok();
}

}  // namespace

// Looks pointers up in `image`, the state before the edit, and writes the new ones into `next` at
// the same offsets, so one request never sees another's result. After a failure `next` may already
// hold some changed pointers, and the caller must discard it.
outcome apply_repoints(const byte_vector& image, byte_vector& next,
                       const std::vector<repoint_request>& requests, std::uint32_t from,
                       std::uint32_t to, const std::vector<room::file_range>& busy,
                       const address_context& context, const std::string& image_name,
                       std::vector<repoint_done>& done) {
  const room::pointer_target from_target = target_of(from, context), to_target = target_of(to, context);
  const std::string from_text = describe(from, context), to_text = describe(to, context);
  const std::string lister = std::string(program) + " pointers " + image_name + " " + hex(from);
  const std::string from_snes = snes_text(from, context);  // "$00:8400"
  // Builds the suggested command. The first range in `busy` supplies the size to search for, so
  // the block that needs room has to come first. From "$00:8400", substr(1, 2) takes the bank
  // "00"; without a SNES address, --bank is left out.
  const std::string free_command =
      std::string(program) + " free " + image_name + " " +
      std::to_string(busy.empty() ? 0 : busy.front().size()) +
      (from_snes.size() > 3 ? " --bank " + from_snes.substr(1, 2) : std::string());
  // Starts as the caller's busy ranges and grows by each pointer written, so two requests can't
  // claim the same bytes. A three-byte pointer at 0x103 takes 0x103 to 0x105, and another at 0x105
  // is refused.
  std::vector<room::file_range> taken = busy;
  for (const repoint_request& request : requests) {
    room::pointer_hit hit;
    outcome step = find_requested(image, request, from_target, from_text, lister, hit);
    if (!step) return step;
    const std::string pointer = std::string(room::pointer_kind_words(hit.kind)) + " at " +
                                describe(hit.at, context);
    const std::uint64_t end = hit.at + room::pointer_size(hit.kind);
    // This has to precede the copy into `next`: a pointer inside the new block would damage it,
    // and one inside the old block would write where the block used to be.
    for (const room::file_range& range : taken)
      if (overlaps(hit.at, end, range))
        return outcome::failure("--repoint " + request.text + ": the " + pointer +
                                " overlaps " + describe_range(range.begin, range.size(), context) +
                                ", the new block, the old one or another pointer; image untouched");
    const room::repointed made = room::repoint(hit, from_target, to_target);
    if (!made)
      return outcome::failure("--repoint " + request.text + ": " +
                              repoint_refusal_text(made.why, pointer, to_text, from_text,
                                                   free_command) +
                              "; image untouched");
    // hit.at counts from the start of the file, copier header included, and so indexes `next`
    // directly.
    std::copy(made.bytes.begin(), made.bytes.end(), next.begin() + static_cast<std::ptrdiff_t>(hit.at));
    taken.push_back({hit.at, end});
    // The old and new values are recorded for the report, which describe_repoint words from them.
    done.push_back({static_cast<std::uint32_t>(hit.at), hit.kind, hit.value, made.value});
  }
  return outcome::ok();
}

std::string describe_repoint(const repoint_done& done, const address_context& context) {
  return describe(done.at, context) + ": " + std::string(room::pointer_kind_name(done.kind)) + " " +
         pointer_value_text(done.kind, done.old_value) + " -> " +
         pointer_value_text(done.kind, done.new_value);
}

// --- checksum -----------------------------------------------------------------

checksum_report update_checksum(const byte_vector& image, byte_vector& next,
                                const address_context& context, bool wanted,
                                const std::vector<room::file_range>& written) {
  // Judges the checksum on `image`, as it was before the edit, and writes only to `next`. Call it
  // once the other changes are in `next`, or the sum will not cover them.
  checksum_report report;
  const std::size_t copier = context.copier_size;
  // With nothing past the copier header, or with sizes that differ, the report keeps its defaults
  // and `next` is not touched. The header found in `image` is later used as a place in `next`,
  // which needs equal sizes.
  if (image.size() <= copier || next.size() != image.size()) return report;
  const room::checksum_check check = room::check_checksum(image.data() + copier, image.size() - copier);
  // header_at counts from the ROM's start, so the copier header is added back to get a place in
  // the file.
  report.header_offset = copier + check.header_at;
  // `after` first holds the sum of the old image. checksum_line prints it when the recorded
  // checksum was already wrong; only a recomputation below replaces it.
  report.before = check.recorded;
  report.after = check.computed;
  if (check.state == room::checksum_state::no_header) return report;
  // A checksum that didn't match before the edit is kept. This test precedes the one for `wanted`,
  // so it is reported this way even when the user asked for no update.
  if (check.state == room::checksum_state::not_valid) {
    report.what = checksum_report::result::not_valid_before;
    return report;
  }
  if (!wanted) {
    report.what = checksum_report::result::left_alone;
    return report;
  }
  // The complement and checksum: the last 4 bytes before $FFE0.
  const std::uint64_t pair = report.header_offset + 0x1C;
  // If the edit itself wrote over these bytes, they now belong to the inserted data, and storing a
  // checksum there would corrupt it.
  for (const room::file_range& range : written)
    if (overlaps(pair, pair + 4, range)) {
      report.what = checksum_report::result::overlapped;
      return report;
    }
  report.after = room::write_checksum(next.data() + copier, next.size() - copier, check.header_at);
  report.what = checksum_report::result::recomputed;
  return report;
}

std::string checksum_line(const checksum_report& report, const address_context& context) {
  const std::string header = "the internal header at " + describe(report.header_offset, context);
  switch (report.what) {
    case checksum_report::result::recomputed:
      // The complement is the checksum with its bits flipped, so $1234 goes with $EDCB. The cast
      // cuts the result back to 16 bits, since ~ works on a promoted int.
      return done_or_would("  checksum recomputed: ", "  checksum would be recomputed: ") +
             hex_word(report.after) + " (was " + hex_word(report.before) +
             "), complement " + hex_word(static_cast<std::uint16_t>(~report.after)) + ", in " +
             header + "\n";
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
  return "";
}

const char* checksum_word(checksum_report::result what) {
  // There is no default case; a new result would fall through to the empty word until it is added
  // here and in checksum_line.
  switch (what) {
    case checksum_report::result::recomputed: return "recomputed";
    case checksum_report::result::not_valid_before: return "not_valid_before";
    case checksum_report::result::no_header: return "no_header";
    case checksum_report::result::left_alone: return "left_alone";
    case checksum_report::result::overlapped: return "overlapped";
  }
  return "";
}

// --- patches --------------------------------------------------------------------

namespace {

const char* patch_kind(const patch_request& request) { return request.bps ? "BPS" : "IPS"; }

// Tells a patch by its opening bytes, "BPS1" or "PATCH". The length is tested first, so a shorter
// file is not read past its end.
bool is_patch_of_kind(const byte_vector& content, bool bps) {
  const std::string magic = bps ? "BPS1" : "PATCH";
  return content.size() >= magic.size() && std::equal(magic.begin(), magic.end(), content.begin());
}

}  // namespace

outcome patch_requests(const cli::parsed_options& parsed, const cli::argument& image,
                       const cli::argument& input, std::vector<patch_request>& requests) {
  // The order is fixed, BPS before IPS, whatever the user typed. build_patches and write_patches
  // keep it, so patches[i] always answers requests[i].
  for (const char* option : {"bps", "ips"}) {
    if (!parsed.has(option)) continue;
    patch_request request{std::string(option) == "bps", parsed.values.at(option)};
    // A patch written over the image or the input would destroy a file this command reads, so both
    // are compared before the request is accepted.
    for (const cli::argument* other : {&image, &input})
      if (cli::same_file(request.file.path, other->path))
        return outcome::failure(std::string("the ") + patch_kind(request) + " patch file " +
                                cli::name_of(request.file.path) + " is " +
                                (other == &image ? "the image" : "the input") + "; image untouched");
    // At most one request can be there already, the BPS one, so looking at the front is enough.
    if (!requests.empty() && cli::name_of(requests.front().file.path) == cli::name_of(request.file.path))
      return outcome::failure("--bps and --ips name the same file; image untouched");
    requests.push_back(request);
  }
  return outcome::ok();
}

// The patches are made in memory only, one for each request in order. A failure can therefore
// still leave every file as it was.
outcome build_patches(const std::vector<patch_request>& requests, const byte_vector& before,
                      const byte_vector& after, std::vector<byte_vector>& patches) {
  for (const patch_request& request : requests) {
    if (request.bps) {
      patches.push_back(vark::patch::make_bps(before, after));
      continue;
    }
    vark::patch::ips_result ips = vark::patch::make_ips(before, after);
    // IPS stores 24-bit offsets, which end at 16 MiB. ips.unreachable is the changed byte it can't
    // name, and the message points to the other format.
    if (ips.status != vark::patch::ips_status::ok)
      return outcome::failure("an IPS patch reaches the first 16 MiB only, and this insertion "
                              "changes the byte at " + hex(ips.unreachable) +
                              "; image untouched (--bps has no such limit)");
    patches.push_back(std::move(ips.patch));
  }
  return outcome::ok();
}

// Writes one file for each request and adds its line to the report. The refusals promise "image
// untouched", so this must run before the image is written. If the second patch fails, the first
// one stays on disk.
outcome write_patches(const std::vector<patch_request>& requests,
                      const std::vector<byte_vector>& patches, std::string& lines) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const patch_request& request = requests[i];
    const std::string name = cli::name_of(request.file.path);
    cli::write_rules rules;
    rules.may_replace = true;
    outcome step = cli::write_file_safely(
        request.file.path, rules, [&](const byte_vector* current, byte_vector& next) {
          // Replacing is allowed without a force option, but only over a patch of the same kind.
          // `current` is null when there is no file to judge; any other file is refused, so a
          // mistyped name doesn't cost the user its content.
          if (current && !is_patch_of_kind(*current, request.bps))
            return outcome::failure(name + " exists and is not " +
                                    (request.bps ? "a BPS" : "an IPS") +
                                    " patch; image untouched (name another file)");
          next = patches[i];
          return outcome::ok();
        });
    if (!step) return step;
    lines += std::string("  ") + patch_kind(request) + " patch " + name +
             done_or_would(" written: ", " would be written: ") +
             plural(patches[i].size(), "byte") + "\n";
  }
  return outcome::ok();
}

// --- free -----------------------------------------------------------------------

namespace {

outcome parse_fill(const cli::parsed_options& parsed, room::fill_rule& fill, std::string& words) {
  // Without --fill the rule stays as the caller made it, so these words have to match the default
  // of room::fill_rule.
  words = "$00 or $FF";
  if (!parsed.has("fill")) return outcome::ok();
  const std::string& text = parsed.values.at("fill").text;
  if (text == "any") {
    // Here a run may be of whatever value, as long as one byte repeats through it.
    fill.kind = room::fill_kind::any_byte;
    words = "one byte";
    return outcome::ok();
  }
  // The digits go straight into fill.byte, but the rule uses that byte only once the kind is set
  // to one_byte below.
  if (!parse_hex_byte(text, fill.byte))
    return outcome::failure("--fill takes 00, FF, another byte in hexadecimal, or any; not '" +
                            text + "'");
  fill.kind = room::fill_kind::one_byte;
  words = hex_byte(fill.byte);
  return outcome::ok();
}

// The bytes --bank keeps, or the whole image past any copier header.
outcome parse_bank(const cli::parsed_options& parsed, const address_context& context,
                   room::file_range& within, std::string& words, std::string& bank_json) {
  // The defaults are set first, so that without --bank the callers get the whole ROM, no extra
  // words and a JSON null. bank_json is raw JSON and is added without quoting.
  bank_json = "null";
  within = {context.copier_size, context.file_size};
  if (!parsed.has("bank")) return outcome::ok();
  const std::string& text = parsed.values.at("bank").text;
  std::uint8_t bank = 0;
  if (!parse_hex_byte(text, bank))
    return outcome::failure("--bank takes a bank in hexadecimal ($00 to $FF), not '" + text + "'");
  // Which file bytes a bank shows depends on the memory map, so the option can't work without one.
  // The refusal repeats what the context says about the map.
  const auto layout = context.layout();
  if (!layout)
    return outcome::failure("--bank needs the image's memory map: " + context.map_source);
  within = room::bank_range(bank, *layout);
  // Besides giving a clear refusal, this keeps `within.end - 1` below from wrapping round on an
  // empty range.
  if (within.empty())
    return outcome::failure("bank " + hex_byte(bank) + " shows no byte of the image (" +
                            std::string(snes::mapping_name(layout->map)) + ")");
  // The range is half-open, but the text names its last byte: an end of 0x8000 is shown as 0x7FFF.
  words = " in bank " + hex_byte(bank) + " (" + hex(within.begin) + "-" + hex(within.end - 1) + ")";
  bank_json = cli::json_string(hex_byte(bank));
  return outcome::ok();
}

}  // namespace

outcome run_free(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  std::uint64_t min_size = 0;
  // SIZE starts at 1, so a run of no bytes can't be asked for.
  outcome step = cli::parse_count(parsed.positionals[1], "SIZE", "a number of bytes", 1,
                                  0xFFFFFFFF, min_size);
  room::fill_rule fill;
  std::string fill_words, bank_words, bank_json;
  if (step) step = parse_fill(parsed, fill, fill_words);
  address_context context;
  // The context must be loaded before parse_bank, which takes the file size, the copier header and
  // the map from it. The image itself is read last, after the options have been accepted.
  if (step) step = load_address_context(image_arg, parsed, context);
  room::file_range within;
  if (step) step = parse_bank(parsed, context, within, bank_words, bank_json);
  bytes image;
  if (step) step = read_image(image_arg, image);
  if (!step) return step;
  // The range was worked out from the size in the context, while the search runs over the bytes
  // just read; the smaller end keeps it inside the buffer.
  within.end = std::min<std::uint64_t>(within.end, image.size());
  const std::vector<room::free_run> runs =
      room::find_free_runs(image.data(), image.size(), fill, min_size, within);
  const auto layout = context.layout();
  // Without a memory map there are no banks to compare, and the answer is false.
  auto crosses = [&](const room::free_run& run) {
    return layout && room::crosses_bank(run.offset, run.size, *layout);
  };

  if (parsed.has("json")) {
    std::vector<std::string> objects;
    // The byte is widened to unsigned so that it goes into the JSON as a number, not as the
    // character type that uint8_t is.
    for (const room::free_run& run : runs)
      objects.push_back(cli::json_object()
                            .add_offset("offset", run.offset)
                            .add("size", run.size)
                            .add("byte", unsigned{run.byte})
                            .add_raw("snes_address", snes_json(run.offset, context))
                            .add("crosses_bank", crosses(run))
                            .text());
    // `fill` repeats the option as typed, without normalising it, so $FF and FF appear differently
    // here.
    print(cli::json_object()
              .add("command", "free")
              .add("image", cli::name_of(image_arg.path))
              .add("min_size", min_size)
              .add("fill", parsed.has("fill") ? parsed.values.at("fill").text : std::string("00 or FF"))
              .add_raw("bank", bank_json)
              .add_raw("runs", cli::json_array(objects))
              .text() + "\n");
  } else {
    print("runs of " + fill_words + ", " + plural(min_size, "byte") + " or more" + bank_words +
          ", largest first:\n");
    for (const room::free_run& run : runs)
      print("  " + describe_range(run.offset, run.size, context) + "  " + plural(run.size, "byte") +
            " of " + hex_byte(run.byte) + (crosses(run) ? ", across a bank boundary" : "") + "\n");
    // With no runs the heading is followed by "none found", and the command still succeeds.
    print(runs.empty() ? "none found\n" : plural(runs.size(), "run") + "\n");
  }
  return report_delivered("the free space was listed");
}

// --- pointers -------------------------------------------------------------------

namespace {

// "; varkestrolium_c insert INPUT my.smc 0x400 --to ADDRESS2 --repoint
// 0x103 moves the block ...": the command that rewrites the pointers found
// outside the block (the first 8), for the user to judge.
template <typename inside_block>
std::string mover_hint(const std::vector<room::pointer_hit>& hits, const inside_block& inside,
                       const cli::argument& image, std::uint32_t offset) {
  // `hits` must not be empty: with no hits the text would claim that all lie inside the block.
  // run_pointers returns before it gets here in that case.
  constexpr std::size_t most = 8;
  std::string places;
  std::size_t outside = 0;
  // The count goes on after the list is full. With ten hits outside the block, `places` gets the
  // first 8 and `outside` ends at 10, which adds the remark about the first 8.
  for (const room::pointer_hit& hit : hits)
    if (!inside(hit) && outside++ < most) places += (places.empty() ? "" : ",") + hex(hit.at);
  if (outside == 0)
    return hits.size() == 1 ? "it lies inside the block itself: none to rewrite"
                            : "all lie inside the block itself: none to rewrite";
  // INPUT and ADDRESS2 are left for the user to fill in; the image, the block's offset and the
  // places are already usable as printed.
  const std::string command = std::string(program) + " insert INPUT " + cli::name_of(image.path) +
                              " " + hex(offset) + " --to ADDRESS2 --repoint " + places;
  if (outside == 1) return command + " moves the block to ADDRESS2 and rewrites this pointer";
  return command + " moves the block to ADDRESS2 and rewrites these pointers" +
         (outside > most ? " (the first " + std::to_string(most) + " outside the block)" : "") +
         ": keep the ones that point to the block";
}

}  // namespace

outcome run_pointers(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  std::uint32_t offset = 0;
  address_context context;
  room::pointer_query query;
  // The kinds are checked before the image is opened, so a mistyped kind fails at once.
  if (parsed.has("kind")) {
    std::string why;
    query.kinds = room::parse_pointer_kinds(parsed.values.at("kind").text, why);
    if (!query.kinds) return outcome::failure("--kind: " + why);
  }
  // locate_address fills both the context and the offset. parse_bank and target_of below depend on
  // them, so it has to come first.
  outcome step = locate_address(image_arg, parsed.positionals[1], parsed, context, offset);
  std::string bank_words, bank_json;
  if (step) step = parse_bank(parsed, context, query.within, bank_words, bank_json);
  bytes image;
  if (step) step = read_image(image_arg, image);
  if (!step) return step;
  query.target = target_of(offset, context);
  query.copier_size = context.copier_size;
  const room::pointer_list list = room::list_pointers(image.data(), image.size(), query);
  // The address need not hold a block. If none decodes there, the range is empty and no pointer
  // counts as inside.
  const vark::located_block block = vark::locate_block(image.data(), image.size(), offset);
  const room::file_range block_range =
      block.valid() ? room::file_range{offset, offset + block.size()} : room::file_range{};
  // Only the pointer's first byte decides. One that starts just before the block and runs into it
  // counts as outside.
  auto inside = [&](const room::pointer_hit& hit) { return overlaps(hit.at, hit.at + 1, block_range); };

  if (parsed.has("json")) {
    std::vector<std::string> objects;
    for (const room::ranked_pointer& place : list.places)
      objects.push_back(cli::json_object()
                            .add_offset("offset", place.hit.at)
                            .add_raw("snes_address", snes_json(place.hit.at, context))
                            .add("kind", std::string(room::pointer_kind_name(place.hit.kind)))
                            .add_with_text("value", place.hit.value,
                                           pointer_value_text(place.hit.kind, place.hit.value))
                            .add("inside_block", inside(place.hit))
                            .add("likely", place.likely)
                            .add("table_entries", std::uint64_t{place.table_entries})
                            .text());
    cli::json_object counts;
    // The enum value indexes list.counts. The name is passed through data(), so it must end in a
    // null character.
    for (room::pointer_kind kind : {room::pointer_kind::snes24, room::pointer_kind::bank16,
                                    room::pointer_kind::offset24, room::pointer_kind::offset32})
      counts.add(room::pointer_kind_name(kind).data(),
                 std::uint64_t{list.counts[static_cast<std::size_t>(kind)]});
    const std::string counts_json = counts.text();
    print(cli::json_object()
              .add("command", "pointers")
              .add_offset("offset", offset)
              .add_raw("snes_address", snes_json(offset, context))
              .add("image", cli::name_of(image_arg.path))
              .add_raw("bank", bank_json)
              .add_raw("counts", counts_json)
              .add("likely", std::uint64_t{list.likely})
              .add_raw("pointers", cli::json_array(objects))
              .text() + "\n");
    return report_delivered("the pointers were listed");
  }
  print("pointers to " + describe(offset, context) + " in " + cli::name_of(image_arg.path) +
        bank_words + ":\n");
  // A first pass finds the widest place, so that the columns of the second one line up.
  std::size_t width = 0;
  for (const room::ranked_pointer& place : list.places)
    width = std::max(width, describe(place.hit.at, context).size());
  for (const room::ranked_pointer& place : list.places) {
    const room::pointer_hit& hit = place.hit;
    std::string where = describe(hit.at, context);
    where.resize(width, ' ');
    std::string kind(room::pointer_kind_name(hit.kind));
    // resize() pads with spaces but also cuts: a kind name longer than 9 characters, or a value
    // longer than the 10 allowed below, would lose its end.
    kind.resize(9, ' ');
    std::string value = pointer_value_text(hit.kind, hit.value);
    value.resize(10, ' ');
    print("  " + where + "  " + kind + value + std::string(room::pointer_kind_words(hit.kind)) +
          (place.table_entries ? ", in a table of " + std::to_string(place.table_entries) : "") +
          (inside(hit) ? ", inside the block itself" : "") + "\n");
  }
  // Tells the user why no SNES pointers appear, so that a short or empty list isn't read as proof
  // that there are none.
  if (!query.target.map)
    print("  (SNES addresses not looked for: " + context.map_source + ")\n");
  if (list.places.empty()) {
    print("none found\n");
    return report_delivered("the pointers were listed");
  }
  // Only the hits are handed on, in the order just printed, so the places in the suggested command
  // are the first ones listed outside the block.
  std::vector<room::pointer_hit> hits;
  for (const room::ranked_pointer& place : list.places) hits.push_back(place.hit);
  print(room::pointer_counts_text(list) + "; " + room::pointer_likely_text(list) + "\n" +
        mover_hint(hits, inside, image_arg, offset) + "\n");
  return report_delivered("the pointers were listed");
}

}  // namespace companion
