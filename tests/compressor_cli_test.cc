// End-to-end tests of varkestrolium_c: new block files, insertion into an
// image and block information, each checked with varkestrolium_d or byte
// for byte.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/block_builder.h"
#include "tests/data_gen.h"
#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vark_test::bytes;
using vark_test::read_file;
using vark_test::write_file;

std::string as_text(const bytes& data) { return std::string(data.begin(), data.end()); }

class Compressor : public vark_test::tool_test {
 protected:
  vark_test::run_result pack(const std::vector<std::string>& args) {
    return run_tool("VARKESTROLIUM_C", args);
  }
  // What varkestrolium_d decodes from `file` at `offset`, or "refused".
  std::string unpack(const std::string& file, const std::string& offset) {
    const vark_test::run_result r = run_tool("VARKESTROLIUM_D", {file, "unpacked.bin", offset});
    return r.status == 0 ? read_file(dir / "unpacked.bin") : "refused";
  }
  // An image of 0x300 filler bytes holding the worked example at 0x100.
  bytes make_image() {
    bytes image(0x300, 0xee);
    std::copy(vark_test::worked_example.begin(), vark_test::worked_example.end(),
              image.begin() + 0x100);
    write_file(dir / "image.smc", image);
    return image;
  }
};

TEST_F(Compressor, NewBlockFilesDecodeBackToTheirInput) {
  const std::vector<bytes> inputs = {{}, {'x'}, vark_test::text_bytes(3000, 1),
                                     vark_test::tile_bytes(8192, 2), bytes(65535, 0)};
  for (const bytes& input : inputs) {
    write_file(dir / "in.bin", input);
    const vark_test::run_result r = pack({"in.bin", "block.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string block_size = std::to_string(fs::file_size(dir / "block.bin"));
    EXPECT_EQ(r.out.rfind("input " + std::to_string(input.size()) + " bytes, block " +
                              block_size + " bytes",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(unpack("block.bin", "0") == as_text(input)) << input.size() << " bytes";
  }
}

TEST_F(Compressor, InfoDescribesTheBlockOrWhyThereIsNone) {
  make_image();
  vark_test::run_result r = pack({"-i", "image.smc", "0x100"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "block at 0x100: 9 tokens, 17 bytes compressed, 36 bytes decompressed, "
                   "ends at 0x111\n");
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"2ff", "its two header bytes do not lie inside the file"},
      {"2fe", "its stream runs past the end of the file"},
  };
  for (const auto& [offset, why] : bad) {
    r = pack({"--info", "image.smc", offset});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varkestrolium_c: no valid block at 0x" + offset + ": " + why + "\n");
  }
}

TEST_F(Compressor, InsertsASmallerBlockByReplacingTheImage) {
  const bytes image = make_image();
  fs::create_hard_link(dir / "image.smc", dir / "before.smc");
  write_file(dir / "text.bin", {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C'});
  const vark_test::run_result r = pack({"text.bin", "image.smc", "100"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unpack("image.smc", "100"), "ABCABCABC");

  // Only the block's bytes changed, and in a new file renamed into place:
  // the old one, still reachable through its hard link, is as it was.
  const std::string after = read_file(dir / "image.smc");
  ASSERT_EQ(after.size(), image.size());
  EXPECT_EQ(after.substr(0, 0x100), as_text(image).substr(0, 0x100));
  EXPECT_EQ(after.substr(0x111), as_text(image).substr(0x111));
  EXPECT_EQ(read_file(dir / "before.smc"), as_text(image));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 4);  // no temporary file left
}

TEST_F(Compressor, RefusesWhatWouldDamageTheImage) {
  const bytes image = make_image();
  write_file(dir / "long.bin", vark_test::text_bytes(500, 3));
  struct refusal {
    std::vector<std::string> args;
    std::string message;
  };
  const refusal cases[] = {
      {{"long.bin", "image.smc", "100"},
       "the new block takes 328 bytes, the old one at 0x100 17 (311 too many); "
       "image untouched (-f writes anyway)"},
      {{"long.bin", "image.smc", "80"},
       "no valid block at 0x80 (its stream runs past the end of the file); the new block "
       "takes 328 bytes; image untouched (-f writes anyway)"},
      {{"-f", "long.bin", "image.smc", "250"},
       "the new block takes 328 bytes but only 176 lie between 0x250 and the end of the "
       "image; image untouched"},
      {{"--force", "long.bin", "image.smc", "1000"},
       "the new block takes 328 bytes but only 0 lie between 0x1000 and the end of the "
       "image; image untouched"},
      {{"long.bin", "image.smc", "100000000"}, "offset 100000000 does not fit in 32 bits"},
  };
  for (const refusal& c : cases) {
    const vark_test::run_result r = pack(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varkestrolium_c: " + c.message + "\n");
    EXPECT_EQ(read_file(dir / "image.smc"), as_text(image));
  }

  fs::permissions(dir / "image.smc", fs::perms::owner_read | fs::perms::group_read);
  const vark_test::run_result r = pack({"-f", "long.bin", "image.smc", "100"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varkestrolium_c: image.smc: is read-only; image untouched\n");
  EXPECT_EQ(read_file(dir / "image.smc"), as_text(image));
}

TEST_F(Compressor, ForceWritesALongerBlockInsideTheImage) {
  make_image();
  const bytes text = vark_test::text_bytes(500, 3);
  write_file(dir / "long.bin", text);
  const vark_test::run_result r = pack({"-f", "long.bin", "image.smc", "100"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "input 500 bytes, block 328 bytes, ratio 65.6%, written at 0x100 over the "
                   "17-byte block\n");
  EXPECT_EQ(unpack("image.smc", "100"), as_text(text));
}

TEST_F(Compressor, RefusesInputsTheFormatCannotHold) {
  write_file(dir / "big.bin", bytes(65536, 0));
  vark_test::run_result r = pack({"big.bin", "block.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varkestrolium_c: the input is 65536 bytes; a block decodes to 65535 at "
                   "most (1 too many)\n");
  write_file(dir / "noise.bin", vark_test::random_bytes(60000, 9));
  r = pack({"noise.bin", "block.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the window holds 65536 ("), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "block.bin"));
}

TEST_F(Compressor, FileNamesBeyondAscii) {
  const std::string image = "\xe7\x94\xbb\xe5\x83\x8f \xc3\xa9.smc";  // 画像 é.smc
  const std::string text = "\xe6\x96\x87.bin";                            // 文.bin
  bytes content(0x300, 0xee);
  std::copy(vark_test::worked_example.begin(), vark_test::worked_example.end(),
            content.begin() + 0x100);
  write_file(dir / fs::u8path(image), content);
  write_file(dir / fs::u8path(text), {'x', 'y', 'x', 'y', 'x', 'y'});
  const vark_test::run_result r = pack({text, image, "100"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unpack(image, "100"), "xyxyxy");
  EXPECT_EQ(pack({text + "x", image, "100"}).err, "varkestrolium_c: cannot read " + text + "x\n");
}

TEST_F(Compressor, CommandLineMistakes) {
  make_image();
  EXPECT_EQ(pack({"-h"}).status, 0);
  EXPECT_EQ(pack({"-h"}).out.rfind("usage: varkestrolium_c", 0), 0u);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"only.bin"}, {"-x", "a", "b"}, {"-i", "image.smc"},
        {"a", "b", "c", "d"}}) {
    const vark_test::run_result r = pack(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
  const vark_test::run_result same = pack({"image.smc", "./image.smc"});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "varkestrolium_c: the output file is the input file; nothing written\n");
  EXPECT_EQ(pack({"missing.bin", "out.bin"}).err, "varkestrolium_c: cannot read missing.bin\n");
}

}  // namespace
