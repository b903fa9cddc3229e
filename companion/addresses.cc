/*
 * Works out how addresses in a SNES image are to be read, and translates them to and from file
 * offsets. load_address_context must run first: it fills an address_context with the file size,
 * the copier header size and the mapping, taken from the options or detected in the image.
 * resolve_address then turns typed text into a file offset, while describe and snes_text go the
 * other way through places(). A mapping that can't be found is no failure at loading; map_source
 * then holds the reason.
 */
#include "companion/addresses.h"

#include <system_error>

#include "cli/files.h"
#include "format/words.h"
#include "snes/limits.h"
#include "snes/notation.h"
#include "quote/quote.h"

namespace companion {

namespace snes = vark::snes;
using cli::outcome;

const cli::option_spec map_option{"map", 0, "MAP",
                                  "read SNES addresses with MAP: lorom, hirom, exlorom or exhirom\n"
                                  "                        (default: from the internal header)",
                                  1, false, "lorom|hirom|exlorom|exhirom"};
const cli::option_spec copier_option{
    "copier-header", 0, "yes|no",
    "whether a 512-byte copier header comes first (default: when\n"
    "                        the file size is 512 more than a multiple of 1,024)"};

namespace {

outcome choose_copier(const cli::parsed_options& parsed, snes::copier_choice& choice) {
  choice = snes::copier_choice::detect;
  if (!parsed.has("copier-header")) return outcome::ok();
  const std::string& word = parsed.values.at("copier-header").text;
  if (word == "yes") choice = snes::copier_choice::present;
  else if (word == "no") choice = snes::copier_choice::absent;
  else return outcome::failure("--copier-header takes yes or no, not " + vark::quoted(word));
  return outcome::ok();
}

std::string detected_from(const snes::detection& found, std::uint32_t copier_size) {
  // `best` must be a valid index, so this is called only once map() has given a mapping. Candidate
  // offsets don't count the copier header: 0x7FC0 behind 512 bytes of it is reported as 0x81C0.
  const snes::header_candidate& best = found.candidates[static_cast<std::size_t>(found.best)];
  return "the internal header at " + snes::format_offset(best.offset + copier_size) +
         " (score " + std::to_string(best.score) + " of " +
         std::to_string(snes::max_header_score) + ")";
}

// Keeps the image's bytes in `context` when it asks for them and they are
// the whole file.
void keep(address_context& context, cli::file_bytes& read) {
  if (context.keep_image && read.complete)
    context.image = std::make_shared<const cli::file_bytes>(std::move(read));
}

}  // namespace

std::optional<snes::image_layout> address_context::layout() const { return places().layout(); }

outcome load_address_context(const cli::argument& image, const cli::parsed_options& parsed,
                             address_context& context) {
  snes::copier_choice choice;
  outcome step = choose_copier(parsed, choice);
  if (!step) return step;
  // Options are checked before the image is opened, so a mistyped one is refused without reading
  // up to 16 MiB.
  if (parsed.has("map")) {
    context.map = snes::mapping_from_name(parsed.values.at("map").text);
    if (!context.map)
      return outcome::failure("--map takes lorom, hirom, exlorom or exhirom, not " +
                              vark::quoted(parsed.values.at("map").text));
    context.map_source = "--map";
  }

  // Read into memory that nothing clears first: up to 16 MiB of it.
  cli::file_bytes read;
  step = cli::read_bytes_of(image.path, snes::detection_limit, read);
  if (!step) return step;
  context.file_size = read.size;
  if (!read.complete) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(image.path, error);
    // Only part of the file was read, so its real size is asked for; if that fails, the count of
    // bytes read stands in.
    context.file_size = error ? read.size : size;
  }
  context.copier_size = snes::copier_size_of(context.file_size, choice);
  // A mapping given by the user skips detection, so it also works for a file beyond the detection
  // limit.
  if (context.map) {
    keep(context, read);
    return outcome::ok();
  }
  if (!read.complete) {
    context.map_source = "the image is larger than any SNES image; give --map";
    return outcome::ok();
  }
  // Capped so that the subtraction below can't wrap: with 100 bytes read and a 512-byte header
  // assumed, detection gets 0 bytes.
  const std::size_t copier = std::min<std::size_t>(context.copier_size, read.size);
  context.detection =
      snes::detect_mapping(read.data.get() + copier, read.size - copier);
  context.map = context.detection.map();
  context.map_source = context.map ? detected_from(context.detection, context.copier_size)
                                   : "no internal header found; give --map";
  keep(context, read);
  return outcome::ok();
}

outcome resolve_address(const cli::argument& text, const address_context& context,
                        std::uint32_t& file_offset) {
  const snes::resolved_address resolved = snes::resolve_address(
      text.text, context.file_size, context.copier_size, context.map, context.map_source);
  if (!resolved) return outcome::failure(resolved.refusal);
  file_offset = resolved.offset;
  return outcome::ok();
}

vark::edit::image_places address_context::places() const {
  // Built afresh on each call, so later changes to these three fields are seen.
  return vark::edit::image_places{copier_size, map, file_size};
}

std::string describe(std::uint64_t file_offset, const address_context& context) {
  return context.places().describe(file_offset);
}

std::string snes_text(std::uint64_t file_offset, const address_context& context) {
  return context.places().snes_text(file_offset);
}

}  // namespace companion
