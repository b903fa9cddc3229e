// End-to-end tests of varkestrolium_c: each command's results checked with
// varkestrolium_d or byte for byte, every refusal with the files it must
// leave alone, and the safety of writes under concurrency and signals.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/block_builder.h"
#include "tests/data_gen.h"
#include "tests/tool_runner.h"

// Runs varkestrolium_c as a separate process on files in the fixture's folder and checks exit
// status, exact output text and the bytes left on disk. Most tests build a small image with blocks
// at known offsets, run one command, then decode the result with varkestrolium_d, so an error
// shared by the packer and its own decoder would still show. Refusals are checked by comparing the
// image with the copy kept in memory. The later tests start the program through a shell or
// posix_spawn instead, to bound its memory, run two at once, send signals or break its standard
// output.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vark_test::bytes;
using vark_test::read_file;
using vark_test::write_file;

std::string as_text(const bytes& data) { return std::string(data.begin(), data.end()); }

// Only whether the variable is set counts, not its value. Tests that need POSIX shells, signals or
// owners skip themselves on it.
bool on_windows_build() { return std::getenv("VARK_TEST_WINDOWS") != nullptr; }

class Compressor : public vark_test::tool_test {
 protected:
  // Runs any command, not just `pack`: the first argument names it. Relative file names in `args`
  // resolve inside `dir`.
  vark_test::run_result pack(const std::vector<std::string>& args) {
    return run_tool("VARKESTROLIUM_C", args);
  }
  // What varkestrolium_d decodes from `file` at `offset`, or "refused".
  std::string unpack(const std::string& file, const std::string& offset) {
    // A successful call leaves unpacked.bin in `dir`, which adds one to files_in_dir(). The file
    // is read only after status 0, so bytes from an earlier call are never taken for a result.
    const vark_test::run_result r = run_tool("VARKESTROLIUM_D", {file, "unpacked.bin", offset});
    return r.status == 0 ? read_file(dir / "unpacked.bin") : "refused";
  }
  // An image of 0x300 filler bytes holding the worked example at 0x100, a
  // block starting with a reference at 0x180 (valid, but no compressor
  // writes it) and a block of no token at 0x1a0.
  bytes make_image() {
    // The filler is not a valid block either: its first two bytes give a count of 0xeeee, or 61166
    // tokens, far more than 768 bytes can hold. A block read from filler therefore runs past the
    // end of the file.
    bytes image(0x300, 0xee);
    std::copy(vark_test::worked_example.begin(), vark_test::worked_example.end(),
              image.begin() + 0x100);
    // A token count of 1, low byte first, then a zero flag byte that marks the token as a
    // reference, then its three bytes. The six bytes decode to 18, yet the copy starts before any
    // output exists.
    const bytes reference_first = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::copy(reference_first.begin(), reference_first.end(), image.begin() + 0x180);
    const bytes no_token = {0x00, 0x00, 0x00};
    std::copy(no_token.begin(), no_token.end(), image.begin() + 0x1a0);
    write_file(dir / "image.smc", image);
    return image;
  }
  // Counts direct entries, folders included, without looking inside them. Tests use it to notice
  // temporary files, so any file a test adds itself must be part of the expected number.
  std::size_t files_in_dir() { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }
};

TEST_F(Compressor, PackedFilesDecodeBackToTheirInput) {
  // The sizes include both ends of the non-empty range: one byte, which also needs the singular
  // "byte" in the report, and 65535, the most that a block may decode to.
  const std::vector<bytes> inputs = {{'x'}, vark_test::text_bytes(3000, 1),
                                     vark_test::tile_bytes(8192, 2), bytes(65535, 0)};
  for (const bytes& input : inputs) {
    write_file(dir / "in.bin", input);
    // From the second input on, block.bin is there already, so the command would refuse without
    // -f.
    const vark_test::run_result r = pack({"pack", "-f", "in.bin", "block.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string block_size = std::to_string(fs::file_size(dir / "block.bin"));
    // rfind with position 0 matches only at the start, which makes this a prefix test; whatever
    // follows the two sizes is left open.
    EXPECT_EQ(r.out.rfind("input " + std::to_string(input.size()) +
                              (input.size() == 1 ? " byte" : " bytes") + ", block " + block_size +
                              " bytes",
                          0),
              0u)
        << r.out;
    // Comparing inside EXPECT_TRUE keeps a failure from printing up to 65535 bytes; the size tells
    // which input it was.
    EXPECT_TRUE(unpack("block.bin", "0") == as_text(input)) << input.size() << " bytes";
  }
  // An empty input makes an empty block, with a warning.
  write_file(dir / "empty.bin", {});
  const vark_test::run_result r = pack({"pack", "empty.bin", "empty.blk"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "varkestrolium_c: warning: empty.bin is empty; the block decodes to nothing\n");
  // The length is given because a string built from the literal alone would end at its first zero
  // byte. These are the same three bytes as the block at 0x1a0 in make_image().
  EXPECT_EQ(read_file(dir / "empty.blk"), std::string("\0\0\0", 3));
}

TEST_F(Compressor, InfoDescribesTheBlockOrWhyThereIsNone) {
  make_image();
  vark_test::run_result r = pack({"info", "image.smc", "0x100"});
  EXPECT_EQ(r.status, 0);
  // Seventeen bytes from 0x100 end at 0x110, so 0x111 is free. Tokens 0 to 2 are A, B and C, token
  // 3 copies six bytes, token 4 is D at output byte 9 and token 5 fills bytes 10 to 13. Token 6
  // goes on from byte 14 with the same run of D, which is why it counts as a token that could have
  // been saved.
  EXPECT_EQ(r.out,
            "block at 0x100: 9 tokens, 17 bytes packed, 36 bytes unpacked\n"
            "  first byte 0x100\n"
            "  last byte  0x110\n"
            "  next free  0x111\n"
            "  a block that a compressor could have written\n"
            "  scan leaves it out: it has a token a compressor would have saved: token 6 (output "
            "byte 14) is a reference continuing the copy of the reference before it (one "
            "reference would have made both); it is thin: 6 literals and their copies, 17 bytes "
            "packed (fewer than 16 literals in fewer than 32 bytes), which real files form by "
            "chance; varkestrolium_c scan image.smc --all lists it\n");
  // The bare 180 is read as hexadecimal, 384 in decimal. Six packed bytes end at 389 and leave 390
  // free. The block is valid, so the status is 0 even though no compressor would write it.
  r = pack({"info", "image.smc", "180", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"offset\": 384, \"offset_text\": \"0x180\", \"snes_address\": null, "
            "\"token_count\": 1, \"packed_size\": 6, \"unpacked_size\": 18, \"last_byte\": 389, "
            "\"last_byte_text\": \"0x185\", \"next_free_byte\": 390, \"next_free_byte_text\": "
            "\"0x186\", \"compressor_could_write\": false, \"evidence_failed\": [\"strict_walk\"], "
            "\"listed_by_scan\": false, \"listed_by_scan_all\": false}\n");
  r = pack({"info", "image.smc", "1a0"});
  EXPECT_NE(r.out.find("not a block that a compressor writes: it decodes to nothing"),
            std::string::npos);
  // The file is 0x300 bytes long. At 0x2FF the second header byte would be at 0x300, outside it;
  // at 0x2FE both header bytes fit but nothing is left for the tokens they announce.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"2FF", "its two header bytes do not lie inside the file"},
      {"2FE", "its stream runs past the end of the file"},
  };
  for (const auto& [offset, why] : bad) {
    r = pack({"info", "image.smc", offset});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varkestrolium_c: no valid block at 0x" + offset + ": " + why + "\n");
  }
  // 0x300 is the first offset past the end. Read as decimal, 300 is 0x12C and lies inside the
  // image, so the message suggests it; the 0x prefix in the next call rules that reading out and
  // the hint goes away.
  r = pack({"info", "image.smc", "300"});
  EXPECT_EQ(r.err, "varkestrolium_c: address '300' lies past the end of the image (768 bytes); "
                   "did you mean 0x12C (the decimal offset 300)? A bare number is hexadecimal\n");
  r = pack({"info", "image.smc", "0x300"});
  EXPECT_EQ(r.err, "varkestrolium_c: address '0x300' lies past the end of the image (768 bytes)\n");
}

TEST_F(Compressor, UnpackWritesTheDecodedBytes) {
  make_image();
  vark_test::run_result r = pack({"unpack", "image.smc", "100", "out.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "unpacked 36 bytes from the 17-byte block at 0x100 into out.bin\n");
  EXPECT_EQ(read_file(dir / "out.bin"), "ABCABCABC" + std::string(25, 'D') + "EF");
  // The same command again now finds its own output in the way. Only -f may replace it.
  r = pack({"unpack", "image.smc", "100", "out.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varkestrolium_c: out.bin already exists; -f replaces it\n");
  // A one-byte marker takes the place of the good output, so the forced run below can show that a
  // block is decoded in full before the output file is touched: -f allows replacing, but a bad
  // block must not empty the file.
  write_file(dir / "out.bin", {1});
  r = pack({"unpack", "image.smc", "2fe", "out.bin", "-f"});
  EXPECT_EQ(r.err, "varkestrolium_c: no valid block at 0x2FE: its stream runs past the end of "
                   "the file; nothing written\n");
  EXPECT_EQ(read_file(dir / "out.bin"), "\1");
}

TEST_F(Compressor, InsertsASmallerBlockByReplacingTheImage) {
  const bytes image = make_image();
  // Both names refer to one file. Writing into the image in place would change before.smc too,
  // while renaming a new file over image.smc leaves it alone.
  fs::create_hard_link(dir / "image.smc", dir / "before.smc");
  write_file(dir / "text.bin", {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C'});
  // Counted after the inputs and the hard link exist, so that only what the insertion and unpack()
  // add can change the number.
  const std::size_t files = files_in_dir();
  const vark_test::run_result r = pack({"insert", "text.bin", "image.smc", "100"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unpack("image.smc", "100"), "ABCABCABC");

  // Only the block's bytes changed, and in a new file renamed into place:
  // the old one, still reachable through its hard link, is as it was.
  const std::string after = read_file(dir / "image.smc");
  ASSERT_EQ(after.size(), image.size());
  // The old block covers 0x100 to 0x110. Everything before it and everything from 0x111 on must be
  // the same; the bytes between may change.
  EXPECT_EQ(after.substr(0, 0x100), as_text(image).substr(0, 0x100));
  EXPECT_EQ(after.substr(0x111), as_text(image).substr(0x111));
  EXPECT_EQ(read_file(dir / "before.smc"), as_text(image));
  EXPECT_EQ(files_in_dir(), files + 1);  // unpacked.bin; no temporary file left
}

TEST_F(Compressor, InsertionChecksAgainstAnEarlierDump) {
  make_image();
  // An empty file already stands at the dump's name, so the unpack needs -f and has to replace its
  // content.
  write_file(dir / "dump.bin", vark_test::text_bytes(0, 1));
  ASSERT_EQ(pack({"unpack", "image.smc", "100", "dump.bin", "-f"}).status, 0);
  write_file(dir / "edit.bin", {'x', 'y', 'x', 'y', 'x', 'y'});
  vark_test::run_result r = pack({"insert", "--expect", "dump.bin", "edit.bin", "image.smc", "100"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unpack("image.smc", "100"), "xyxyxy");
  // Now the block there is no longer what the dump holds.
  r = pack({"insert", "edit.bin", "image.smc", "100", "--expect=dump.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varkestrolium_c: the block at 0x100 decodes to 6 bytes that differ from the "
                   "36 bytes of dump.bin from byte 0 on; image untouched\n");
}

// Every case runs against the same image, which is compared after each one. The cases do not
// depend on each other as long as all of them are refused.
TEST_F(Compressor, RefusesWhatWouldDamageAFile) {
  const bytes image = make_image();
  write_file(dir / "long.bin", vark_test::text_bytes(500, 3));
  write_file(dir / "short.bin", {'s', 'h', 'o', 'r', 't'});
  write_file(dir / "empty.bin", {});
  write_file(dir / "wrong.bin", {'w', 'r', 'o', 'n', 'g'});
  fs::create_directory(dir / "folder");
  struct refusal {
    std::vector<std::string> args;
    std::string message;
  };
  // Starts with the quote that closes the address, so each case adds its own address in front. The
  // mistyped 0x1OOOOO has letters O where zeros belong.
  const std::string not_hex =
      "' is not a hexadecimal file offset (0x2DBA3) or a SNES address ($C2:DBA3)";
  // long.bin packs to 328 bytes, which gives the numbers below: 328 less the old 17 is 311 too
  // many, and 0x300 less 0x250 leaves 176. Several cases pass -f on purpose: it does not lift a
  // failed --expect, a malformed address, an address past the end or a block that would run past
  // the end. 1000 gets no decimal hint, since 1000 is past 768 as well.
  const std::vector<refusal> cases = {
      // The address left out of an insertion, or an image given to pack.
      {{"insert", "short.bin", "image.smc"},
       "insert takes INPUT IMAGE ADDRESS, 2 arguments given\n"
       "usage: varkestrolium_c insert [options] INPUT IMAGE ADDRESS\n"
       "(varkestrolium_c insert --help explains it)"},
      {{"pack", "short.bin", "image.smc"}, "image.smc already exists; -f replaces it"},
      // Addresses mistyped.
      {{"insert", "short.bin", "image.smc", "0x1OOOOO"}, "address '0x1OOOOO" + not_hex},
      {{"insert", "short.bin", "image.smc", ""},
       "address '' is empty; if it was written with a $ ($C2DBA3), the shell expanded it to "
       "nothing: write it in single quotes ('$C2DBA3') or without the $ (C2DBA3)"},
      {{"insert", "-f", "short.bin", "image.smc", " 100"}, "address ' 100" + not_hex},
      {{"insert", "short.bin", "image.smc", "100000000"},
       "address '100000000' does not fit in 32 bits"},
      // Bytes there that no compressor wrote.
      {{"insert", "short.bin", "image.smc", "180"},
       "the bytes at 0x180 are not a block that a compressor writes (its token 0 copies from "
       "before the first byte): is the address right? Image untouched (varkestrolium_c insert "
       "--expect COPY short.bin image.smc 0x180 writes when they decode to COPY, a copy unpacked "
       "earlier; -f writes anyway)"},
      {{"insert", "short.bin", "image.smc", "1a0"},
       "the bytes at 0x1A0 are not a block that a compressor writes (it decodes to nothing): is "
       "the address right? Image untouched (varkestrolium_c insert --expect COPY short.bin "
       "image.smc 0x1A0 writes when they decode to COPY, a copy unpacked earlier; -f writes "
       "anyway)"},
      {{"insert", "long.bin", "image.smc", "80"},
       "no valid block at 0x80 (its stream runs past the end of the file); the new block "
       "takes 328 bytes; image untouched (-f writes anyway)"},
      {{"insert", "-f", "--expect", "wrong.bin", "short.bin", "image.smc", "100"},
       "the block at 0x100 decodes to 36 bytes that differ from the 5 bytes of wrong.bin from "
       "byte 0 on; image untouched"},
      // Inputs that would lose the block.
      {{"insert", "empty.bin", "image.smc", "100"},
       "empty.bin is empty: its block would decode to nothing; image untouched (-f inserts it "
       "anyway)"},
      {{"insert", "long.bin", "image.smc", "100"},
       "the new block takes 328 bytes, the old one at 0x100 17 (311 too many); "
       "image untouched (varkestrolium_c free image.smc 328 lists room to move it to with --to; "
       "-f takes the bytes after it, where nothing that scan lists lies)"},
      {{"insert", "-f", "long.bin", "image.smc", "250"},
       "the new block takes 328 bytes but only 176 lie between 0x250 and the end of the "
       "image; image untouched"},
      {{"insert", "--force", "long.bin", "image.smc", "1000"},
       "address '1000' lies past the end of the image (768 bytes)"},
      // Files that are not what they should be.
      {{"insert", "missing.bin", "image.smc", "100"},
       "cannot read missing.bin: No such file or directory"},
      {{"insert", "folder", "image.smc", "100"}, "cannot read folder: it is a folder"},
      {{"insert", "short.bin", "folder", "100"}, "cannot read folder: it is a folder"},
      {{"insert", "short.bin", "missing.smc", "100"},
       "cannot read missing.smc: No such file or directory"},
      {{"pack", "short.bin", "no/such/folder/out.bin"},
       "cannot write no/such/folder/out.bin: the folder no/such/folder does not exist"},
      {{"pack", "image.smc", "./image.smc"}, "the output file is the input file; nothing written"},
      {{"insert", "image.smc", "image.smc", "100"}, "the input file is the image; image untouched"},
  };
  for (const refusal& c : cases) {
    const vark_test::run_result r = pack(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, "varkestrolium_c: " + c.message + "\n");
    EXPECT_EQ(read_file(dir / "image.smc"), as_text(image));
  }
  // An insertion into an image that does not exist must not create one.
  EXPECT_FALSE(fs::exists(dir / "missing.smc"));

  // Renaming a file over another needs write permission on the folder, not on the file replaced,
  // so the system alone would not protect a read-only image. The command has to refuse by itself,
  // even with -f.
  fs::permissions(dir / "image.smc", fs::perms::owner_read | fs::perms::group_read);
  const vark_test::run_result r = pack({"insert", "-f", "long.bin", "image.smc", "100"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varkestrolium_c: image.smc is read-only\n");
  EXPECT_EQ(read_file(dir / "image.smc"), as_text(image));
}

TEST_F(Compressor, ForceWritesWhatTheGuardsRefuse) {
  make_image();
  const bytes text = vark_test::text_bytes(500, 3);
  write_file(dir / "long.bin", text);
  vark_test::run_result r = pack({"insert", "-f", "long.bin", "image.smc", "100"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 328 of 500 is 65.6%. 0x100 plus 328 bytes ends at 0x247, and the 311 bytes past the old end
  // are 0x111 to 0x247. The block at 0x180 lies in that range but does not count as something
  // there, because scan does not list it.
  EXPECT_EQ(r.out, "input 500 bytes, block 328 bytes, ratio 65.6%, written at 0x100 over the "
                   "17-byte block\n"
                   "  wrote 328 bytes: 0x100-0x247\n"
                   "  took 311 bytes past the old block's end, where nothing lay: 0x111-0x247\n"
                   "  checksum: no internal header found; none updated\n");
  EXPECT_EQ(unpack("image.smc", "100"), as_text(text));

  write_file(dir / "empty.bin", {});
  // The block replaced here is the 328-byte one just written. Without --force an empty input is
  // refused, since the block would be lost.
  r = pack({"insert", "empty.bin", "image.smc", "100", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unpack("image.smc", "100"), "");
  write_file(dir / "other.bin", {'o', 't', 'h', 'e', 'r'});
  // With -f, pack replaces any existing output, here a file that served as an input before.
  EXPECT_EQ(pack({"pack", "other.bin", "long.bin", "-f"}).status, 0);
  EXPECT_EQ(unpack("long.bin", "0"), "other");
}

TEST_F(Compressor, RefusesInputsTheFormatCannotHold) {
  // Exactly one byte over the limit; the largest input that fits is packed in the first test.
  write_file(dir / "big.bin", bytes(65536, 0));
  vark_test::run_result r = pack({"pack", "big.bin", "block.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varkestrolium_c: the input is 65536 bytes; a block decodes to 65535 at "
                   "most (1 too many)\n");
  // 60000 bytes are within the limit on decoded size, but random data hardly packs: a byte for
  // each literal and a flag bit for each token come to about 67500 bytes, more than the 65536 of
  // the window. The block's own size has to be checked too.
  write_file(dir / "noise.bin", vark_test::random_bytes(60000, 9));
  r = pack({"pack", "noise.bin", "block.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the window holds 65536 ("), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "block.bin"));
}

// Devices and huge files cost no more memory than what a command needs.
TEST_F(Compressor, EndlessAndHugeFilesStaySmall) {
  if (on_windows_build() || !fs::exists("/dev/zero")) GTEST_SKIP() << "needs /dev/zero";
  write_file(dir / "huge.smc", {});
  fs::resize_file(dir / "huge.smc", std::uintmax_t{5} << 30);  // sparse: 5 GiB of zeros
  write_file(dir / "short.bin", {'s', 'h', 'o', 'r', 't'});
#ifdef VARK_SANITIZED
  const std::string limit = "";  // the sanitizers reserve far more address space
#else
  // The shell counts this limit in KiB, so the tool gets about 195 MiB of address space. Reading
  // an endless device or the 5 GiB file whole would fail under it.
  const std::string limit = "ulimit -v 200000; ";
#endif
  struct bounded_case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // info succeeds on both files because zeros read as a block of no token, and ffff0000 still lies
  // inside the 5 GiB. pack may stop once it has seen more than 65535 bytes. Insertion rewrites the
  // whole image, hence its own limit of 67108864 bytes, 64 MiB, and its demand for a regular file.
  const bounded_case cases[] = {
      {{"info", "/dev/zero", "0"}, 0, ""},
      {{"info", "huge.smc", "ffff0000"}, 0, ""},
      {{"pack", "/dev/zero", "out.bin"}, 1,
       "varkestrolium_c: /dev/zero holds more than 65535 bytes; a block decodes to 65535 at most\n"},
      {{"pack", "/dev/urandom", "out.bin"}, 1,
       "varkestrolium_c: /dev/urandom holds more than 65535 bytes; a block decodes to 65535 at "
       "most\n"},
      {{"insert", "short.bin", "huge.smc", "0"}, 1,
       "varkestrolium_c: huge.smc is 5368709120 bytes; files up to 67108864 bytes are "
       "rewritten\n"},
      {{"insert", "short.bin", "/dev/zero", "0"}, 1,
       "varkestrolium_c: /dev/zero is not a regular file\n"},
  };
  for (const bounded_case& c : cases) {
    const vark_test::run_result r =
        run_shell(limit + tool_command("VARKESTROLIUM_C", c.args));
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

// Two insertions into one image at once: both land, one after the other.
TEST_F(Compressor, ConcurrentInsertionsBothLand) {
  if (on_windows_build()) GTEST_SKIP() << "runs processes in the background with a POSIX shell";
  // If both runs read the image before either replaced it, the second rename would undo the first
  // insertion. A 4 MiB image makes that overlap more likely.
  bytes image = vark_test::random_bytes(4 << 20, 5);  // large enough to take a while
  const bytes first = vark_test::text_bytes(3000, 1), second = vark_test::text_bytes(3000, 2);
  write_file(dir / "a.bin", {'a', 'a', 'a', 'b'});
  write_file(dir / "b.bin", {'b', 'b', 'b', 'a'});
  write_file(dir / "first.bin", first);
  write_file(dir / "second.bin", second);
  // Insertion without -f needs a valid block with enough room at its address. The packed 3000-byte
  // texts provide one at each of the two places.
  ASSERT_EQ(pack({"pack", "first.bin", "first.blk"}).status, 0);
  ASSERT_EQ(pack({"pack", "second.bin", "second.blk"}).status, 0);
  const std::string first_block = read_file(dir / "first.blk");
  const std::string second_block = read_file(dir / "second.blk");
  std::copy(first_block.begin(), first_block.end(), image.begin() + 0x1000);
  std::copy(second_block.begin(), second_block.end(), image.begin() + 0x200000);
  // The first command runs in the background while the second starts, and wait keeps the shell
  // from returning before the first is done.
  const std::string both = tool_command("VARKESTROLIUM_C", {"insert", "a.bin", "image.smc", "1000"}) +
                           " & " +
                           tool_command("VARKESTROLIUM_C", {"insert", "b.bin", "image.smc", "200000"}) +
                           "; wait";
  // Whether the runs overlap is up to the scheduler, so the race is tried eight times, each time
  // from the original image.
  for (int round = 0; round < 8; ++round) {
    write_file(dir / "image.smc", image);
    run_shell(both);
    ASSERT_EQ(fs::file_size(dir / "image.smc"), image.size()) << "round " << round;
    EXPECT_EQ(unpack("image.smc", "1000"), "aaab") << "round " << round;
    EXPECT_EQ(unpack("image.smc", "200000"), "bbba") << "round " << round;
  }
}

// An insertion interrupted at any moment leaves the old image or the new
// one, and no temporary file; one killed (SIGKILL, which nothing can catch)
// may leave its temporary file, which the next insertion removes.
TEST_F(Compressor, InterruptedInsertionsLeaveNoTrace) {
  if (on_windows_build()) GTEST_SKIP() << "sends POSIX signals";
  if (std::getenv("VARKESTROLIUM_C")) GTEST_SKIP() << "signals the program built here";
  bytes image = vark_test::random_bytes(4 << 20, 6);
  std::copy(vark_test::worked_example.begin(), vark_test::worked_example.end(),
            image.begin() + 0x100);
  write_file(dir / "image.smc", image);
  write_file(dir / "short.bin", {'s', 'h', 'o', 'r', 't'});
  bytes inserted = image;
  // The expected block for "short": count 5, low byte first, then 0x1f, whose five low bits mark
  // five literals, then the letters. It takes 8 of the old 17 bytes. The other nine stay as they
  // were in `inserted`, so the comparison with new_image also requires that an insertion leaves
  // them alone.
  const bytes block = {0x05, 0x00, 0x1f, 's', 'h', 'o', 'r', 't'};
  std::copy(block.begin(), block.end(), inserted.begin() + 0x100);
  const std::string old_image = as_text(image), new_image = as_text(inserted);

  const std::string program = VARKESTROLIUM_C_BUILT;
  // Full paths, because the program is spawned directly rather than through run_tool and keeps the
  // test's own working folder.
  const std::string image_path = (dir / "image.smc").string();
  const std::string input_path = (dir / "short.bin").string();
  // The signals fall at even steps over the time that a whole run takes.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(pack({"insert", "short.bin", "image.smc", "100"}).status, 0);
  const auto whole_run = std::chrono::steady_clock::now() - start;
  const int rounds = 12;
  const int signals[] = {SIGTERM, SIGINT, SIGKILL};
  int left_behind = 0;
  // round % 3 picks the signal and round / 3 the delay, so each signal meets all 12 delays, from 0
  // up to 11/12 of a whole run.
  for (int round = 0; round < 3 * rounds; ++round) {
    const int signal_number = signals[round % 3];
    // The round before may have completed its insertion, so the old image is put back first.
    write_file(dir / "image.smc", image);
    std::vector<std::string> args = {program, "insert", input_path, image_path, "100"};
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // Spawning without a shell makes `pid` the program itself, so the signal reaches it and not a
    // shell around it.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(whole_run * (round / 3) / rounds);
    // The program may have finished already. Its pid stays reserved until waitpid collects it, so
    // the signal can't hit another process.
    kill(pid, signal_number);
    int status = 0;
    // The files are examined only once the process is gone; before that a temporary file would be
    // normal.
    waitpid(pid, &status, 0);
    const std::string now = read_file(dir / "image.smc");
    EXPECT_TRUE(now == old_image || now == new_image) << "round " << round;
    if (signal_number != SIGKILL) {
      // The two are image.smc and short.bin. unpack() is not used in this test because its output
      // file would spoil the count.
      EXPECT_EQ(files_in_dir(), 2u) << "round " << round;
      continue;
    }
    const bool temp_left = files_in_dir() == 3u;
    left_behind += temp_left;
    // Works from either outcome: over the old block it writes the new one, and over the new one it
    // writes the same bytes again. The image must equal new_image in both cases.
    const vark_test::run_result next = pack({"insert", "short.bin", "image.smc", "100"});
    EXPECT_EQ(next.status, 0) << next.err;
    // The message must appear exactly when a file was left: silence after a leftover fails, and so
    // does a message without one.
    EXPECT_EQ(next.err.find("a temporary file that an interrupted run left beside image.smc") != std::string::npos,
              temp_left)
        << "round " << round << ": " << next.err;
    EXPECT_EQ(files_in_dir(), 2u) << "round " << round;
    EXPECT_EQ(read_file(dir / "image.smc"), new_image);
  }
  // How many kills fall while the temporary file exists depends on timing, so the number is
  // printed and not checked.
  std::printf("%d of %d killed insertions left a temporary file, each removed by the next run\n", left_behind,
              rounds);
}

// The new image keeps the old one's permissions, owner and group.
TEST_F(Compressor, ReplacedImageKeepsItsMetadata) {
  if (on_windows_build()) GTEST_SKIP() << "POSIX permissions and owners";
  make_image();
  write_file(dir / "text.bin", {'x', 'y', 'z'});
  fs::permissions(dir / "image.smc", fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read);
  const bool root = geteuid() == 0;
  // Only root can give a file to another owner, so without root just the permissions are checked.
  if (root) {
    ASSERT_EQ(chown((dir / "image.smc").c_str(), 1234, 5678), 0);
  }
  ASSERT_EQ(pack({"insert", "text.bin", "image.smc", "100"}).status, 0);
  struct stat st;
  // The path now names the file that the insertion put in place, so this reads the new file's
  // metadata. The mask below drops the file type and keeps the permission bits with the setuid,
  // setgid and sticky bits.
  ASSERT_EQ(stat((dir / "image.smc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
}

// Reports that can't be written fail the run after the work was done; a
// reader that left early does not.
TEST_F(Compressor, ReportsToAFailingStandardOutput) {
  if (on_windows_build() || !fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  write_file(dir / "text.bin", {'x', 'y', 'z'});
  vark_test::run_result r =
      run_shell(tool_command("VARKESTROLIUM_C", {"pack", "text.bin", "a.blk"}) + " >/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varkestrolium_c: a.blk was written, but the report could not be written to "
                   "standard output: No space left on device\n");
  EXPECT_EQ(unpack("a.blk", "0"), "xyz");
  // `true` exits without reading, so the report may meet a closed pipe. Decoding b.blk shows that
  // the block was written all the same.
  r = run_shell(tool_command("VARKESTROLIUM_C", {"pack", "text.bin", "b.blk"}) + " | true");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(unpack("b.blk", "0"), "xyz");
}

TEST_F(Compressor, FileNamesBeyondAscii) {
  // The names are spelled as UTF-8 bytes, so they do not depend on the encoding the compiler
  // assumes for the source. u8path turns them into the platform's form for the test's own files,
  // while the tool gets the raw bytes as arguments.
  const std::string image = "\xe7\x94\xbb\xe5\x83\x8f \xc3\xa9.smc";  // 画像 é.smc
  const std::string text = "\xe6\x96\x87.bin";                            // 文.bin
  bytes content(0x300, 0xee);
  std::copy(vark_test::worked_example.begin(), vark_test::worked_example.end(),
            content.begin() + 0x100);
  write_file(dir / fs::u8path(image), content);
  write_file(dir / fs::u8path(text), {'x', 'y', 'x', 'y', 'x', 'y'});
  const vark_test::run_result r = pack({"insert", text, image, "100"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unpack(image, "100"), "xyxyxy");
  // The image already decodes to the content of this file, so it can serve both as the expected
  // copy and as the new input.
  EXPECT_EQ(pack({"insert", "--expect=" + text, text, image, "100"}).status, 0);
  EXPECT_EQ(pack({"insert", text + "x", image, "100"}).err,
            "varkestrolium_c: cannot read " + text + "x: No such file or directory\n");
}

TEST_F(Compressor, CommandLine) {
  make_image();
  vark_test::run_result r = pack({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: varkestrolium_c COMMAND", 0), 0u);
  for (const char* command : {"pack", "insert", "info", "unpack", "addr"}) {
    r = pack({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out.rfind(std::string("usage: varkestrolium_c ") + command + " [options]", 0), 0u);
    // Each command must also have its line in the general help.
    EXPECT_NE(pack({"--help"}).out.find(std::string("  ") + command + " "), std::string::npos);
  }
  EXPECT_EQ(pack({"--version"}).out.rfind("varkestrolium_c ", 0), 0u);

  // The list names every command, as --help does.
  const std::string commands = "the commands are pack, insert, info, unpack, ";
  const std::string help_hint = "(varkestrolium_c --help lists them)\n";
  for (const auto& [args, start] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "varkestrolium_c: no command given; "},
           {{"in.bin", "out.bin"}, "varkestrolium_c: unknown command 'in.bin'; "}}) {
    r = pack(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(start + commands, 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - help_hint.size()), help_hint) << r.err;
  }
  // A command must come first; an option in its place is refused.
  EXPECT_EQ(pack({"-i", "image.smc", "100"}).status, 1);
  r = pack({"info", "image.smc", "100", "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("varkestrolium_c: info takes IMAGE ADDRESS, 3 arguments given\n", 0), 0u);
  // -- ends the options: a file may be called -f.
  write_file(dir / "-f", {'d', 'a', 's', 'h'});
  r = pack({"pack", "--", "-f", "dash.blk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unpack("dash.blk", "0"), "dash");
  // Files a and b do not exist here, and the message is about the option: the command line is
  // checked before any file is opened.
  EXPECT_EQ(pack({"pack", "--json", "--json", "a", "b"}).err.rfind(
                "varkestrolium_c: option --json is given twice for pack\n", 0),
            0u);
  // An argument with a leading minus counts as an option, so a negative address is reported as an
  // unknown one.
  EXPECT_EQ(pack({"insert", "-f", "short.bin", "image.smc", "-100"}).err.rfind(
                "varkestrolium_c: unknown option -100 for insert\n"
                "usage: varkestrolium_c insert [options] INPUT IMAGE ADDRESS\noptions:\n",
                0),
            0u);
  // --expect takes the next argument as its value, and at the end of the line there is none.
  EXPECT_EQ(pack({"insert", "a", "b", "c", "--expect"}).err.rfind(
                "varkestrolium_c: option --expect needs a FILE for insert\n", 0),
            0u);
}

}  // namespace
