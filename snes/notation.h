// How users write addresses, and how the tools print them.
//
//   0x2DBA3, 2DBA3                          a file offset (32 bits at most)
//   $C2:DBA3, C2:DBA3, $C2/DBA3, C2/DBA3    a SNES address: bank, then
//   $C2DBA3                                 address in the bank (24 bits)
//
// Digits are hexadecimal in either case; nothing may come before or after.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "snes/mapping.h"

namespace vark::snes {

enum class address_kind { file_offset, snes };

// Why a text is not an address.
enum class notation_error {
  none,
  empty,              // ""
  no_digits,          // "0x", "$"
  not_hexadecimal,    // a character that is no hexadecimal digit where one belongs
  offset_too_large,   // a file offset of more than 32 bits
  snes_too_large,     // "$1000000": more than 24 bits
  missing_bank,       // ":8000", "$/8000"
  missing_address,    // "C2:", "$C2/"
  bank_too_large,     // "$100:8000"
  address_too_large,  // "$C2:10000"
};

// Words that follow the quoted text in a message, e.g. "is not a
// hexadecimal file offset or a SNES address like $C2:DBA3".
std::string_view notation_error_text(notation_error error);

// A parsed address, or the reason there is none.
struct parsed_address {
  address_kind kind = address_kind::file_offset;
  std::uint32_t value = 0;    // the file offset, or the 24-bit SNES address
  notation_error error = notation_error::none;

  explicit operator bool() const { return error == notation_error::none; }
};

// Reads `text` in one of the forms above.
parsed_address parse_address(std::string_view text);

// "0x2DBA3": hexadecimal, upper-case digits.
std::string format_offset(std::uint64_t offset);

// "$C2:DBA3": two digits of bank, four of address.
std::string format_snes(std::uint32_t address);

// "0x2DBA3 ($C2:DBA3, HiROM)".
std::string both_forms(std::uint64_t file_offset, std::uint32_t snes_address, mapping map);

// Both forms of the byte at `file_offset` of `image`, or the offset alone
// ("0x100") when no SNES address shows it (see snes_address_at).
std::string both_forms(std::uint64_t file_offset, const image_layout& image);

}  // namespace vark::snes
