/*
 * Turns an address as a user types it into a file offset of an image, and offsets and SNES
 * addresses back into text. A text is first split by its shape into a file offset, a flat SNES
 * address or a bank and address. If that fails, it is tested for the remains of a shell expansion,
 * which replaces the first error with a more helpful one. Resolving builds on this parse: file
 * offsets are checked against the file size, SNES addresses go through the memory map, and each
 * failure becomes a whole message. The functions share no state, and errors travel in the returned
 * values.
 */
#include "snes/notation.h"

#include <cinttypes>
#include <cstdio>

#include "format/words.h"
#include "quote/quote.h"

namespace vark::snes {

namespace {

constexpr std::uint64_t saturated = std::uint64_t{1} << 40;  // above every limit

// True for an empty text too, so callers that need digits test for emptiness themselves. It must
// hold before value_of runs, which does not check its digits.
bool all_hex(std::string_view digits) {
  for (char c : digits)
    if (hex_digit(c) < 0) return false;
  return true;
}

// The value of hexadecimal `digits`, or `saturated` when it is larger.
std::uint64_t value_of(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value << 4 | static_cast<unsigned>(hex_digit(c));
    // Stopping here keeps the value below 2^40 before each shift, so the next one stays below 2^44
    // and a text of any length cannot overflow 64 bits. Leading zeros do not count towards the
    // limit.
    if (value >= saturated) return saturated;
  }
  return value;
}

// Kind and value are fillers here; a caller must test the error before using either.
parsed_address fail(notation_error error) { return {address_kind::file_offset, 0, error}; }

parsed_address parse_offset(std::string_view text) {
  // The prefix goes first, so "0x" alone leaves nothing and is refused as no_digits.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.empty()) return fail(notation_error::no_digits);
  if (!all_hex(text)) return fail(notation_error::not_hexadecimal);
  const std::uint64_t value = value_of(text);
  if (value > 0xFFFFFFFF) return fail(notation_error::offset_too_large);
  return {address_kind::file_offset, static_cast<std::uint32_t>(value), notation_error::none};
}

// `body` follows the '$', if any, and holds no separator.
parsed_address parse_flat_snes(std::string_view body) {
  if (body.empty()) return fail(notation_error::no_digits);
  if (!all_hex(body)) return fail(notation_error::not_hexadecimal);
  const std::uint64_t value = value_of(body);
  if (value > 0xFFFFFF) return fail(notation_error::snes_too_large);
  return {address_kind::snes, static_cast<std::uint32_t>(value), notation_error::none};
}

parsed_address parse_banked_snes(std::string_view bank, std::string_view address) {
  // Digits are tested before missing parts, so ":xyz" is not_hexadecimal and ":8000" is
  // missing_bank. A second separator, as in "C2:DB:A3", stays in the address part and is refused
  // here as well.
  if (!all_hex(bank) || !all_hex(address)) return fail(notation_error::not_hexadecimal);
  if (bank.empty()) return fail(notation_error::missing_bank);
  if (address.empty()) return fail(notation_error::missing_address);
  const std::uint64_t bank_value = value_of(bank);
  const std::uint64_t address_value = value_of(address);
  if (bank_value > 0xFF) return fail(notation_error::bank_too_large);
  if (address_value > 0xFFFF) return fail(notation_error::address_too_large);
  // The range checks above keep the two parts from overlapping: C2 and DBA3 give 0xC2DBA3.
  return {address_kind::snes, static_cast<std::uint32_t>(bank_value << 16 | address_value),
          notation_error::none};
}

}  // namespace

// Each text continues a sentence that starts with the quoted address, so it begins with a verb and
// has no final stop.
std::string_view notation_error_text(notation_error error) {
  switch (error) {
    case notation_error::none: return "";
    case notation_error::empty: return "is empty";
    case notation_error::no_digits: return "has no digits";
    case notation_error::not_hexadecimal:
      return "is not a hexadecimal file offset (0x2DBA3) or a SNES address ($C2:DBA3)";
    case notation_error::offset_too_large: return "does not fit in 32 bits";
    case notation_error::snes_too_large: return "is more than a 24-bit SNES address";
    case notation_error::missing_bank: return "has no bank before the separator";
    case notation_error::missing_address: return "has no address after the separator";
    case notation_error::bank_too_large: return "has a bank above $FF";
    case notation_error::address_too_large: return "has an address above $FFFF in its bank";
    case notation_error::shell_expanded:
      return "looks like a SNES address that the shell expanded: write it in single quotes or "
             "without the $";
  }
  return "";
}

namespace {

parsed_address parse_written(std::string_view text) {
  if (text.empty()) return fail(notation_error::empty);
  const bool dollar = text[0] == '$';
  std::string_view body = dollar ? text.substr(1) : text;
  // A separator decides for a SNES address even without the $. Without a separator, the $ alone
  // tells "$C2DBA3", an address, from "C2DBA3", a file offset.
  const std::size_t separator = body.find_first_of(":/");
  if (separator != std::string_view::npos)
    return parse_banked_snes(body.substr(0, separator), body.substr(separator + 1));
  return dollar ? parse_flat_snes(body) : parse_offset(body);
}

bool ends_with(std::string_view text, std::string_view tail) {
  // The size test must come first: otherwise the subtraction would wrap around and substr would
  // throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// What `$0` to `$9` may have become: a shell's name ("bash", "-bash",
// "/bin/sh") or a script's ("./edit.sh"), else an argument.  Of two
// characters at least, one of them no hexadecimal digit (a mistyped
// address is more likely than a one-letter argument), and no address
// itself ($ or 0x first).
enum class expanded_prefix { none, shell_name, argument };

expanded_prefix kind_of_prefix(std::string_view prefix) {
  if (prefix.size() < 2 || prefix[0] == '$') return expanded_prefix::none;
  if (prefix[0] == '0' && (prefix[1] == 'x' || prefix[1] == 'X')) return expanded_prefix::none;
  if (all_hex(prefix)) return expanded_prefix::none;
  return ends_with(prefix, "sh") ? expanded_prefix::shell_name : expanded_prefix::argument;
}

shell_expansion expansion(std::string written, std::string expanded) {
  shell_expansion found;
  found.found = true;
  // Taken before `written` is moved from on the next line. Dropping one character relies on
  // `written` starting with the $.
  found.bare = written.substr(1);
  found.written = std::move(written);
  found.expanded = std::move(expanded);
  return found;
}

}  // namespace

shell_expansion recognize_shell_expansion(std::string_view text) {
  if (text.empty()) return expansion("$C2DBA3", "$C2DBA3 (a variable that is not set) to nothing");
  // The last separator, because the expanded part may hold slashes itself, as in "/bin/sh2:8000".
  const std::size_t separator = text.find_last_of(":/");
  if (separator != std::string_view::npos) {
    const std::string_view address = text.substr(separator + 1);
    if (address.empty() || address.size() > 4 || !all_hex(address)) return {};
    // Nothing precedes the separator, so the whole bank was lost. Returning here also keeps
    // `separator - 1` below from wrapping around.
    if (separator == 0)
      return expansion("$XX" + std::string(text),
                       "$XX (a variable that is not set, the bank lost) to nothing");
    // A shell takes one digit after the $, so the bank's second digit survives just before the
    // separator. "bash2:8000" splits into "bash" and "2:8000", which gives back "$02:8000".
    const std::string_view prefix = text.substr(0, separator - 1);
    const std::string rest(text.substr(separator - 1));
    if (!all_hex(rest.substr(0, 1))) return {};
    switch (kind_of_prefix(prefix)) {
      case expanded_prefix::shell_name: return expansion("$0" + rest, "$0");
      case expanded_prefix::argument:
        return expansion("$N" + rest, "$N (N a digit) to an argument, " + vark::quoted(prefix));
      case expanded_prefix::none: return {};
    }
    return {};
  }
  // $0 before the five other digits of a flat address ($008000).
  constexpr std::size_t flat_digits = 5;
  // "bash08000" splits into "bash" and "08000", giving "$008000". Without a separator the evidence
  // is weaker, so a prefix that is merely an argument is not accepted below: "foo08000" stays
  // not_hexadecimal.
  if (text.size() <= flat_digits || !all_hex(text.substr(text.size() - flat_digits))) return {};
  const std::string_view prefix = text.substr(0, text.size() - flat_digits);
  if (kind_of_prefix(prefix) != expanded_prefix::shell_name) return {};
  return expansion("$0" + std::string(text.substr(prefix.size())), "$0");
}

parsed_address parse_address(std::string_view text) {
  const parsed_address parsed = parse_written(text);
  // A text that parses is never reinterpreted. An empty one keeps its own error although the
  // recognizer finds it, because notation_refusal words that case differently.
  if (parsed || parsed.error == notation_error::empty ||
      !recognize_shell_expansion(text).found)
    return parsed;
  return fail(notation_error::shell_expanded);
}

std::string notation_refusal(std::string_view text, notation_error error) {
  const std::string quoted = "address " + vark::quoted(text) + " ";
  const shell_expansion shell = recognize_shell_expansion(text);
  // Meaningful only when an expansion was found, which holds for an empty text; the last return
  // leaves it unused.
  const std::string advice = "write it in single quotes ('" + shell.written +
                             "') or without the $ (" + shell.bare + ")";
  if (error == notation_error::empty)
    return quoted + "is empty; if it was written with a $ (" + shell.written +
           "), the shell expanded it to nothing: " + advice;
  if (error == notation_error::shell_expanded && shell.found)
    return quoted + "looks like " + shell.written + " after the shell expanded " + shell.expanded +
           "; " + advice;
  return quoted + std::string(notation_error_text(error));
}

std::string past_end_hint(std::string_view text, std::uint32_t value, std::uint64_t file_size,
                          const image_layout* layout) {
  std::string hint;
  std::uint64_t decimal = 0;
  // Ten digits at most keep the decimal reading far inside 64 bits. A "0x" prefix fails the digit
  // test, so an offset marked as hexadecimal gets no decimal hint.
  bool all_decimal = !text.empty() && text.size() <= 10;
  for (char c : text) {
    all_decimal = all_decimal && c >= '0' && c <= '9';
    if (all_decimal) decimal = decimal * 10 + static_cast<unsigned>(c - '0');
  }
  // In an image of 100,000 bytes, "70501" reads as 0x70501 (460,033), past the end, while decimal
  // 70,501 is a byte of it, so 0x11365 is suggested. Both hints may be added to the same message.
  if (all_decimal && decimal < file_size)
    hint += "; did you mean " + format_offset(decimal) + " (the decimal offset " +
            std::to_string(decimal) + ")? A bare number is hexadecimal";
  // Excluding x matters for a text such as "0x8200", which has six characters but four digits.
  const bool snes_length = text.size() >= 5 && text.size() <= 6 &&
                           text.find_first_of("xX") == std::string_view::npos;
  if (layout && snes_length && file_offset_of(value, *layout))
    hint += "; as a SNES address, write " + format_snes(value);
  return hint;
}

resolved_address resolve_address(std::string_view text, std::uint64_t file_size,
                                 std::uint32_t copier_size, std::optional<mapping> map,
                                 std::string_view map_source) {
  const parsed_address parsed = parse_address(text);
  if (!parsed) return {0, notation_refusal(text, parsed.error)};
  const std::string quoted = "address " + vark::quoted(text) + " ";
  std::optional<image_layout> layout;
  if (map) layout = image_layout{*map, copier_size, file_size};
  if (parsed.kind == address_kind::file_offset) {
    // A file offset counts from the start of the file, copier header included, so it needs neither
    // the map nor `copier_size` and may name a byte of that header.
    if (parsed.value < file_size) return {parsed.value, ""};
    return {0, quoted + "lies past the end of the image (" + plural(file_size, "byte") + ")" +
                   past_end_hint(text, parsed.value, file_size, layout ? &*layout : nullptr)};
  }
  // Tested after the file offset case, so an unknown map stops SNES addresses alone.
  if (!layout)
    return {0, quoted + "is a SNES address, but the image's memory map is not known: " +
                   std::string(map_source)};
  const converted found = file_offset_of(parsed.value, *layout);
  if (!found)
    return {0, quoted + "is " + refusal_text(found.why, layout->map) + " (" +
                   std::string(mapping_name(layout->map)) + ")"};
  return {found.value, ""};
}

std::string format_offset(std::uint64_t offset) {
  // Room for "0x", the 16 digits of a 64-bit value and the terminating null.
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, offset);
  return text;
}

std::string format_snes(std::uint32_t address) {
  char text[16];
  // The masks hold the output to two and four digits and drop bits above the 24th.
  std::snprintf(text, sizeof text, "$%02X:%04X", address >> 16 & 0xFF, address & 0xFFFF);
  return text;
}

std::string both_forms(std::uint64_t file_offset, std::uint32_t snes_address, mapping map) {
  return format_offset(file_offset) + " (" + format_snes(snes_address) + ", " +
         std::string(mapping_name(map)) + ")";
}

std::string both_forms(std::uint64_t file_offset, const image_layout& image) {
  // The conversion is refused for a byte in the copier header, for example, and then the offset is
  // printed without a SNES form.
  const converted snes = snes_address_at(file_offset, image);
  return snes ? both_forms(file_offset, snes.value, image.map) : format_offset(file_offset);
}

}  // namespace vark::snes
