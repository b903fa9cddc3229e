// The SNES address engine: notation, memory maps both ways, copier headers,
// internal header detection, formatting.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "snes/header.h"
#include "snes/mapping.h"
#include "snes/notation.h"
#include "tests/rom_builder.h"

namespace {

using namespace vark::snes;
using bytes = std::vector<std::uint8_t>;
using vark_test::checksum_kind;
using vark_test::rom_builder;
using vark_test::rom_header;

// For the checks that must hold under every mapping.
constexpr mapping all_maps[] = {mapping::lorom, mapping::hirom, mapping::exlorom,
                                mapping::exhirom};

// --- Notation -------------------------------------------------------------

TEST(Notation, ReadsEveryFormOfOffsetAndSnesAddress) {
  // One text with the kind and value it must parse to; SNES values hold the bank in bits 16-23 and
  // the address below it.
  struct row {
    const char* text;
    address_kind kind;
    std::uint32_t value;
  };
  // A '$' or a separator, ':' or '/', makes a SNES address; without either the digits are a file
  // offset, so C2DBA3 and $C2DBA3 differ in kind. Leading zeros don't count toward the limits, and
  // a short address falls in bank $00: $8000 is 0x008000.
  const row rows[] = {
      {"0x2DBA3", address_kind::file_offset, 0x2DBA3},
      {"2DBA3", address_kind::file_offset, 0x2DBA3},
      {"0X2dba3", address_kind::file_offset, 0x2DBA3},
      {"0", address_kind::file_offset, 0},
      {"0x0", address_kind::file_offset, 0},
      {"FFFFFFFF", address_kind::file_offset, 0xFFFFFFFF},
      {"0x00000000FFFFFFFF", address_kind::file_offset, 0xFFFFFFFF},
      {"C2DBA3", address_kind::file_offset, 0xC2DBA3},  // no '$', no separator
      {"$C2:DBA3", address_kind::snes, 0xC2DBA3},
      {"C2:DBA3", address_kind::snes, 0xC2DBA3},
      {"$C2/DBA3", address_kind::snes, 0xC2DBA3},
      {"C2/DBA3", address_kind::snes, 0xC2DBA3},
      {"$C2DBA3", address_kind::snes, 0xC2DBA3},
      {"$c2:dba3", address_kind::snes, 0xC2DBA3},
      {"$8000", address_kind::snes, 0x008000},
      {"$0:8000", address_kind::snes, 0x008000},
      {"7E:0", address_kind::snes, 0x7E0000},
      {"$FF:FFFF", address_kind::snes, 0xFFFFFF},
      {"$FFFFFF", address_kind::snes, 0xFFFFFF},
      {"$000000FF:0000FFFF", address_kind::snes, 0xFFFFFF},
  };
  for (const row& r : rows) {
    const parsed_address p = parse_address(r.text);
    // Stops at the first text that fails to parse, since kind and value mean nothing then.
    ASSERT_TRUE(p) << r.text << ": " << notation_error_text(p.error);
    EXPECT_EQ(p.kind, r.kind) << r.text;
    EXPECT_EQ(p.value, r.value) << r.text;
  }
}

TEST(Notation, RefusesEverythingElseWithAReason) {
  struct row {
    const char* text;
    notation_error error;
  };
  // The limits are 32 bits for an offset, 24 for a flat SNES address, $FF for a bank and $FFFF for
  // an address within it. The 24-digit row makes sure a long number is refused and not wrapped
  // around. ":8000" is put down to the shell while "$/8000" merely lacks its bank, because a '$'
  // still in place shows the shell did not expand it.
  const row rows[] = {
      {"", notation_error::empty},
      {"0x", notation_error::no_digits},
      {"$", notation_error::no_digits},
      {" 2DBA3", notation_error::not_hexadecimal},
      {"2DBA3 ", notation_error::not_hexadecimal},
      {"0x 1", notation_error::not_hexadecimal},
      {"-1", notation_error::not_hexadecimal},
      {"+1", notation_error::not_hexadecimal},
      {"0x-1", notation_error::not_hexadecimal},
      {"12G", notation_error::not_hexadecimal},
      {"0x0x1", notation_error::not_hexadecimal},
      {"$$C2", notation_error::not_hexadecimal},
      {"$0xC2DBA3", notation_error::not_hexadecimal},
      {"0xC2:DBA3", notation_error::not_hexadecimal},
      {"$C2:DB:A3", notation_error::not_hexadecimal},
      {"C2::DBA3", notation_error::not_hexadecimal},
      {"C2:/DBA3", notation_error::not_hexadecimal},
      {"$C2:DBA3h", notation_error::not_hexadecimal},
      {"100000000", notation_error::offset_too_large},
      {"0x1FFFFFFFF", notation_error::offset_too_large},
      {"FFFFFFFFFFFFFFFFFFFFFFFF", notation_error::offset_too_large},
      {"$1000000", notation_error::snes_too_large},
      {":8000", notation_error::shell_expanded},
      {"$/8000", notation_error::missing_bank},
      {"C2:", notation_error::missing_address},
      {"$C2/", notation_error::missing_address},
      {"$100:8000", notation_error::bank_too_large},
      {"C2:10000", notation_error::address_too_large},
  };
  for (const row& r : rows) {
    const parsed_address p = parse_address(r.text);
    EXPECT_FALSE(p) << r.text;
    EXPECT_EQ(p.error, r.error) << r.text;
  }
}

TEST(Notation, EveryErrorHasWords) {
  for (notation_error e :
       {notation_error::empty, notation_error::no_digits, notation_error::not_hexadecimal,
        notation_error::offset_too_large, notation_error::snes_too_large,
        notation_error::missing_bank, notation_error::missing_address,
        notation_error::bank_too_large, notation_error::address_too_large,
        notation_error::shell_expanded})
    EXPECT_FALSE(notation_error_text(e).empty()) << static_cast<int>(e);
  // No error gives empty text, so the words can't be mistaken for a refusal.
  EXPECT_TRUE(notation_error_text(notation_error::none).empty());
}

// What a shell leaves of $02:8000, $C2:DBA3 and the like written outside
// single quotes, and the advice given for it.
TEST(Notation, RecognizesAddressesTheShellExpanded) {
  struct row {
    const char* text;
    const char* message;  // "" when the text is no shell's doing
  };
  // A shell reads $02 as $0 followed by 2, so its own name takes the place of "$0": $02:8000
  // arrives as bash2:8000. In $C2:DBA3 it takes C2 for a variable name, and unset it leaves
  // ":DBA3"; a flat $C2DBA3 vanishes altogether. After an argument such as my.smc the digit can't
  // be recovered, so the advice writes N.
  const row rows[] = {
      {"bash2:8000",
       "address 'bash2:8000' looks like $02:8000 after the shell expanded $0; write it in single "
       "quotes ('$02:8000') or without the $ (02:8000)"},
      {"-bash2:8000", "address '-bash2:8000' looks like $02:8000 after the shell expanded $0; "
                      "write it in single quotes ('$02:8000') or without the $ (02:8000)"},
      {"/bin/zshC/8000", "address '/bin/zshC/8000' looks like $0C/8000 after the shell expanded "
                         "$0; write it in single quotes ('$0C/8000') or without the $ (0C/8000)"},
      {"./edit.sh0:8400", "address './edit.sh0:8400' looks like $00:8400 after the shell "
                          "expanded $0; write it in single quotes ('$00:8400') or without the $ "
                          "(00:8400)"},
      {"bash08000", "address 'bash08000' looks like $008000 after the shell expanded $0; write "
                    "it in single quotes ('$008000') or without the $ (008000)"},
      {"my.smc1:8000",
       "address 'my.smc1:8000' looks like $N1:8000 after the shell expanded $N (N a digit) to an "
       "argument, 'my.smc'; write it in single quotes ('$N1:8000') or without the $ (N1:8000)"},
      {":DBA3", "address ':DBA3' looks like $XX:DBA3 after the shell expanded $XX (a variable "
                "that is not set, the bank lost) to nothing; write it in single quotes "
                "('$XX:DBA3') or without the $ (XX:DBA3)"},
      {"/8000", "address '/8000' looks like $XX/8000 after the shell expanded $XX (a variable "
                "that is not set, the bank lost) to nothing; write it in single quotes "
                "('$XX/8000') or without the $ (XX/8000)"},
      {"", "address '' is empty; if it was written with a $ ($C2DBA3), the shell expanded it to "
           "nothing: write it in single quotes ('$C2DBA3') or without the $ (C2DBA3)"},
      // Mistakes of the user's own, not the shell's.
      {"O2:8000", ""},         // a letter O: one character before the bank digit
      {"0xC2:DBA3", ""},       // an offset's 0x before a SNES address
      {"ab2:8000", ""},        // all hexadecimal: a bank too large
      {"bash2:80000", ""},     // five digits after the separator
      {"$bash2:8000", ""},     // the $ is still there
      {"0x1OOOOO", ""},
      {"script08000", ""},     // a flat address after anything but a shell's name
  };
  for (const row& r : rows) {
    // Names the row in any failure below, including those from ASSERT_FALSE.
    SCOPED_TRACE(r.text);
    const parsed_address p = parse_address(r.text);
    ASSERT_FALSE(p);
    // An empty message marks text that must not be blamed on the shell. Such a row still has to
    // fail parsing, but for an ordinary reason.
    EXPECT_EQ(recognize_shell_expansion(r.text).found, *r.message != '\0');
    if (*r.message) EXPECT_EQ(notation_refusal(r.text, p.error), r.message);
    else EXPECT_NE(p.error, notation_error::shell_expanded);
  }
  // The forms a shell leaves that are addresses themselves stay addresses.
  EXPECT_TRUE(parse_address("2:8000"));  // $12:8000 with $1 empty
}

// A bare number past the end of an image: hexadecimal as written, but
// perhaps a decimal offset (from a JSON report) or a SNES address.
TEST(Notation, HintsWhatABareNumberPastTheEndMayMean) {
  // The layout carries its own image size, separate from the row's file_size: the SNES part of a
  // hint is judged by the layout, the decimal part by file_size.
  const image_layout lorom{mapping::lorom, 0, 0x80000}, big{mapping::lorom, 0, 0x200000};
  struct row {
    const char* text;
    std::uint64_t file_size;
    const image_layout* layout;
    const char* hint;
  };
  // Each reading is offered only if it lands inside the image. 70501 in decimal is 0x11365, below
  // 0x20000, so it is suggested. 018200 in decimal is 0x4718, past 0x4000 but within 0x10000, so
  // only the larger file gets that hint. $32:8704 is LoROM offset 0x190704, inside the 2 MiB
  // layout. 0F8200 has a letter and can't be decimal, and a null layout gives no SNES reading.
  const row rows[] = {
      {"70501", 0x20000, nullptr,
       "; did you mean 0x11365 (the decimal offset 70501)? A bare number is hexadecimal"},
      {"328704", 0x200000, &big,
       "; did you mean 0x50400 (the decimal offset 328704)? A bare number is hexadecimal; as a "
       "SNES address, write $32:8704"},
      {"018200", 0x4000, &lorom, "; as a SNES address, write $01:8200"},  // 18200 is past it too
      {"018200", 0x10000, &lorom,
       "; did you mean 0x4718 (the decimal offset 18200)? A bare number is hexadecimal; as a SNES "
       "address, write $01:8200"},
      {"0F8200", 0x80000, &lorom, "; as a SNES address, write $0F:8200"},
      {"0x70501", 0x20000, &lorom, ""},  // 0x: hexadecimal for certain
      {"99999999", 0x20000, &lorom, ""},
      {"7E2000", 0x20000, &lorom, ""},   // work RAM
  };
  for (const row& r : rows) {
    const parsed_address p = parse_address(r.text);
    ASSERT_TRUE(p) << r.text;
    // The hint starts with "; " because it is appended to the refusal that the address lies past
    // the end.
    EXPECT_EQ(past_end_hint(r.text, p.value, r.file_size, r.layout), r.hint) << r.text;
  }
}

TEST(Notation, ResolvesAnAddressInTheImageOrSaysWhyNot) {
  // none is an empty optional, standing for an image whose mapping was not found.
  const std::optional<mapping> lorom = mapping::lorom, none;
  // The caller's explanation, which resolve_address puts at the end of its refusal when a SNES
  // address meets an unknown map.
  const char no_map[] = "no internal header found; give --map";
  struct row {
    const char* text;
    std::uint64_t file_size;
    std::uint32_t copier_size;
    std::optional<mapping> map;
    std::uint32_t offset;
    const char* refusal;  // empty when resolved
  };
  // A file offset needs no map and is checked against the file size alone, so in a 1-byte image 0
  // is accepted and 1 refused. A SNES address is converted first and then moved past the copier
  // header: $00:8000 is ROM offset 0, file offset 0x200 behind 512 bytes. Refused rows expect
  // offset 0.
  const row rows[] = {
      {"0x7FFF", 0x8000, 0, none, 0x7FFF, ""},
      {"0", 1, 0, none, 0, ""},
      {"1", 1, 0, none, 0, "address '1' lies past the end of the image (1 byte)"},
      {"0x8000", 0x8000, 0, lorom, 0,
       "address '0x8000' lies past the end of the image (32768 bytes)"},
      {"018200", 0x10000, 0, lorom, 0,
       "address '018200' lies past the end of the image (65536 bytes); did you mean 0x4718 (the "
       "decimal offset 18200)? A bare number is hexadecimal; as a SNES address, write $01:8200"},
      {"$00:8000", 0x8200, 512, lorom, 0x200, ""},
      {"$80:FFFF", 0x8000, 0, lorom, 0x7FFF, ""},
      {"$00:8000", 0x8000, 0, none, 0,
       "address '$00:8000' is a SNES address, but the image's memory map is not known: no "
       "internal header found; give --map"},
      {"$7E:0000", 0x8000, 0, lorom, 0,
       "address '$7E:0000' is in WRAM ($7E:0000-$7F:FFFF) (LoROM)"},
      {"$01:8000", 0x8000, 0, lorom, 0, "address '$01:8000' is past the end of the image (LoROM)"},
      {"$00:0000", 0x10200, 512, mapping::hirom, 0,
       "address '$00:0000' is not a ROM address ($0000-$7FFF of banks $00-$3F and $80-$BF) "
       "(HiROM)"},
  };
  for (const row& r : rows) {
    const resolved_address got = resolve_address(r.text, r.file_size, r.copier_size, r.map, no_map);
    EXPECT_EQ(got.refusal, r.refusal) << r.text;
    EXPECT_EQ(got.offset, r.offset) << r.text;
    // A result converts to true exactly when its refusal is empty.
    EXPECT_EQ(static_cast<bool>(got), r.refusal[0] == 0) << r.text;
  }
  // Text that doesn't parse must give the same words as notation_refusal, shell advice included,
  // so the two can't drift apart.
  for (const char* text : {"", "xyz", "$C2:", "bash2:8000"})
    EXPECT_EQ(resolve_address(text, 0x8000, 0, lorom, no_map).refusal,
              notation_refusal(text, parse_address(text).error))
        << text;
}

TEST(Notation, FormatsBothForms) {
  EXPECT_EQ(format_offset(0), "0x0");
  EXPECT_EQ(format_offset(0x2DBA3), "0x2DBA3");
  EXPECT_EQ(format_offset(0xFFFFFFFF), "0xFFFFFFFF");
  // Offsets are formatted from 64 bits; cut to 32, this one would print as 0x0.
  EXPECT_EQ(format_offset(0x100000000), "0x100000000");
  // Bank and address are padded to two and four digits, while offsets above have no leading zeros.
  EXPECT_EQ(format_snes(0xC2DBA3), "$C2:DBA3");
  EXPECT_EQ(format_snes(0x008000), "$00:8000");
  EXPECT_EQ(format_snes(0x7E0000), "$7E:0000");
  EXPECT_EQ(both_forms(0x2DBA3, 0xC2DBA3, mapping::hirom), "0x2DBA3 ($C2:DBA3, HiROM)");

  // The size includes the copier header: 512 bytes and then 32 KiB of ROM. File offset 0x81FF is
  // therefore ROM offset 0x7FFF, the last byte of bank $00. Where no address exists, only the
  // offset is printed.
  const image_layout headered{mapping::lorom, 512, 0x8200};
  EXPECT_EQ(both_forms(0x200, headered), "0x200 ($00:8000, LoROM)");
  EXPECT_EQ(both_forms(0x81FF, headered), "0x81FF ($00:FFFF, LoROM)");
  EXPECT_EQ(both_forms(0x100, headered), "0x100");    // in the copier header
  EXPECT_EQ(both_forms(0x8200, headered), "0x8200");  // past the end
}

// Each text is already in the form format_snes writes, so parsing and printing must give the same
// characters back.
TEST(Notation, ParsedSnesAddressesPrintBack) {
  for (const char* text : {"$C2:DBA3", "$00:8000", "$7E:0000", "$FF:FFFF"}) {
    const parsed_address p = parse_address(text);
    ASSERT_TRUE(p);
    EXPECT_EQ(format_snes(p.value), text);
  }
}

// --- Mapping names ----------------------------------------------------------

TEST(Mapping, NamesReadBackInAnyCase) {
  EXPECT_EQ(mapping_name(mapping::lorom), "LoROM");
  EXPECT_EQ(mapping_name(mapping::hirom), "HiROM");
  EXPECT_EQ(mapping_name(mapping::exlorom), "ExLoROM");
  EXPECT_EQ(mapping_name(mapping::exhirom), "ExHiROM");
  EXPECT_EQ(mapping_from_name("lorom"), mapping::lorom);
  EXPECT_EQ(mapping_from_name("HIROM"), mapping::hirom);
  EXPECT_EQ(mapping_from_name("ExLoROM"), mapping::exlorom);
  EXPECT_EQ(mapping_from_name("exhirom"), mapping::exhirom);
  // Names must match as a whole: no shortened name, trailing space or extra digit is accepted.
  for (const char* bad : {"", "lo", "lorom ", "rom", "hirom2", "sa1"})
    EXPECT_EQ(mapping_from_name(bad), std::nullopt) << bad;
}

TEST(Mapping, EveryRefusalHasWords) {
  for (mapping map : all_maps)
    for (refusal why : {refusal::in_wram, refusal::in_sram, refusal::not_rom, refusal::beyond_map,
                        refusal::no_snes_address, refusal::past_end, refusal::in_copier_header})
      EXPECT_FALSE(refusal_text(why, map).empty());
  // The size in the words depends on the mapping, so one 4 MiB and one 8 MiB mapping are checked.
  EXPECT_EQ(refusal_text(refusal::beyond_map, mapping::lorom), "beyond the 4 MiB LoROM reaches");
  EXPECT_EQ(refusal_text(refusal::beyond_map, mapping::exhirom),
            "beyond the 8 MiB ExHiROM reaches");
}

// --- SNES address to ROM offset ----------------------------------------------

struct to_offset_row {
  // One bus address and the ROM offset it reaches. Offsets leave out any copier header, and a
  // refused address must give offset 0.
  mapping map;
  std::uint32_t address;
  std::uint32_t offset;  // when why is none
  refusal why;
};

// LoROM takes the bank without its top bit times 0x8000 plus the low 15 address bits: $05:DBA3 is
// 0x28000 + 0x5BA3 = 0x2DBA3. HiROM keeps the low 22 bits: $C2:DBA3 is 0x02DBA3. The Ex mappings
// add 0x400000 for banks below $80, so $00:8000 is 0x400000 in ExLoROM and 0x408000 in ExHiROM.
// Work RAM takes only banks $7E and $7F; $FE and $FF still reach ROM.
const to_offset_row to_offset_rows[] = {
    // LoROM: 32 KiB in the upper half of each bank.
    {mapping::lorom, 0x008000, 0x000000, refusal::none},
    {mapping::lorom, 0x00FFFF, 0x007FFF, refusal::none},
    {mapping::lorom, 0x018000, 0x008000, refusal::none},
    {mapping::lorom, 0x05DBA3, 0x02DBA3, refusal::none},
    {mapping::lorom, 0x3FFFFF, 0x1FFFFF, refusal::none},
    {mapping::lorom, 0x408000, 0x200000, refusal::none},
    {mapping::lorom, 0x400000, 0x200000, refusal::none},  // low half mirrors the upper
    {mapping::lorom, 0x6F7FFF, 0x37FFFF, refusal::none},
    {mapping::lorom, 0x708000, 0x380000, refusal::none},
    {mapping::lorom, 0x7DFFFF, 0x3EFFFF, refusal::none},
    {mapping::lorom, 0x808000, 0x000000, refusal::none},  // FastROM mirror
    {mapping::lorom, 0xC00000, 0x200000, refusal::none},
    {mapping::lorom, 0xFE8000, 0x3F0000, refusal::none},
    {mapping::lorom, 0xFFFFFF, 0x3FFFFF, refusal::none},
    {mapping::lorom, 0x000000, 0, refusal::not_rom},
    {mapping::lorom, 0x007FFF, 0, refusal::not_rom},
    {mapping::lorom, 0x3F7FFF, 0, refusal::not_rom},
    {mapping::lorom, 0x800000, 0, refusal::not_rom},
    {mapping::lorom, 0xBF7FFF, 0, refusal::not_rom},
    {mapping::lorom, 0x700000, 0, refusal::in_sram},
    {mapping::lorom, 0x7D7FFF, 0, refusal::in_sram},
    {mapping::lorom, 0xF00000, 0, refusal::in_sram},
    {mapping::lorom, 0xFF7FFF, 0, refusal::in_sram},
    {mapping::lorom, 0x7E0000, 0, refusal::in_wram},
    {mapping::lorom, 0x7E8000, 0, refusal::in_wram},
    {mapping::lorom, 0x7FFFFF, 0, refusal::in_wram},
    // HiROM: whole banks from $C0 (and $40), upper halves in $00-$3F, $80-$BF.
    {mapping::hirom, 0xC00000, 0x000000, refusal::none},
    {mapping::hirom, 0xC2DBA3, 0x02DBA3, refusal::none},
    {mapping::hirom, 0xFFFFFF, 0x3FFFFF, refusal::none},
    {mapping::hirom, 0x400000, 0x000000, refusal::none},
    {mapping::hirom, 0x700000, 0x300000, refusal::none},  // no save RAM here in HiROM
    {mapping::hirom, 0x7DFFFF, 0x3DFFFF, refusal::none},
    {mapping::hirom, 0x008000, 0x008000, refusal::none},
    {mapping::hirom, 0x3FFFFF, 0x3FFFFF, refusal::none},
    {mapping::hirom, 0x80FFFF, 0x00FFFF, refusal::none},
    {mapping::hirom, 0x007FFF, 0, refusal::not_rom},
    {mapping::hirom, 0x206000, 0, refusal::not_rom},  // save RAM
    {mapping::hirom, 0x800000, 0, refusal::not_rom},
    {mapping::hirom, 0x7E0000, 0, refusal::in_wram},
    {mapping::hirom, 0x7FFFFF, 0, refusal::in_wram},
    // ExLoROM: banks $80-$FF hold the first 4 MiB, $00-$7D the rest.
    {mapping::exlorom, 0x808000, 0x000000, refusal::none},
    {mapping::exlorom, 0xFFFFFF, 0x3FFFFF, refusal::none},
    {mapping::exlorom, 0x008000, 0x400000, refusal::none},
    {mapping::exlorom, 0x00FFC0, 0x407FC0, refusal::none},
    {mapping::exlorom, 0x400000, 0x600000, refusal::none},
    {mapping::exlorom, 0x7DFFFF, 0x7EFFFF, refusal::none},
    {mapping::exlorom, 0x000000, 0, refusal::not_rom},
    {mapping::exlorom, 0x700000, 0, refusal::in_sram},
    {mapping::exlorom, 0xF07FFF, 0, refusal::in_sram},
    {mapping::exlorom, 0x7E8000, 0, refusal::in_wram},
    // ExHiROM: banks $C0-$FF hold the first 4 MiB, $40-$7D the rest.
    {mapping::exhirom, 0xC00000, 0x000000, refusal::none},
    {mapping::exhirom, 0xFFFFFF, 0x3FFFFF, refusal::none},
    {mapping::exhirom, 0x808000, 0x008000, refusal::none},
    {mapping::exhirom, 0x400000, 0x400000, refusal::none},
    {mapping::exhirom, 0x7DFFFF, 0x7DFFFF, refusal::none},
    {mapping::exhirom, 0x008000, 0x408000, refusal::none},
    {mapping::exhirom, 0x00FFC0, 0x40FFC0, refusal::none},
    {mapping::exhirom, 0x3E8000, 0x7E8000, refusal::none},
    {mapping::exhirom, 0x3FFFFF, 0x7FFFFF, refusal::none},
    {mapping::exhirom, 0x007FFF, 0, refusal::not_rom},
    {mapping::exhirom, 0xBF0000, 0, refusal::not_rom},
    {mapping::exhirom, 0x7E0000, 0, refusal::in_wram},
};

TEST(Mapping, SnesAddressesReachTheirRomBytes) {
  for (const to_offset_row& r : to_offset_rows) {
    const converted c = rom_offset_of(r.address, r.map);
    // Several mappings share the same addresses in the table, so a failure has to name both.
    const std::string what = std::string(mapping_name(r.map)) + " " + format_snes(r.address);
    EXPECT_EQ(c.why, r.why) << what << ": " << refusal_text(c.why, r.map);
    EXPECT_EQ(c.value, r.offset) << what;
  }
}

// The top byte, 01 here, must fall away before the bank is looked at, leaving $C2:DBA3.
TEST(Mapping, BitsAbove24AreIgnored) {
  EXPECT_EQ(rom_offset_of(0x01C2DBA3, mapping::hirom).value, 0x02DBA3u);
}

// --- ROM offset to SNES address ----------------------------------------------

struct to_snes_row {
  // The reverse of to_offset_row. Several addresses may reach one byte, and this holds the single
  // one chosen for printing.
  mapping map;
  std::uint32_t offset;
  std::uint32_t address;  // when why is none
  refusal why;
};

// LoROM divides by 0x8000: 0x2DBA3 is bank 5, remainder 0x5BA3, printed in the upper half as
// $05:DBA3. From bank $70 on it uses $F0 upward, which also avoids work RAM at $7E. ExLoROM has no
// such way out for its last 64 KiB, as banks $80-$FF are taken by the first 4 MiB. ExHiROM loses
// only the lower halves of its last two banks: 0x7E8000 is still reached through $3E:8000.
const to_snes_row to_snes_rows[] = {
    {mapping::lorom, 0x000000, 0x008000, refusal::none},
    {mapping::lorom, 0x007FFF, 0x00FFFF, refusal::none},
    {mapping::lorom, 0x008000, 0x018000, refusal::none},
    {mapping::lorom, 0x02DBA3, 0x05DBA3, refusal::none},
    {mapping::lorom, 0x37FFFF, 0x6FFFFF, refusal::none},
    {mapping::lorom, 0x380000, 0xF08000, refusal::none},  // not $70, beside save RAM
    {mapping::lorom, 0x3FFFFF, 0xFFFFFF, refusal::none},
    {mapping::lorom, 0x400000, 0, refusal::beyond_map},
    {mapping::hirom, 0x000000, 0xC00000, refusal::none},
    {mapping::hirom, 0x02DBA3, 0xC2DBA3, refusal::none},
    {mapping::hirom, 0x3FFFFF, 0xFFFFFF, refusal::none},
    {mapping::hirom, 0x400000, 0, refusal::beyond_map},
    {mapping::exlorom, 0x000000, 0x808000, refusal::none},
    {mapping::exlorom, 0x380000, 0xF08000, refusal::none},
    {mapping::exlorom, 0x3FFFFF, 0xFFFFFF, refusal::none},
    {mapping::exlorom, 0x400000, 0x008000, refusal::none},
    {mapping::exlorom, 0x7EFFFF, 0x7DFFFF, refusal::none},
    {mapping::exlorom, 0x7F0000, 0, refusal::no_snes_address},  // would be work RAM
    {mapping::exlorom, 0x7FFFFF, 0, refusal::no_snes_address},
    {mapping::exlorom, 0x800000, 0, refusal::beyond_map},
    {mapping::exhirom, 0x000000, 0xC00000, refusal::none},
    {mapping::exhirom, 0x3FFFFF, 0xFFFFFF, refusal::none},
    {mapping::exhirom, 0x400000, 0x400000, refusal::none},
    {mapping::exhirom, 0x7DFFFF, 0x7DFFFF, refusal::none},
    {mapping::exhirom, 0x7E0000, 0, refusal::no_snes_address},
    {mapping::exhirom, 0x7E7FFF, 0, refusal::no_snes_address},
    {mapping::exhirom, 0x7E8000, 0x3E8000, refusal::none},
    {mapping::exhirom, 0x7F7FFF, 0, refusal::no_snes_address},
    {mapping::exhirom, 0x7FFFFF, 0x3FFFFF, refusal::none},
    {mapping::exhirom, 0x800000, 0, refusal::beyond_map},
};

TEST(Mapping, RomOffsetsPrintAsOneChosenAddress) {
  for (const to_snes_row& r : to_snes_rows) {
    const converted c = snes_address_of(r.offset, r.map);
    const std::string what = std::string(mapping_name(r.map)) + " " + format_offset(r.offset);
    EXPECT_EQ(c.why, r.why) << what << ": " << refusal_text(c.why, r.map);
    EXPECT_EQ(c.value, r.address) << what << " gave " << format_snes(c.value);
  }
  // Cut to 32 bits this offset would be 0 and come out as $C0:0000, so the range check has to use
  // the full width.
  EXPECT_EQ(snes_address_of(std::uint64_t{1} << 40, mapping::exhirom).why, refusal::beyond_map);
}

// Every printed address leads back to its offset, and every address that
// reaches a byte prints as one that reaches the same byte.
TEST(Mapping, BothDirectionsAgreeOverTheWholeBus) {
  for (mapping map : all_maps) {
    const std::string name(mapping_name(map));
    // An odd step, one short of 0x2000, shifts the position within the bank on each round, so both
    // halves of banks and varied low bits are met without trying each byte.
    for (std::uint32_t offset = 0; offset < map_reach(map); offset += 0x1FFF) {
      const converted snes = snes_address_of(offset, map);
      if (!snes) {
        // Below the mapping's reach the only acceptable refusal is a byte no bus address shows,
        // such as 0x7F0000 in ExLoROM.
        EXPECT_EQ(snes.why, refusal::no_snes_address) << name << " " << format_offset(offset);
        continue;
      }
      const converted back = rom_offset_of(snes.value, map);
      ASSERT_TRUE(back) << name << " " << format_snes(snes.value);
      EXPECT_EQ(back.value, offset) << name << " " << format_snes(snes.value);
    }
    for (std::uint32_t address = 0; address <= 0xFFFFFF; address += 0x0FFF) {
      const converted offset = rom_offset_of(address, map);
      // RAM and other addresses outside ROM have no offset to compare.
      if (!offset) continue;
      ASSERT_LT(offset.value, map_reach(map)) << name << " " << format_snes(address);
      // The printed address may differ from the one started with: in LoROM $80:8000 reaches offset
      // 0, which prints as $00:8000. So the offsets are compared, not the addresses.
      const converted canonical = snes_address_of(offset.value, map);
      ASSERT_TRUE(canonical) << name << " " << format_snes(address);
      EXPECT_EQ(rom_offset_of(canonical.value, map).value, offset.value)
          << name << " " << format_snes(address);
    }
  }
}

// --- Copier headers and image layout -----------------------------------------

TEST(Layout, CopierHeaderFromTheFileSizeOrTheUser) {
  struct row {
    std::uint64_t size;
    copier_choice choice;
    std::uint32_t expected;
  };
  // Detection goes by the size alone: 0x8200 is 512 bytes over 32 KiB and has a header, 0x8100 is
  // only 256 over and has none. The user's choice overrides that, so 0x8000 with "present" gives
  // 512, except that a 100-byte file can't hold a header and gives 0.
  const row rows[] = {
      {0, copier_choice::detect, 0},           {512, copier_choice::detect, 512},
      {1024, copier_choice::detect, 0},        {0x8000, copier_choice::detect, 0},
      {0x8200, copier_choice::detect, 512},    {0x8100, copier_choice::detect, 0},
      {0x400200, copier_choice::detect, 512},  {0x8000, copier_choice::present, 512},
      {0x8200, copier_choice::absent, 0},      {100, copier_choice::present, 0},
  };
  for (const row& r : rows)
    EXPECT_EQ(copier_size_of(r.size, r.choice), r.expected) << r.size;
}

TEST(Layout, SnesAddressesLandPastTheCopierHeader) {
  // Two images with the same 32 KiB of ROM; the size in a layout is that of the whole file, which
  // is why the second is 0x200 larger.
  const image_layout plain{mapping::lorom, 0, 0x8000};
  const image_layout headered{mapping::lorom, 512, 0x8200};
  struct row {
    const image_layout* image;
    std::uint32_t address;
    std::uint32_t file_offset;
    refusal why;
  };
  // $01:8000 is ROM offset 0x8000, one past the last byte in both images, so the 512 extra bytes
  // must not make it look present. $80:8200 shows that a mirror reaches the same byte as $00:8200.
  const row rows[] = {
      {&plain, 0x008000, 0x0000, refusal::none},
      {&plain, 0x00FFFF, 0x7FFF, refusal::none},
      {&plain, 0x808200, 0x0200, refusal::none},
      {&plain, 0x018000, 0, refusal::past_end},
      {&plain, 0x7E0000, 0, refusal::in_wram},
      {&headered, 0x008000, 0x0200, refusal::none},
      {&headered, 0x00FFFF, 0x81FF, refusal::none},
      {&headered, 0x018000, 0, refusal::past_end},
      {&headered, 0x000000, 0, refusal::not_rom},
  };
  for (const row& r : rows) {
    const converted c = file_offset_of(r.address, *r.image);
    EXPECT_EQ(c.why, r.why) << format_snes(r.address);
    EXPECT_EQ(c.value, r.file_offset) << format_snes(r.address);
  }
}

TEST(Layout, FileOffsetsSkipTheCopierHeader) {
  // 64 KiB of HiROM behind 512 bytes, so the last file offset is 0x101FF, which is ROM offset
  // 0xFFFF at $C0:FFFF.
  const image_layout headered{mapping::hirom, 512, 0x10200};
  struct row {
    std::uint64_t file_offset;
    std::uint32_t address;
    refusal why;
  };
  const row rows[] = {
      {0x000, 0, refusal::in_copier_header},
      {0x1FF, 0, refusal::in_copier_header},
      {0x200, 0xC00000, refusal::none},
      {0x101FF, 0xC0FFFF, refusal::none},
      {0x10200, 0, refusal::past_end},
      {0xFFFFFFFF, 0, refusal::past_end},
  };
  for (const row& r : rows) {
    const converted c = snes_address_at(r.file_offset, headered);
    EXPECT_EQ(c.why, r.why) << format_offset(r.file_offset);
    EXPECT_EQ(c.value, r.address) << format_offset(r.file_offset);
  }
  // The offset is inside the 5 MiB file, so the reason has to be the mapping's 4 MiB limit and not
  // the end of the image.
  const image_layout big{mapping::lorom, 0, 0x500000};  // more than LoROM reaches
  EXPECT_EQ(snes_address_at(0x400000, big).why, refusal::beyond_map);
}

// --- Checksum ----------------------------------------------------------------

TEST(Checksum, SumsWithTheLastPartRepeatedToAPowerOfTwo) {
  // A small image and its 16-bit sum.
  struct row {
    bytes rom;
    std::uint16_t sum;
  };
  // The largest power of two is summed once and the rest is repeated until it fills as much again.
  // Five bytes are 4 and 1, so the last counts four times; with seven, the rest 5, 6, 7 fills four
  // places as 5, 6, 7, 5. In the last row a rest of 0x101 bytes fills 0x10000 places, 255 whole
  // copies and one byte more. The two large rows also overflow 16 bits, and both sums come to 0.
  const row rows[] = {
      {{}, 0},
      {{7}, 7},
      {{1, 2}, 3},
      {{1, 2, 3}, 1 + 2 + 3 * 2},
      {{1, 2, 3, 4, 5}, 1 + 2 + 3 + 4 + 5 * 4},
      {{1, 2, 3, 4, 5, 6}, 1 + 2 + 3 + 4 + (5 + 6) * 2},
      {{1, 2, 3, 4, 5, 6, 7}, 1 + 2 + 3 + 4 + (5 + 6 + 7) + 5},
      {bytes(0x10000, 0xFF), 0xFF0000 & 0xFFFF},
      {bytes(0x10101, 0xFF), (0xFF0000 + 0xFF * 0x10000) & 0xFFFF},
  };
  for (const row& r : rows) {
    EXPECT_EQ(rom_checksum(r.rom.data(), r.rom.size()), r.sum) << r.rom.size();
    // The builder has its own sum and writes it into the headers of the tests below, so it is held
    // to the same rows.
    EXPECT_EQ(rom_builder::checksum_of(r.rom), r.sum) << r.rom.size();
  }
}

// --- Internal headers --------------------------------------------------------

TEST(Header, ReadsTheFields) {
  rom_builder b(0x8000);
  rom_header h;
  // The space after \x01 ends the hex escape; a hexadecimal digit there would be read as part of
  // it.
  h.title = "SAMPLE\x01 TITLE";
  h.map_byte = 0x30;
  h.rom_type = 0x02;
  h.sram_byte = 0x03;
  h.region = 0x00;
  h.reset_vector = 0x8123;
  const bytes rom = b.header(h).rom();
  const internal_header f = read_internal_header(rom.data(), rom.size(), 0x7FC0);
  // A byte that can't be printed is shown as '?', and nothing that fills the rest of the title
  // field is returned.
  EXPECT_EQ(f.title, "SAMPLE? TITLE");
  EXPECT_EQ(f.map_byte, 0x30);
  EXPECT_EQ(f.rom_type, 0x02);
  // The test doesn't set this field, so it is the builder's value: 1 << 5 KiB is 32 KiB, the size
  // of this image.
  EXPECT_EQ(f.size_byte, 0x05);
  EXPECT_EQ(f.sram_byte, 0x03);
  EXPECT_EQ(f.region, 0x00);
  EXPECT_EQ(f.reset_vector, 0x8123);
  // Summing the finished image, header included, still gives the stored value: checksum and
  // complement are bitwise opposites, so their four bytes add up to 0x1FE whatever the checksum
  // is.
  EXPECT_EQ(f.checksum, rom_checksum(rom.data(), rom.size()));
  EXPECT_EQ(f.checksum ^ f.complement, 0xFFFF);
}

// An image size, where its header goes and the mapping that detection must settle on.
struct detect_case {
  const char* name;
  std::size_t size;
  std::size_t header_at;
  std::uint8_t map_byte;
  mapping expected;
};

// The low digit of the map byte is 0 for LoROM, 1 for HiROM and 5 for ExHiROM, and 0x10 more marks
// FastROM. ExLoROM uses the same bytes as LoROM, so place and size decide: a header at 0x407FC0
// points to it, and so does one at 0x7FC0 in a 6 MiB image, more than the 4 MiB LoROM reaches.
const detect_case detect_cases[] = {
    {"LoROM 32 KiB", 0x8000, vark_test::lorom_header_at, 0x20, mapping::lorom},
    {"LoROM FastROM 1 MiB", 0x100000, vark_test::lorom_header_at, 0x30, mapping::lorom},
    {"LoROM 3 MiB", 0x300000, vark_test::lorom_header_at, 0x20, mapping::lorom},
    {"HiROM 64 KiB", 0x10000, vark_test::hirom_header_at, 0x21, mapping::hirom},
    {"HiROM FastROM 4 MiB", 0x400000, vark_test::hirom_header_at, 0x31, mapping::hirom},
    {"ExHiROM 4 MiB + 64 KiB", 0x410000, vark_test::exhirom_header_at, 0x25, mapping::exhirom},
    {"ExHiROM FastROM 6 MiB", 0x600000, vark_test::exhirom_header_at, 0x35, mapping::exhirom},
    {"ExLoROM, bank $00's header", 0x408000, vark_test::exlorom_header_at, 0x20,
     mapping::exlorom},
    {"ExLoROM, header at 0x7FC0 only", 0x600000, vark_test::lorom_header_at, 0x30,
     mapping::exlorom},
};

TEST(Header, DetectsEachMappingWithOrWithoutACopierHeader) {
  for (const detect_case& c : detect_cases) {
    rom_header h;
    h.at = c.header_at;
    h.map_byte = c.map_byte;
    const rom_builder b = rom_builder(c.size).header(h);
    for (bool copier : {false, true}) {
      const bytes file = b.file(copier);
      // The copier header has to be found from the file size and skipped first, because
      // detect_mapping looks at fixed offsets from the start of what it is given.
      const std::uint32_t skip = copier_size_of(file.size(), copier_choice::detect);
      EXPECT_EQ(skip, copier ? 512u : 0u) << c.name;
      const detection d = detect_mapping(file.data() + skip, file.size() - skip);
      EXPECT_EQ(d.map(), c.expected) << c.name << (copier ? ", copier header" : "");
      EXPECT_EQ(d.score(), max_header_score) << c.name;
      // best is -1 when nothing was found, and the cast below would turn that into a huge index,
      // so the test stops here first.
      ASSERT_GE(d.best, 0) << c.name;
      EXPECT_EQ(d.candidates[static_cast<std::size_t>(d.best)].offset, c.header_at) << c.name;
    }
  }
}

TEST(Header, ACopierHeaderLeftInPlaceHidesTheInternalHeader) {
  // The 512 bytes shift the header from 0x7FC0 to 0x81C0, where no candidate looks.
  const bytes file = rom_builder(0x8000).header(rom_header{}).file(true);
  EXPECT_EQ(detect_mapping(file.data(), file.size()).map(), std::nullopt);
}

TEST(Header, ScoresEachFact) {
  struct row {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing; each one spoils or
    // changes a single field of a good header.
    void (*change)(rom_header&);
    int score;
  };
  // The gaps show the weights: 4 for the checksum matching the image, 4 for the map byte, 2 for a
  // reset vector at $8000 or above, 1 each for size and region. A checksum that is wrong but still
  // paired with its complement costs only 4, while an unpaired one brings everything to 0. Map
  // byte 0x23 (SA-1) counts in full for LoROM.
  const row rows[] = {
      {"everything right", [](rom_header&) {}, 20},
      {"checksum not the image's", [](rom_header& h) { h.checksum = checksum_kind::wrong; }, 16},
      {"map byte says HiROM", [](rom_header& h) { h.map_byte = 0x21; }, 16},
      {"map byte outside 0x20-0x3F", [](rom_header& h) { h.map_byte = 0x40; }, 16},
      {"map byte SA-1", [](rom_header& h) { h.map_byte = 0x23; }, 20},
      {"reset vector in RAM", [](rom_header& h) { h.reset_vector = 0x7FFF; }, 18},
      {"size byte 4", [](rom_header& h) { h.size_byte = 0x04; }, 19},
      {"size byte 0x0E", [](rom_header& h) { h.size_byte = 0x0E; }, 19},
      {"region 0x15", [](rom_header& h) { h.region = 0x15; }, 19},
      {"region 0x14", [](rom_header& h) { h.region = 0x14; }, 20},
      {"checksum and complement unpaired",
       [](rom_header& h) { h.checksum = checksum_kind::unpaired; }, 0},
  };
  for (const row& r : rows) {
    rom_header h;
    r.change(h);
    const bytes rom = rom_builder(0x8000).header(h).rom();
    const detection d = detect_mapping(rom.data(), rom.size());
    // Checked before indexing. Candidate 0 is the LoROM place, the only one that fits in 32 KiB.
    ASSERT_EQ(d.candidates.size(), 4u);
    EXPECT_EQ(d.candidates[0].score, r.score) << r.name;
    EXPECT_EQ(d.score(), r.score) << r.name;
    // A score of 0 means no mapping at all, not a weak guess.
    EXPECT_EQ(d.map(), r.score > 0 ? std::optional<mapping>(mapping::lorom) : std::nullopt)
        << r.name;
  }
}

TEST(Header, NothingPlausibleGivesNoMapping) {
  // None of these holds a pair: 0x7FFF bytes are one short of a whole header at 0x7FC0, and in an
  // image of all 0x00 or all 0xFF the checksum equals its complement, so their XOR is 0 and not
  // 0xFFFF.
  for (const bytes& rom : {bytes{}, bytes(0x7FFF, 0), bytes(0x10000, 0x00), bytes(0x10000, 0xFF),
                           rom_builder(0x20000).rom()}) {
    const detection d = detect_mapping(rom.data(), rom.size());
    EXPECT_EQ(d.map(), std::nullopt) << rom.size();
    EXPECT_EQ(d.score(), 0);
    // No candidate won, so there is no index to use.
    EXPECT_EQ(d.best, -1);
  }
  // 0x7FC0 plus 64 is exactly 0x8000, the smallest image that holds the first candidate; the
  // second, at 0xFFC0, is out of range.
  const bytes small(0x8000, 0);
  const detection d = detect_mapping(small.data(), small.size());
  EXPECT_TRUE(d.candidates[0].inside);  // 0x7FC0-0x7FFF is the last 64 bytes
  EXPECT_FALSE(d.candidates[1].inside);
}

TEST(Header, TiesGoToTheEarlierCandidate) {
  struct row {
    const char* name;
    std::size_t size;
    std::vector<rom_header> headers;
    mapping expected;
  };
  // Builds one header for a row; the checksum is right unless the row asks for another kind.
  auto at = [](std::size_t where, std::uint8_t map_byte,
               checksum_kind kind = checksum_kind::correct) {
    rom_header h;
    h.at = where;
    h.map_byte = map_byte;
    h.checksum = kind;
    return h;
  };
  // On equal scores the order is LoROM, HiROM, ExHiROM, ExLoROM. Two headers in one image can both
  // be right, since each checksum pair adds 0x1FE to the sum whatever its value. In "map byte
  // decides" the LoROM place loses 4 points for saying HiROM. In the last row the HiROM place has
  // a map byte that doesn't fit it, yet it beats the unpaired header's 0.
  const row rows[] = {
      {"LoROM and HiROM equal", 0x10000, {at(0x7FC0, 0x20), at(0xFFC0, 0x21)}, mapping::lorom},
      {"HiROM and ExHiROM equal", 0x410000, {at(0xFFC0, 0x21), at(0x40FFC0, 0x25)},
       mapping::hirom},
      {"ExHiROM before ExLoROM", 0x410000, {at(0x40FFC0, 0x25), at(0x407FC0, 0x20)},
       mapping::exhirom},
      {"the higher score wins whatever the order", 0x10000,
       {at(0x7FC0, 0x20, checksum_kind::wrong), at(0xFFC0, 0x21)}, mapping::hirom},
      {"map byte decides", 0x10000, {at(0x7FC0, 0x21), at(0xFFC0, 0x21)}, mapping::hirom},
      {"an unpaired header does not count", 0x10000,
       {at(0x7FC0, 0x20, checksum_kind::unpaired), at(0xFFC0, 0x20)}, mapping::hirom},
  };
  for (const row& r : rows) {
    rom_builder b(r.size);
    // All headers of a row go into the same image, so the candidates compete in a single
    // detection.
    for (const rom_header& h : r.headers) b.header(h);
    const bytes rom = b.rom();
    EXPECT_EQ(detect_mapping(rom.data(), rom.size()).map(), r.expected) << r.name;
  }
}

// --- The bundled sample image ------------------------------------------------

TEST(SampleImage, IsALoRomWithAValidHeader) {
  // The path is a macro set by the build. Binary mode keeps the bytes from being translated on
  // systems that convert line ends.
  std::ifstream in(VARK_SAMPLE_IMAGE, std::ios::binary);
  const bytes image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that can't be opened reads as empty and stops here, before its bytes are used.
  ASSERT_EQ(image.size(), 0x8000u);
  EXPECT_EQ(copier_size_of(image.size(), copier_choice::detect), 0u);
  const detection d = detect_mapping(image.data(), image.size());
  EXPECT_EQ(d.map(), mapping::lorom);
  EXPECT_EQ(d.score(), max_header_score);
  // With no copier header, file offset 0x200 is ordinary ROM at $00:8200; behind a 512-byte header
  // the same offset would be $00:8000.
  const image_layout layout{mapping::lorom, 0, image.size()};
  EXPECT_EQ(both_forms(0x200, layout), "0x200 ($00:8200, LoROM)");
  EXPECT_EQ(both_forms(0x400, layout), "0x400 ($00:8400, LoROM)");
  // Bank $80 mirrors bank $00 in LoROM, so this is the byte printed as $00:8400 just above.
  EXPECT_EQ(file_offset_of(0x808400, layout).value, 0x400u);
}

}  // namespace
