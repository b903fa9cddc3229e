// End-to-end tests of the map command: the picture of a whole image it
// writes reads back as a PNG of the size its report gives, with a row a
// bank; an existing picture is kept without -f; the options of the memory
// map and the copier header; refusals that write nothing.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "gfx/png.h"
#include "tests/data_gen.h"
#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vark_test::read_file;
using vark_test::write_file;
using bytes = std::vector<std::uint8_t>;

class Map : public vark_test::tool_test {
 protected:
  void SetUp() override {
    tool_test::SetUp();
    fs::copy_file(fs::path(VARK_SOURCE_DIR) / "examples" / "sample.smc", dir / "image.smc");
  }
  vark_test::run_result companion(const std::vector<std::string>& args) {
    return run_tool("VARKESTROLIUM_C", args);
  }
  // The picture at `name`, read back by the PNG module.
  vark::png::picture picture(const std::string& name) {
    const std::string file = read_file(dir / name);
    const auto read = vark::png::read(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    EXPECT_TRUE(read.ok()) << read.error;
    return read.value;
  }
};

std::uint64_t legend_count(const nlohmann::json& report, const std::string& item) {
  for (const auto& e : report["legend"])
    if (e["item"] == item) return e["count"].get<std::uint64_t>();
  ADD_FAILURE() << item;
  return 0;
}

TEST_F(Map, WritesAPictureOfTheImageARowABank) {
  vark_test::run_result r = companion({"map", "image.smc", "map.png", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["mapping"], "LoROM");
  EXPECT_EQ(report["banks"], 1);
  EXPECT_EQ(report["bytes_per_pixel"], 64);
  EXPECT_EQ(legend_count(report, "tiles"), 1u);  // the banner, which scan lists
  EXPECT_EQ(legend_count(report, "free 00/FF"), 1u);
  EXPECT_EQ(legend_count(report, "internal header"), 1u);
  const vark::png::picture p = picture("map.png");
  EXPECT_TRUE(p.indexed());
  EXPECT_EQ(p.width, report["width"].get<std::uint32_t>());
  EXPECT_EQ(p.height, report["height"].get<std::uint32_t>());
  EXPECT_GE(p.width, 512u);

  // An existing picture is kept unless -f is given.
  const std::string before = read_file(dir / "map.png");
  r = companion({"map", "image.smc", "map.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varkestrolium_c: map.png already exists; -f replaces it\n");
  r = companion({"map", "-f", "image.smc", "map.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("map of image.smc: 1 bank of 32 KiB (LoROM), a row each, 1 pixel = 64 bytes; ", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("\n  tiles           1 block, 861 bytes\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir / "map.png"), before);
}

TEST_F(Map, HiromWithACopierHeader) {
  // 128 KiB of random bytes after a copier header: no internal header, so
  // the map is chosen.
  bytes file(512, 0);
  const bytes rom = vark_test::random_bytes(0x20000, 11);
  file.insert(file.end(), rom.begin(), rom.end());
  write_file(dir / "plain.smc", file);
  vark_test::run_result r = companion({"map", "plain.smc", "plain.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("varkestrolium_c: map needs the image's memory map: ", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir / "plain.png"));

  r = companion({"map", "plain.smc", "plain.png", "--map", "hirom", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["banks"], 2);
  EXPECT_EQ(report["bank_size"], 65536);
  EXPECT_EQ(report["bytes_per_pixel"], 128);
  EXPECT_EQ(legend_count(report, "copier header"), 1u);
  const vark::png::picture p = picture("plain.png");
  EXPECT_EQ(p.height, report["height"].get<std::uint32_t>());

  r = companion({"map", "plain.smc", "bare.png", "--map", "hirom", "--copier-header", "no", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  report = nlohmann::json::parse(r.out);
  EXPECT_EQ(legend_count(report, "copier header"), 0u);
  EXPECT_EQ(report["banks"], 3);  // 0x20200 bytes: two banks and a bit

  r = companion({"map", "plain.smc", "plain.smc", "--map", "hirom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varkestrolium_c: the output file is the image; nothing written\n");
}

}  // namespace
