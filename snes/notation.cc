#include "snes/notation.h"

#include <cinttypes>
#include <cstdio>

namespace vark::snes {

namespace {

constexpr std::uint64_t saturated = std::uint64_t{1} << 40;  // above every limit

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
    if (value >= saturated) return saturated;
  }
  return value;
}

parsed_address fail(notation_error error) { return {address_kind::file_offset, 0, error}; }

parsed_address parse_offset(std::string_view text) {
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
  if (!all_hex(bank) || !all_hex(address)) return fail(notation_error::not_hexadecimal);
  if (bank.empty()) return fail(notation_error::missing_bank);
  if (address.empty()) return fail(notation_error::missing_address);
  const std::uint64_t bank_value = value_of(bank);
  const std::uint64_t address_value = value_of(address);
  if (bank_value > 0xFF) return fail(notation_error::bank_too_large);
  if (address_value > 0xFFFF) return fail(notation_error::address_too_large);
  return {address_kind::snes, static_cast<std::uint32_t>(bank_value << 16 | address_value),
          notation_error::none};
}

}  // namespace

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
  }
  return "";
}

parsed_address parse_address(std::string_view text) {
  if (text.empty()) return fail(notation_error::empty);
  const bool dollar = text[0] == '$';
  std::string_view body = dollar ? text.substr(1) : text;
  const std::size_t separator = body.find_first_of(":/");
  if (separator != std::string_view::npos)
    return parse_banked_snes(body.substr(0, separator), body.substr(separator + 1));
  return dollar ? parse_flat_snes(body) : parse_offset(body);
}

std::string format_offset(std::uint64_t offset) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, offset);
  return text;
}

std::string format_snes(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "$%02X:%04X", address >> 16 & 0xFF, address & 0xFFFF);
  return text;
}

std::string both_forms(std::uint64_t file_offset, std::uint32_t snes_address, mapping map) {
  return format_offset(file_offset) + " (" + format_snes(snes_address) + ", " +
         std::string(mapping_name(map)) + ")";
}

std::string both_forms(std::uint64_t file_offset, const image_layout& image) {
  const converted snes = snes_address_at(file_offset, image);
  return snes ? both_forms(file_offset, snes.value, image.map) : format_offset(file_offset);
}

}  // namespace vark::snes
