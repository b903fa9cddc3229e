// End-to-end tests: run the built varkestrolium_d in a scratch folder and
// compare standard output, standard error, exit status and files byte for
// byte.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/block_builder.h"
#include "tests/tool_runner.h"

namespace fs = std::filesystem;

namespace {

using vark_test::read_file;
using vark_test::write_file;
using bytes = std::vector<std::uint8_t>;

// Expected at the start of standard output in successful and failing runs alike, so any change to
// the tool's banner has to be made here too.
const std::string banner =
    ":::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::\n"
    ":: VARKESTROLIUM (GLIVET) SNES DECOMPRESSOR                              ::\n"
    ":: Version: alpha                                                        ::\n"
    ":: Date: 2014.11.03                                                      ::\n"
    ":: Author: zelquo                                                        ::\n"
    ":: Usage: varkestrolium_d.exe [input_file] [output_file] [offset]        ::\n"
    ":: Example of usage:                                                     ::\n"
    ":: varkestrolium_d.exe \"Varkestrolium (U).smc\" \"output.bin\" 0x2DBA32     ::\n"
    ":::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::\n";

// The size line shows the token count divided by 8, in hexadecimal, so 1 stands for 8 to 15
// tokens. The codebyte that follows the last whole group is not counted in it.
const std::string worked_example_trace = std::string(
                                               "\nSize of codebytes to be decompressed: 1"
                                               "\nStarting decompression...") +
                                           vark_test::worked_example_records;

// 9 + 25 + 2 = 36 bytes.
const std::string worked_example_output = "ABCABCABC" + std::string(25, 'D') + "EF";

// Puts the block at offset `padding`. The filler is not zero, so a header read from the wrong
// place doesn't pass for an empty block.
bytes with_padding(std::size_t padding, const bytes& block) {
  bytes file(padding, 0xee);
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

// Each test writes its images into the scratch folder `dir`, runs the tool with file names
// relative to it, then compares what was printed and what the files hold.
class DecoderCli : public vark_test::tool_test {
 protected:
  vark_test::run_result run(const std::vector<std::string>& args) {
    return run_tool("VARKESTROLIUM_D", args);
  }

  // Expects a failure after the banner (and `before`, the progress so far).
  void expect_failure(const vark_test::run_result& r, const std::string& message, int status,
                      const std::string& before = "") {
    // Both streams are compared whole, so an extra line or a stray newline fails the test as well.
    EXPECT_EQ(r.out, banner + before);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.status, status);
  }

};

// The offset is read as hexadecimal with or without 0x. Leading blanks and a plus sign are
// accepted, and reading stops at the first character that is no digit, so "5zz" is 5.
TEST_F(DecoderCli, WorkedExampleAtEverySpellingOfItsOffset) {
  write_file(dir / "image.smc", with_padding(5, vark_test::worked_example));
  for (const char* offset : {"0x5", "5", "  5", "0X5", "+5", "5zz"}) {
    const vark_test::run_result r = run({"image.smc", "out.bin", offset});
    EXPECT_EQ(r.status, 0) << offset;
    EXPECT_EQ(r.out, banner + worked_example_trace) << offset;
    EXPECT_EQ(r.err, "") << offset;
    EXPECT_EQ(read_file(dir / "out.bin"), worked_example_output) << offset;
  }
}

TEST_F(DecoderCli, FileNamesBeyondAscii) {
  const std::string image = "\xe3\x83\xb4\xe3\x82\xa1\xe3\x83\xab\xe3\x82\xb1 (\xc3\x89).smc";  // ヴァルケ (É).smc
  const std::string output = "\xe5\x87\xba\xe5\x8a\x9b\xc3\xa9.bin";  // 出力é.bin
  // The names are UTF-8 bytes. u8path turns them into the platform's own form, while the tool gets
  // the same bytes as arguments.
  write_file(dir / fs::u8path(image), with_padding(5, vark_test::worked_example));
  const vark_test::run_result r = run({image, output, "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, banner + worked_example_trace);
  EXPECT_EQ(read_file(dir / fs::u8path(output)), worked_example_output);
  // The check for output naming the input has to work for such names too, here with "./" in front
  // so that the two spellings differ.
  expect_failure(run({image, "./" + image, "5"}), "Output file error", 1);
}

TEST_F(DecoderCli, OffsetWithoutANumberReadsTheHeaderAtZero) {
  write_file(dir / "image.smc", vark_test::worked_example);
  // "zz" has no digits and counts as 0, which is where the block starts. Arguments after the third
  // are ignored.
  const vark_test::run_result r = run({"image.smc", "out.bin", "zz", "extra", "arguments"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + worked_example_trace);
  EXPECT_EQ(read_file(dir / "out.bin"), worked_example_output);
}

TEST_F(DecoderCli, ArgumentErrorsInTableOrder) {
  write_file(dir / "image.smc", vark_test::worked_example);
  // Fewer than two arguments give status 255; the other argument errors here give 1.
  expect_failure(run({}), "Parameters error", 255);
  expect_failure(run({"image.smc"}), "Parameters error", 255);
  // The offset is missing as well, but the input is looked at first, so its error is the one
  // reported.
  expect_failure(run({"missing.smc", "out.bin"}), "Input file error", 1);
  expect_failure(run({"missing.smc", "out.bin", "0"}), "Input file error", 1);
  // A failed input leaves no output file behind.
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  expect_failure(run({"image.smc", "no/such/folder/out.bin", "0"}), "Output file error", 1);

  // The output is created before the offset is looked at, but an earlier
  // output keeps its content.
  expect_failure(run({"image.smc", "new.bin"}), "Offset error", 1);
  EXPECT_EQ(read_file(dir / "new.bin"), "");
  // Three known bytes stand for an earlier result; finding them afterwards shows that the file
  // wasn't emptied.
  write_file(dir / "out.bin", {1, 2, 3});
  expect_failure(run({"image.smc", "out.bin"}), "Offset error", 1);
  EXPECT_EQ(read_file(dir / "out.bin"), "\1\2\3");
}

// A block of `count` literals, the letters 'a', 'b', ... over and over, and
// the trace that it prints.
struct traced_block {
  bytes block;
  std::string trace;
};

// Builds block and trace independently of the decoder. A codebyte record comes before every group
// of 8 literals, and one more after the last whole group: 16 literals give records at i = 0, 8 and
// 16, the last with flags 0.
traced_block literals(unsigned count) {
  const auto letter_of = [](unsigned i) { return static_cast<unsigned char>('a' + i % 26); };
  char line[64];
  std::snprintf(line, sizeof line, "\nSize of codebytes to be decompressed: %x", count / 8);
  traced_block result{vark_test::literal_block(count, letter_of),
                      std::string(line) + "\nStarting decompression..."};
  // Runs to count inclusive, so that a count divisible by 8, zero included, still gets its final
  // codebyte record.
  for (unsigned i = 0; i <= count; ++i) {
    if (i % 8 == 0) {
      // A partial group sets one flag for each literal left, lowest bit first: with 21 literals, i
      // = 16 leaves 5, so the flags are 0x1f.
      const unsigned flags = i + 8 <= count ? 0xff : (1u << (count - i)) - 1;
      // The position counts stream bytes from after the header: i literals and i / 8 codebytes
      // come before it, so i = 16 is at 18, printed as 12.
      std::snprintf(line, sizeof line, "\nInput position = [%4x]\tBytecode = [%4x]", i + i / 8,
                    flags);
      result.trace += line;
    }
    // Past the last literal there is only the codebyte record to write.
    if (i == count) break;
    std::snprintf(line, sizeof line, "\nLITERAL = [%x]\twrite_pos = [%x]", letter_of(i), i);
    result.trace += line;
  }
  return result;
}

TEST_F(DecoderCli, TokenCountsAroundAGroup) {
  // No tokens, less than a group, exactly one and two groups, and two groups with 5 tokens over.
  // Even 0 tokens succeed and give an empty file.
  for (unsigned count : {0u, 5u, 8u, 16u, 21u}) {
    const traced_block lb = literals(count);
    write_file(dir / "image.smc", lb.block);
    const vark_test::run_result r = run({"image.smc", "out.bin", "0"});
    EXPECT_EQ(r.status, 0) << count;
    EXPECT_EQ(r.out, banner + lb.trace) << count;
    EXPECT_EQ(fs::file_size(dir / "out.bin"), count);
  }
}

TEST_F(DecoderCli, ReferenceBeforeTheFirstByteYieldsZeros) {
  // One token, and a codebyte of 0 that makes it a reference. In 0x10 the high nibble 1 means
  // length 1 + 2 = 3, and the low nibble with the byte before it gives distance field 0. The
  // source is 0 - 0 - 1, which wraps to ffff.
  write_file(dir / "image.smc", {0x01, 0x00, 0x00, 0x00, 0x10});
  const vark_test::run_result r = run({"image.smc", "out.bin", "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner +
                       "\nSize of codebytes to be decompressed: 0"
                       "\nStarting decompression..."
                       "\nInput position = [   0]\tBytecode = [   0]"
                       "\nLZ LZ1 : 0 LZ2 : 10 lz_len = 3 lz_off = ffff\twrite_pos = [0]");
  EXPECT_EQ(read_file(dir / "out.bin"), std::string(3, '\0'));
}

TEST_F(DecoderCli, EveryRecordKindInBothPasses) {
  vark_test::block_builder b;
  // These 8 tokens fill the first group. Its codebyte is fd: bit 1 is clear for the reference and
  // the other bits are set for literals. Length 273 needs the three-byte form, with 273 - 18 = ff
  // in the third byte.
  b.literal('z').reference(0, 273).literals({'a', 'b', 'c', 'd', 'e', 'f'});
  // At position 0x118 the first goes back 0x1000 bytes and wraps to f118. Length 18 is the
  // shortest in the three-byte form, so its third byte is 0.
  b.reference(0xfff, 3).reference(1, 18);  // the first reaches before byte 0
  write_file(dir / "image.smc", with_padding(0x100, b.block()));
  // The offset 100 is hexadecimal, matching the padding of 0x100.
  const vark_test::run_result r = run({"image.smc", "out.bin", "100"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner +
                       "\nSize of codebytes to be decompressed: 1"
                       "\nStarting decompression..."
                       "\nInput position = [   0]\tBytecode = [  fd]"
                       "\nLITERAL = [7a]\twrite_pos = [0]"
                       "\nLZ LZ1 : 0 LZ2 : 0 LZ3:ff lz_len = 111 lz_off = 0\twrite_pos = [1]"
                       "\nLITERAL = [61]\twrite_pos = [112]"
                       "\nLITERAL = [62]\twrite_pos = [113]"
                       "\nLITERAL = [63]\twrite_pos = [114]"
                       "\nLITERAL = [64]\twrite_pos = [115]"
                       "\nLITERAL = [65]\twrite_pos = [116]"
                       "\nLITERAL = [66]\twrite_pos = [117]"
                       "\nInput position = [   b]\tBytecode = [   0]"
                       "\nLZ LZ1 : ff LZ2 : 1f lz_len = 3 lz_off = f118\twrite_pos = [118]"
                       "\nLZ LZ1 : 1 LZ2 : 0 LZ3:0 lz_len = 12 lz_off = 119\twrite_pos = [11b]");
  // 'z' and its 273 copies make 274. The reference before the start yields 3 zeros, and the last
  // one starts inside those and repeats them 18 times.
  EXPECT_EQ(read_file(dir / "out.bin"),
            std::string(274, 'z') + "abcdef" + std::string(3 + 18, '\0'));
}

TEST_F(DecoderCli, OutputNamingTheInputIsRefused) {
  const bytes image = with_padding(3, vark_test::worked_example);
  write_file(dir / "image.smc", image);
  // The target is relative to the link's own folder, so it names the image beside it.
  fs::create_symlink("image.smc", dir / "symlink.smc");
  fs::create_hard_link(dir / "image.smc", dir / "hardlink.smc");
  for (const char* output : {"image.smc", "./image.smc", "symlink.smc", "hardlink.smc",
                             "../" /* replaced below */}) {
    std::string out = output;
    // Leaves the scratch folder and comes back into it by name, which is known only at run time.
    if (out == "../") out = "../" + dir.filename().string() + "/image.smc";
    expect_failure(run({"image.smc", out, "3"}), "Output file error", 1);
    // A refusal must come before the image is opened for writing in a way that empties it.
    EXPECT_EQ(read_file(dir / "image.smc"), std::string(image.begin(), image.end())) << out;
  }
}

TEST_F(DecoderCli, HeaderOutsideTheFileIsAnOffsetError) {
  write_file(dir / "image.smc", {0x00, 0x00, 0x00, 0x00});
  // The header takes two bytes, so offset 3 of 4 is already too far. 100000000 is 2 to the 32nd:
  // cut to 32 bits it would become 0, where a valid empty block lies, and the run would wrongly
  // succeed.
  for (const char* offset : {"3", "4", "5", "ffffffff", "100000000", "-1"}) {
    write_file(dir / "out.bin", {1, 2, 3});
    expect_failure(run({"image.smc", "out.bin", offset}), "Offset error", 1);
    EXPECT_EQ(read_file(dir / "out.bin"), "\1\2\3") << offset;
  }
}

TEST_F(DecoderCli, BlocksBeyondTheBoundsAreRefused) {
  struct bad_block {
    const char* why;
    bytes block;
    const char* progress;
  };
  // 58,255 literals and 58,255 / 8 + 1 = 7,282 codebytes, one byte more than a 64 KiB window. The
  // size line shows 7,281 as 1c71.
  bytes too_long_stream = literals(58255).block;  // 65,537 stream bytes
  vark_test::block_builder too_large;
  too_large.literal('x');
  for (int i = 0; i < 240; ++i) too_large.reference(0, 273);  // 65,521 bytes so far
  // 1 + 240 * 273 = 65,521, and 15 more pass the largest allowed size, 65,535, by one. The 242
  // tokens give 242 / 8 = 30, printed as 1e.
  too_large.reference(0, 15);                                  // 65,536
  const bad_block cases[] = {
      {"cut short", bytes(vark_test::worked_example.begin(), vark_test::worked_example.end() - 1),
       "1"},
      {"no codebyte", {0x00, 0x00}, "0"},
      {"stream longer than the window", too_long_stream, "1c71"},
      {"decodes to 64 KiB", too_large.block(), "1e"},
  };
  for (const bad_block& c : cases) {
    write_file(dir / "image.smc", c.block);
    write_file(dir / "out.bin", {1, 2, 3});
    // The size line is printed before the block is refused, but "Starting decompression..." is
    // not, so the whole block is judged before any decoding is reported.
    expect_failure(run({"image.smc", "out.bin", "0"}), "Block error", 1,
                   std::string("\nSize of codebytes to be decompressed: ") + c.progress);
    EXPECT_EQ(read_file(dir / "out.bin"), "\1\2\3") << c.why;
    expect_failure(run({"image.smc", "new.bin", "0"}), "Block error", 1,
                   std::string("\nSize of codebytes to be decompressed: ") + c.progress);
    EXPECT_EQ(read_file(dir / "new.bin"), "") << c.why;
    // Removed so that the next case again starts without this file.
    fs::remove(dir / "new.bin");
  }
}

TEST_F(DecoderCli, ReadAndWriteFailuresAreReported) {
  fs::create_directory(dir / "folder");
  // A folder given as the input fails before any output is created.
  expect_failure(run({"folder", "out.bin", "0"}), "Input file error", 1);
  EXPECT_FALSE(fs::exists(dir / "out.bin"));

  write_file(dir / "image.smc", vark_test::worked_example);
  // /dev/full is a Linux device; the Windows build sees no such thing.
  if (fs::exists("/dev/full") && !std::getenv("VARK_TEST_WINDOWS")) {
    // Writes to this device fail as if the disk were full. The trace is complete by then, so the
    // output is written after decoding.
    expect_failure(run({"image.smc", "/dev/full", "0"}), "Output file error", 1,
                   worked_example_trace);
  }
}

// A mistyped offset, or the image named as the output, keeps every file.
TEST_F(DecoderCli, FailedRunsKeepEarlierFiles) {
  const bytes image = with_padding(0x40, vark_test::worked_example);
  write_file(dir / "image.smc", image);
  write_file(dir / "keep.bin", {'k', 'e', 'e', 'p'});
  // One byte too far, the header's high byte 0 and the first codebyte 97 are read as the count
  // 0x9700. Divided by 8 that is 12e0, far more tokens than the file has bytes for.
  expect_failure(run({"image.smc", "keep.bin", "41"}), "Block error", 1,
                 "\nSize of codebytes to be decompressed: 12e0");
  EXPECT_EQ(read_file(dir / "keep.bin"), "keep");
  // Input and output swapped: the short dump holds no header at the offset.
  expect_failure(run({"keep.bin", "image.smc", "40"}), "Offset error", 1);
  EXPECT_EQ(read_file(dir / "image.smc"), std::string(image.begin(), image.end()));
  // A good run then writes over the earlier output, and a device is no file
  // to empty first.
  EXPECT_EQ(run({"image.smc", "keep.bin", "40"}).status, 0);
  EXPECT_EQ(read_file(dir / "keep.bin"), worked_example_output);
  // Over a longer one, nothing of it stays past the new bytes.
  write_file(dir / "keep.bin", bytes(100000, 'x'));
  EXPECT_EQ(run({"image.smc", "keep.bin", "40"}).status, 0);
  EXPECT_EQ(read_file(dir / "keep.bin"), worked_example_output);
  if (fs::exists("/dev/null")) {
    EXPECT_EQ(run({"image.smc", "/dev/null", "40"}).status, 0);
  }
}

// A reader that leaves early costs nothing; a trace that can't be written
// is a failure, after the output file was written all the same.
TEST_F(DecoderCli, StandardOutputThatFails) {
  if (std::getenv("VARK_TEST_WINDOWS")) GTEST_SKIP() << "needs a POSIX shell and /dev/full";
  // The longest stream that fits: 58,254 + 7,281 + 1 = 65,536 bytes. Its trace is also much larger
  // than a pipe holds, so the tool is still writing when the reader below leaves.
  const traced_block lb = literals(58254);  // a 2.3 MB trace
  write_file(dir / "image.smc", lb.block);
  const std::string decode = tool_command("VARKESTROLIUM_D", {"image.smc", "out.bin", "0"});
  // The status is saved inside the braces because the pipeline's own status would be that of head.
  vark_test::run_result r =
      run_shell("{ " + decode + "; echo $? >status.txt; } | head -c 100 >/dev/null");
  EXPECT_EQ(read_file(dir / "status.txt"), "0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fs::file_size(dir / "out.bin"), 58254u);

  // Removed so that the size checked below can only come from the second run.
  fs::remove(dir / "out.bin");
  r = run_shell(decode + " >/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Standard output error");
  EXPECT_EQ(fs::file_size(dir / "out.bin"), 58254u);
}

}  // namespace
