// End-to-end tests of input from outside the program: files whose headers
// promise more than any use of them needs are refused from the header,
// before memory is taken (the program runs under `ulimit -v`); text from
// files and arguments reaches messages with its control characters escaped
// and its length capped; JSON reports stay UTF-8 whatever a file's name.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <string>
#include <vector>

#include "patch/bps.h"
#include "tests/gfx_png_builder.h"
#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using vark_test::write_file;

// A picture whose pixels are all index 0 of a one-colour palette, its rows
// deflated, with the text chunks given.
bytes indexed_png(std::uint32_t width, std::uint32_t height, const bytes& rows,
                  const std::vector<gfx_test::chunk>& texts = {}) {
  std::vector<gfx_test::chunk> chunks = {{"IHDR", gfx_test::ihdr(width, height, 8, 3)},
                                         {"PLTE", {0, 0, 0}}};
  chunks.insert(chunks.end(), texts.begin(), texts.end());
  chunks.push_back({"IDAT", gfx_test::deflate_all(rows)});
  chunks.push_back({"IEND", {}});
  return gfx_test::assemble(chunks);
}

// The bytes of a BPS patch: header with the sizes given, no actions, and
// its CRC32s (those of the empty source and target, and its own).
bytes bps_patch(std::uint64_t source_size, std::uint64_t target_size) {
  bytes patch = {'B', 'P', 'S', '1'};
  vark::patch::put_bps_number(patch, source_size);
  vark::patch::put_bps_number(patch, target_size);
  vark::patch::put_bps_number(patch, 0);
  for (int i = 0; i < 8; ++i) patch.push_back(0);
  const auto crc = static_cast<std::uint32_t>(crc32(0, patch.data(), static_cast<uInt>(patch.size())));
  for (int shift = 0; shift < 32; shift += 8) patch.push_back(static_cast<std::uint8_t>(crc >> shift));
  return patch;
}

class OutsideInput : public vark_test::tool_test {
 protected:
  // Runs the companion with `args` in an address space of `kib` KiB.
  vark_test::run_result limited(std::size_t kib, const std::vector<std::string>& args) {
    return run_shell("ulimit -v " + std::to_string(kib) + " && " + tool_command("VARKESTROLIUM_C", args));
  }
};

struct limit_case {
  const char* name;
  const char* file;
  bytes content;               // or, when empty, `sparse` bytes of a sparse file
  std::vector<std::string> args;
  const char* message;
  std::uintmax_t sparse = 0;
};

TEST_F(OutsideInput, files_promising_too_much_are_refused_before_memory_is_taken) {
#if defined(VARK_SANITIZED)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
  // 4096 x 4096 RGB, every pixel black: 48 MiB of rows deflated to 50 KiB.
  const bytes rgb_rows(4096 * (1 + 3 * 4096), 0);
  const bytes huge = gfx_test::assemble({{"IHDR", gfx_test::ihdr(4096, 4096, 8, 2)},
                                         {"IDAT", gfx_test::deflate_all(rgb_rows)},
                                         {"IEND", {}}});
  // 8 x 8 pixels whose image data inflates to 64 MiB.
  const bytes bomb = indexed_png(8, 8, bytes(std::size_t{64} << 20, 0));
  const limit_case cases[] = {
      {"a picture larger than a block's tiles", "huge.png", huge,
       {"pack-tiles", "--bpp", "4", "huge.png", "out.bin"},
       "the picture is 4096 x 4096, more than the 655360 pixels the tiles of a block fill"},
      {"the same read at scale 2", "huge.png", huge,
       {"pack-tiles", "--bpp", "4", "--scale", "2", "huge.png", "out.bin"},
       "more than the 2621440 pixels the tiles of a block fill at scale 2"},
      {"image data past what the header allows", "bomb.png", bomb,
       {"pack-tiles", "--bpp", "8", "bomb.png", "out.bin"},
       "its image data holds more than its 72 bytes"},
      {"a palette file larger than any palette", "big.pal", {},
       {"pack-tiles", "--palette", "big.pal", "bomb.png", "out.bin"},
       "big.pal is 62914560 bytes, larger than any palette file (1048576 bytes at most)", 60 << 20},
      {"a BPS patch making a 1 TiB image", "huge.bps", bps_patch(0, std::uint64_t{1} << 40),
       {"patch", "apply", "huge.bps", "bomb.png", "-o", "out.bin"},
       "makes an image of 1099511627776 bytes or more, more than the 67108864 that are held"},
  };
  write_file(dir / "bomb.png", bomb);
  for (const limit_case& c : cases) {
    write_file(dir / c.file, c.content);
    if (c.content.empty()) fs::resize_file(dir / c.file, c.sparse);
    const vark_test::run_result r = limited(48 * 1024, c.args);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.bin")) << c.name;
  }
}

// What a message may hold of outside text: no control character but its
// line feeds, and not pages of it.
void expect_safe_message(const std::string& err, const char* name) {
  for (char c : err) {
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    EXPECT_FALSE(control && c != '\n') << name;
  }
  EXPECT_LT(err.size(), 2000u) << name << ": " << err.size() << " bytes";
}

TEST_F(OutsideInput, text_from_files_and_arguments_reaches_messages_escaped_and_cut) {
  const std::string escapes = "\x1B]0;owned\x07\x1B[2J\xC2\x9B" "31m";
  const std::string record = "varkestrolium tiles " + escapes + std::string(100000, 'A');
  write_file(dir / "record.png",
             indexed_png(8, 8, bytes(8 * 9, 0),
                         {{"tEXt", gfx_test::text_chunk_data("tEXt", "Comment", record)}}));
  write_file(dir / "image.bin", bytes(0x1000, 0));
  const std::string address = escapes + std::string(100000, '0');

  vark_test::run_result r = run_tool("VARKESTROLIUM_C", {"pack-tiles", "record.png", "out.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tile record \"varkestrolium tiles \\x1B]0;owned\\x07\\x1B[2J\\u009B31mAAAA"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("... (100039 bytes)\""), std::string::npos) << r.err;
  expect_safe_message(r.err, "tile record");

  r = run_tool("VARKESTROLIUM_C", {"unpack", "image.bin", address, "out.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("address '\\x1B]0;owned"), std::string::npos) << r.err;
  expect_safe_message(r.err, "address");

  const std::string name = "\x1B[2Jname\xE9.bin";
  r = run_tool("VARKESTROLIUM_C", {"unpack", name, "0", "out.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\\x1B[2Jname\\xE9.bin"), std::string::npos) << r.err;
  expect_safe_message(r.err, "file name");
}

TEST_F(OutsideInput, a_json_report_naming_a_file_that_is_not_utf8_is_json) {
  write_file(dir / "in.bin", bytes(100, 'A'));
  const std::string name = "caf\xE9\x1B.bin";  // Latin-1, and an escape
  const vark_test::run_result r = run_tool("VARKESTROLIUM_C", {"pack", "--json", "in.bin", name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / name));
  const nlohmann::json report = nlohmann::json::parse(r.out);  // throws on invalid UTF-8
  EXPECT_EQ(report["output"], "caf\xEF\xBF\xBD\x1B.bin");
}

}  // namespace
