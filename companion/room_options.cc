/*
 * Turns command-line text into values: a byte, or a bank as a range of file offsets, and loads an
 * image whole under a size limit. The byte option and the bank option share one hexadecimal
 * parser, so both accept the same spellings. Failures come back as outcomes with a message for the
 * user.
 */
#include "companion/room_options.h"

#include <cstdio>

#include "cli/files.h"
#include "cli/json.h"
#include "edit/edit.h"
#include "format/words.h"
#include "snes/notation.h"
#include "quote/quote.h"

namespace companion {

namespace room = vark::room;
namespace snes = vark::snes;
using cli::outcome;

using vark::hex_digit;

// On failure `value` keeps what the caller had, since it is assigned only after every digit has
// passed.
bool parse_hex_byte(std::string text, std::uint8_t& value) {
  // Just one prefix is removed, so "$0xFF" fails on length. A bare "$" becomes empty and fails,
  // and a bare "0x" keeps its x, which is no digit.
  if (!text.empty() && text[0] == '$') text.erase(0, 1);
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  if (text.empty() || text.size() > 2) return false;
  unsigned parsed = 0;
  for (char c : text) {
    if (hex_digit(c) < 0) return false;
    // Each digit shifts the earlier one up four bits: "C2" gives 0xC, then 0xC2.
    parsed = parsed << 4 | static_cast<unsigned>(hex_digit(c));
  }
  value = static_cast<std::uint8_t>(parsed);
  return true;
}

outcome read_image(const cli::argument& image, bytes& content) {
  cli::start_of_file read;
  outcome step = cli::read_start_of(image.path, max_image_size, read);
  if (!step) return step;
  if (!read.complete)
    return outcome::failure(cli::name_of(image.path) + " is larger than " +
                            std::to_string(max_image_size) + " bytes, the most that is searched");
  content = std::move(read.content);
  return outcome::ok();
}

outcome parse_byte(const cli::argument& arg, const char* option, std::uint8_t& value) {
  if (parse_hex_byte(arg.text, value)) return outcome::ok();
  return outcome::failure(std::string(option) + " takes a byte in hexadecimal (FF, 00, $FF, 0xFF), not " +
                          vark::quoted(arg.text));
}

outcome parse_bank(const cli::parsed_options& parsed, const address_context& context,
                   room::file_range& within, std::string& words, std::string& bank_json) {
  bank_json = "null";
  // Without --bank this range stands and `words` is left as the caller passed it.
  within = {context.copier_size, context.file_size};
  if (!parsed.has("bank")) return outcome::ok();
  const std::string& text = parsed.values.at("bank").text;
  std::uint8_t bank = 0;
  if (!parse_hex_byte(text, bank))
    return outcome::failure("--bank takes a bank in hexadecimal ($00 to $FF), not " + vark::quoted(text));
  const auto layout = context.layout();
  if (!layout)
    return outcome::failure("--bank needs the image's memory map: " + context.map_source);
  within = room::bank_range(bank, *layout);
  // An empty range must be refused before `within.end - 1` below, which names the last byte of a
  // range whose end is exclusive.
  if (within.empty())
    return outcome::failure("bank " + hex_byte(bank) + " shows no byte of the image (" +
                            std::string(snes::mapping_name(layout->map)) + ")");
  words = " in bank " + hex_byte(bank) + " (" + hex(within.begin) + "-" + hex(within.end - 1) + ")";
  bank_json = cli::json_string(hex_byte(bank));
  return outcome::ok();
}

std::string describe_range(std::uint64_t offset, std::uint64_t size, const address_context& context) {
  return context.places().describe_range(offset, size);
}

}  // namespace companion
