// What free, pointers and insert read alike: byte values, banks, whole images.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"
#include "cli/outcome.h"
#include "companion/addresses.h"
#include "companion/common.h"
#include "room/free_space.h"

namespace companion {

// "$FF".
using vark::hex_byte;

// Reads one byte value for `option`: FF, 0xFF, $FF or 00.
cli::outcome parse_byte(const cli::argument& arg, const char* option, std::uint8_t& value);

// One or two hexadecimal digits after an optional $ or 0x.
bool parse_hex_byte(std::string text, std::uint8_t& value);

// Reads the whole image, refusing one larger than an image can be.
cli::outcome read_image(const cli::argument& image, bytes& content);

// The bytes --bank keeps (in `within`), or the whole image past any copier
// header; its words for the report (" in bank $C2 (0x20000-0x2FFFF)") and
// its JSON value.
cli::outcome parse_bank(const cli::parsed_options& parsed, const address_context& context,
                        vark::room::file_range& within, std::string& words, std::string& bank_json);

// "0x400-0x6F3 ($00:8400-$00:86F3, LoROM)"; requires size >= 1.
std::string describe_range(std::uint64_t offset, std::uint64_t size, const address_context& context);

}  // namespace companion
