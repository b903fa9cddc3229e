// End-to-end tests of the companion's addresses: every notation of a SNES
// address finds the same block on LoROM, HiROM and ExHiROM images, with and
// without a copier header; refusals say why; JSON reports parse back.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/block_builder.h"
#include "tests/rom_builder.h"
#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vark_test::write_file;
using bytes = std::vector<std::uint8_t>;

// The tests write their files under `dir` and pass bare names such as image.sfc, which depends on
// the tool being run in that directory.
class Addresses : public vark_test::tool_test {
 protected:
  vark_test::run_result companion(const std::vector<std::string>& args) {
    return run_tool("VARKESTROLIUM_C", args);
  }
};

// One image kind: its map, size, where the block lies and how a debugger
// shows that place.
struct image_kind {
  const char* name;
  // Without the copier header, which rom.file adds when asked.
  std::size_t rom_size;
  vark_test::rom_header header;
  std::size_t block_at;  // ROM offset
  // Order matters: the first entry is used for addr and insert, the last for unpack, and every one
  // for info.
  std::vector<std::string> notations;
  const char* printed;   // the SNES address the tools print
};

// The block's place follows from each map. LoROM shows 0x8000 bytes per bank from $8000 up, so ROM
// offset 0x8100 is $01:8100. HiROM shows whole 64 KB banks from $C0, so 0x18100 is $C1:8100. The
// ExHiROM block lies past the first 4 MB, where bank $40 begins, which is why that image must be
// larger than 0x400000 bytes.
std::vector<image_kind> image_kinds() {
  // `lorom` keeps the defaults of rom_header, which serve as the LoROM case.
  vark_test::rom_header lorom, hirom, exhirom;
  hirom.at = vark_test::hirom_header_at;
  hirom.map_byte = vark_test::hirom_map_byte;
  exhirom.at = vark_test::exhirom_header_at;
  exhirom.map_byte = vark_test::exhirom_map_byte;
  return {
      {"LoROM", 0x20000, lorom, 0x8100,
       {"$01:8100", "01:8100", "$018100", "$01/8100", "$81:8100"}, "$01:8100"},
      {"HiROM", 0x20000, hirom, 0x18100, {"$C1:8100", "c1:8100", "$C18100", "$41:8100"}, "$C1:8100"},
      {"ExHiROM", 0x420000, exhirom, 0x400100, {"$40:0100", "$400100", "40/0100"}, "$40:0100"},
  };
}

TEST_F(Addresses, EveryNotationFindsTheSameBlock) {
  for (const image_kind& kind : image_kinds()) {
    for (bool copier : {false, true}) {
      SCOPED_TRACE(std::string(kind.name) + (copier ? ", copier header" : ""));
      vark_test::rom_builder rom(kind.rom_size);
      rom.put(kind.block_at, vark_test::worked_example).header(kind.header);
      write_file(dir / "image.sfc", rom.file(copier));
      // The copier header moves the block in the file but not in the ROM: 0x8100 becomes file
      // offset 0x8300, while the SNES address stays the same.
      const std::size_t file_offset = kind.block_at + (copier ? 512 : 0);
      char offset_text[16];
      std::snprintf(offset_text, sizeof offset_text, "0x%zX", file_offset);
      const std::string both =
          std::string(offset_text) + " (" + kind.printed + ", " + kind.name + ")";

      // The run by plain file offset is the reference for all the other notations.
      const vark_test::run_result by_offset = companion({"info", "image.sfc", offset_text});
      ASSERT_EQ(by_offset.status, 0) << by_offset.err;
      // rfind with position 0 finds a match only at the very start, so this tests a prefix.
      EXPECT_EQ(by_offset.out.rfind("block at " + both + ": 9 tokens", 0), 0u) << by_offset.out;
      for (const std::string& notation : kind.notations) {
        const vark_test::run_result r = companion({"info", "image.sfc", notation});
        // The whole output is compared, so the report may not depend on how the address was typed.
        EXPECT_EQ(r.out, by_offset.out) << notation << ": " << r.err;
      }

      const vark_test::run_result converted =
          companion({"addr", "image.sfc", kind.notations.front(), "--json"});
      ASSERT_EQ(converted.status, 0) << converted.err;
      const nlohmann::json report = nlohmann::json::parse(converted.out);
      // The two offsets differ by 512 exactly when there is a copier header, so a mix-up of them
      // shows in that half of the runs.
      EXPECT_EQ(report["file_offset"], file_offset);
      EXPECT_EQ(report["rom_offset"], kind.block_at);
      EXPECT_EQ(report["snes_address"], kind.printed);
      EXPECT_EQ(report["mapping"], kind.name);
      EXPECT_EQ(report["copier_header"], copier);

      // Insertion and unpacking take the same address.
      write_file(dir / "text.bin", {'x', 'y', 'x', 'y', 'x', 'y'});
      // Overwrites the block, so it has to come after the checks that read the worked example. The
      // next round writes a fresh image.
      vark_test::run_result r = companion({"insert", "text.bin", "image.sfc", kind.notations.front()});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("written at " + both), std::string::npos) << r.out;
      // Uses the last notation where insert used the first, so for LoROM the data goes in through
      // $01:8100 and must come out through its mirror $81:8100.
      r = companion({"unpack", "-f", "image.sfc", kind.notations.back(), "out.bin"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(vark_test::read_file(dir / "out.bin"), "xyxyxy");
    }
  }
}

TEST_F(Addresses, RefusalsSayWhy) {
  // 65536 bytes are two LoROM banks, $00 and $01. That puts $05:8000, ROM offset 0x28000, past the
  // end, and leaves $01:8200, offset 0x8200, inside.
  vark_test::rom_builder rom(0x10000);
  rom.put(0x200, vark_test::worked_example).header(vark_test::rom_header{});
  write_file(dir / "image.sfc", rom.file(false));
  // All zeros, so no internal header can be found and the memory map stays unknown.
  write_file(dir / "noheader.bin", bytes(0x10000, 0));
  struct refusal {
    std::vector<std::string> args;
    std::string message;
  };
  // The case "18200" triggers both hints. Read as hexadecimal it is 98816, past 65536 bytes; read
  // as decimal it is 0x4718, inside the image; and read as $01:8200 it names a byte too. In
  // "0x1OOOOO" the round characters are letters O, not zeros.
  const refusal cases[] = {
      {{"info", "image.sfc", "$7E:2000"}, "address '$7E:2000' is in WRAM ($7E:0000-$7F:FFFF) (LoROM)"},
      {{"info", "image.sfc", "$70:0000"},
       "address '$70:0000' is in SRAM ($0000-$7FFF of LoROM banks $70-$7F and $F0-$FF) (LoROM)"},
      {{"info", "image.sfc", "$00:2100"},
       "address '$00:2100' is not a ROM address ($0000-$7FFF of banks $00-$3F and $80-$BF) "
       "(LoROM)"},
      {{"info", "image.sfc", "$05:8000"}, "address '$05:8000' is past the end of the image (LoROM)"},
      {{"info", "image.sfc", "18200"},
       "address '18200' lies past the end of the image (65536 bytes); did you mean 0x4718 (the "
       "decimal offset 18200)? A bare number is hexadecimal; as a SNES address, write $01:8200"},
      // What the shell leaves of $00:8200 unquoted: bash, the shell's name, for $0.
      {{"info", "image.sfc", "bash0:8200"},
       "address 'bash0:8200' looks like $00:8200 after the shell expanded $0; write it in single "
       "quotes ('$00:8200') or without the $ (00:8200)"},
      {{"info", "image.sfc", "$C2:"}, "address '$C2:' has no address after the separator"},
      {{"info", "image.sfc", "$100:8000"}, "address '$100:8000' has a bank above $FF"},
      {{"info", "image.sfc", "0x1OOOOO"},
       "address '0x1OOOOO' is not a hexadecimal file offset (0x2DBA3) or a SNES address ($C2:DBA3)"},
      {{"info", "noheader.bin", "$00:8000"},
       "address '$00:8000' is a SNES address, but the image's memory map is not known: no "
       "internal header found; give --map"},
      {{"info", "image.sfc", "200", "--map", "sa1"},
       "--map takes lorom, hirom, exlorom or exhirom, not 'sa1'"},
      {{"info", "image.sfc", "200", "--copier-header", "maybe"},
       "--copier-header takes yes or no, not 'maybe'"},
  };
  for (const refusal& c : cases) {
    const vark_test::run_result r = companion(c.args);
    // The third argument is the address, which tells most cases apart in a failure message. The
    // two option cases share "200".
    EXPECT_EQ(r.status, 1) << c.args[2];
    // Compares all of the error output, so any extra line fails the test as well.
    EXPECT_EQ(r.err, "varkestrolium_c: " + c.message + "\n");
  }
}

// A SNES address typed without quotes, through a real shell: $0 becomes
// the shell's name, $C2 (a variable not set) nothing.
TEST_F(Addresses, AnAddressTheShellExpandedGetsAdviceToQuoteIt) {
  // The block lies at ROM offset 0x200, which LoROM shows at $00:8200, the address typed below.
  vark_test::rom_builder rom(0x10000);
  rom.put(0x200, vark_test::worked_example).header(vark_test::rom_header{});
  write_file(dir / "image.sfc", rom.file(false));
  // The address is added outside tool_command so that the shell sees it bare. It expands $0 and
  // leaves "0:8200" behind its own name.
  vark_test::run_result r =
      run_shell("unset C2; " + tool_command("VARKESTROLIUM_C", {"info", "image.sfc"}) + " $00:8200");
  EXPECT_EQ(r.status, 1);
  // Searches for a part of the message, because the name in front of "0:8200" depends on the shell
  // that runs the test.
  EXPECT_NE(r.err.find("0:8200' looks like $00:8200 after the shell expanded $0; write it in "
                       "single quotes ('$00:8200') or without the $ (00:8200)\n"),
            std::string::npos)
      << r.err;
  // Double quotes do not stop the expansion. C2 is unset first so that a variable from the
  // environment cannot fill the gap. No shell name appears here, so the whole message can be
  // compared.
  r = run_shell("unset C2; " + tool_command("VARKESTROLIUM_C", {"info", "image.sfc"}) +
                " \"$C2:8200\"");
  EXPECT_EQ(r.err, "varkestrolium_c: address ':8200' looks like $XX:8200 after the shell "
                   "expanded $XX (a variable that is not set, the bank lost) to nothing; write "
                   "it in single quotes ('$XX:8200') or without the $ (XX:8200)\n");
  // Follows the advice from the first message: the same address without the $ must find the block.
  r = run_tool("VARKESTROLIUM_C", {"info", "image.sfc", "00:8200"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Addresses, OptionsOverrideDetection) {
  // A LoROM image 512 bytes past a multiple of 1,024 without a copier
  // header, read as HiROM by choice.
  vark_test::rom_builder rom(0x10200);
  // ROM offset 0x8200 is $01:8200 in LoROM, but only if no copier header is assumed. With one,
  // every address would point 512 bytes further into the file.
  rom.put(0x8200, vark_test::worked_example).header(vark_test::rom_header{});
  write_file(dir / "image.sfc", rom.file(false));
  vark_test::run_result r =
      companion({"info", "image.sfc", "$01:8200", "--copier-header=no"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The bare 8200 is a hexadecimal file offset. HiROM starts at $C0:0000, so it prints as $C0:8200
  // even though the image has a LoROM header.
  r = companion({"addr", "image.sfc", "8200", "--copier-header=no", "--map", "hirom"});
  EXPECT_EQ(r.out.rfind("0x8200 ($C0:8200, HiROM)\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("memory map HiROM, from --map"), std::string::npos) << r.out;
  // The same file without the options is taken to have a copier header, so file offset 0x8200
  // becomes ROM offset 0x8200 - 0x200 = 0x8000. This shows that the option above really changed
  // the reading.
  r = companion({"addr", "image.sfc", "8200"});
  EXPECT_NE(r.out.find("ROM offset 0x8000 after the 512-byte copier header"), std::string::npos)
      << r.out;
}

}  // namespace
