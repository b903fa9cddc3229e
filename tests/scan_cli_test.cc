// End-to-end tests of varkestrolium_c scan: the exact list of the blocks
// planted in a small image, as a table and as JSON, within a range, and
// the command's refusals.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tests/data_gen.h"
#include "tests/rom_builder.h"
#include "tests/tool_runner.h"

namespace {

using vark_test::bytes;

struct planted {
  std::size_t offset;
  std::size_t unpacked;
  std::size_t packed;
};

class ScanCli : public vark_test::tool_test {
 protected:
  // A 128 KiB LoROM image of random filler with packed text and tiles
  // planted, two of them back to back and one ending at the image's end.
  std::vector<planted> make_image() {
    bytes rom = vark_test::random_bytes(0x20000, 11);
    const std::vector<std::pair<std::size_t, bytes>> inputs = {
        {0x1000, vark_test::text_bytes(3000, 1)},
        {0x9000, vark_test::tile_bytes(4096, 2)},
        {0, vark_test::text_bytes(500, 3)},  // right after the tiles
    };
    std::vector<planted> blocks;
    std::size_t next = 0;
    for (const auto& [at, input] : inputs) {
      const bytes block = vark::compress(input.data(), input.size()).block;
      const std::size_t offset = at ? at : next;
      std::copy(block.begin(), block.end(), rom.begin() + static_cast<std::ptrdiff_t>(offset));
      blocks.push_back({offset, input.size(), block.size()});
      next = offset + block.size();
    }
    const bytes last_input = vark_test::text_bytes(200, 4);
    const bytes last = vark::compress(last_input.data(), last_input.size()).block;
    const std::size_t last_at = rom.size() - last.size();
    std::copy(last.begin(), last.end(), rom.begin() + static_cast<std::ptrdiff_t>(last_at));
    blocks.push_back({last_at, last_input.size(), last.size()});
    // The header sits at 0x7FC0, away from every block.
    vark_test::rom_builder builder(rom);
    builder.header(vark_test::rom_header{});
    vark_test::write_file(dir / "image.sfc", builder.rom());
    return blocks;
  }
};

TEST_F(ScanCli, ListsExactlyThePlantedBlocks) {
  const std::vector<planted> blocks = make_image();
  vark_test::run_result r = run_tool("VARKESTROLIUM_C", {"scan", "image.sfc", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  ASSERT_EQ(report["blocks"].size(), blocks.size()) << r.out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const nlohmann::json& found = report["blocks"][i];
    EXPECT_EQ(found["offset"], blocks[i].offset);
    EXPECT_EQ(found["unpacked_size"], blocks[i].unpacked);
    EXPECT_EQ(found["packed_size"], blocks[i].packed);
    EXPECT_EQ(found["next_free_byte"], blocks[i].offset + blocks[i].packed);
  }
  EXPECT_EQ(report["blocks"][0]["content"], "text");
  EXPECT_EQ(report["blocks"][0]["snes_address"], "$00:9000");

  // The table says the same; a range keeps the blocks that start in it.
  r = run_tool("VARKESTROLIUM_C", {"scan", "image.sfc", "--range", "$01:9000", "end"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("0x1000 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0x9000     $01:9000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 blocks of 32 or more unpacked bytes\n"), std::string::npos) << r.out;
  r = run_tool("VARKESTROLIUM_C", {"scan", "image.sfc", "--min-size", "600"});
  EXPECT_NE(r.out.find("2 blocks of 600 or more unpacked bytes\n"), std::string::npos) << r.out;
}

TEST_F(ScanCli, Refusals) {
  make_image();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"scan", "image.sfc", "--min-size", "x"},
       "--min-size takes a number of bytes from 0 to 65535, not 'x' (decimal, or hexadecimal "
       "after 0x)"},
      {{"scan", "image.sfc", "--range", "2000", "1000"}, "--range 2000 1000 ends before it starts"},
      {{"scan", "image.sfc", "--range", "2000"}, "option --range needs FROM TO for scan"},
      {{"scan", "missing.sfc"}, "cannot read missing.sfc: No such file or directory"},
  };
  for (const auto& [args, message] : cases) {
    const vark_test::run_result r = run_tool("VARKESTROLIUM_C", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "varkestrolium_c: " + message);
  }
}

}  // namespace
