// How users write addresses, and how the tools print them.
//
//   0x2DBA3, 2DBA3                          a file offset (32 bits at most)
//   $C2:DBA3, C2:DBA3, $C2/DBA3, C2/DBA3    a SNES address: bank, then
//   $C2DBA3                                 address in the bank (24 bits)
//
// Digits are hexadecimal in either case; nothing may come before or after.
#pragma once

#include <cstdint>
#include <optional>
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
  shell_expanded,     // "bash2:8000", ":8000": what a shell leaves of $02:8000, $C2:8000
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

// Reads `text` in one of the forms above.  A text that is none of them
// but has the shape a shell leaves of a SNES address written with `$`
// outside single quotes is refused as notation_error::shell_expanded.
parsed_address parse_address(std::string_view text);

// What a shell left of an address written with `$`: `$0` to `$9` expand to
// the shell's name or an argument ("bash2:8000" from $02:8000), a variable
// that is not set to nothing (":DBA3" from $C2:DBA3, "" from $C2DBA3).
struct shell_expansion {
  bool found = false;
  std::string written;   // what the user most likely typed: "$02:8000", "$XX:8000"
  std::string expanded;  // what the shell replaced: "$0", "$N (an argument)", "$XX"
  std::string bare;      // the same address without the $: "02:8000", "XX:8000"
};

// Recognizes the shapes above in a text that parse_address refuses for
// another reason (or that is empty); `found` is false for any other text.
shell_expansion recognize_shell_expansion(std::string_view text);

// The whole refusal of `text`, which parse_address refused with `error`:
// "address 'bash2:8000' looks like $02:8000 after the shell expanded $0;
// write it in single quotes ('$02:8000') or without the $ (02:8000)".
std::string notation_refusal(std::string_view text, notation_error error);

// What to say of the bare file offset `text` (value `value`), which lies
// at or past the end of an image of `file_size` bytes: "did you mean
// 0x11365 (the decimal offset 70501)?" when its digits are all decimal and
// read so they name a byte of the image, and "as a SNES address, write
// $01:8200" when it has 5 or 6 digits and `layout` maps it to a byte.
// Empty when neither applies; otherwise it starts with "; ".
std::string past_end_hint(std::string_view text, std::uint32_t value, std::uint64_t file_size,
                          const image_layout* layout);

// The file offset an address names, or the whole refusal.
struct resolved_address {
  std::uint32_t offset = 0;
  std::string refusal;  // empty when resolved

  explicit operator bool() const { return refusal.empty(); }
};

// The file offset that the address `text` names in an image of `file_size`
// bytes, of which `copier_size` (0 or 512) are a copier header, read with
// the memory map `map` (none when not known: `map_source` says why).
// Refuses a text that is no address (notation_refusal), a file offset past
// the end ("address '0x90000' lies past the end of the image (70000
// bytes)", then past_end_hint), a SNES address when `map` is not known
// ("... the image's memory map is not known: " and `map_source`) and one
// that shows no byte of the image ("address '$7E:0000' is in WRAM
// ($7E:0000-$7F:FFFF) (LoROM)").
resolved_address resolve_address(std::string_view text, std::uint64_t file_size,
                                 std::uint32_t copier_size, std::optional<mapping> map,
                                 std::string_view map_source);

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
