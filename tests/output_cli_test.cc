// End-to-end tests of what the companion's commands give back: --dry-run
// makes every check and reports what it would write, but writes nothing;
// "-" as the output of unpack, tiles and pack-tiles is standard output;
// every offset of a JSON report comes with the text the command line takes;
// info says what scan makes of a block.
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vark_test::read_file;

// Every file of a folder and its content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // Only the folder's own entries are read, without descending, and they are keyed by bare file
  // name. Comparing two snapshots therefore shows a file created, removed or changed in content,
  // but not one merely rewritten with the same bytes.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = read_file(entry.path());
  return files;
}

// Each test starts from a fresh setup of my.smc, block.bin (the block at 0x400 unpacked),
// banner.png (the tiles at 0x1000) and edited.bin. The tests name these files by relative path on
// the command line and read them back through `dir`, so renaming one here breaks cases throughout
// the file.
class Output : public vark_test::tool_test {
 protected:
  void SetUp() override {
    // The base class has to run first, because the copy below already needs `dir`.
    tool_test::SetUp();
    fs::copy_file(fs::path(VARK_SOURCE_DIR) / "examples" / "sample.smc", dir / "my.smc");
    // The larger block unpacked, and an edit of it that no longer fits.
    ASSERT_EQ(companion({"unpack", "my.smc", "0x400", "block.bin"}).status, 0);
    // Later tests need this picture in place: it is the existing file that -f cases replace, the
    // input of pack-tiles, and the bytes that tiles must send to standard output.
    ASSERT_EQ(companion({"tiles", "my.smc", "0x1000", "banner.png"}).status, 0);
    std::string edited = read_file(dir / "block.bin");
    // The lines "1" to "100" add 9 * 2 + 90 * 3 + 4 = 292 bytes to the 4548 of block.bin. The
    // numbers compress poorly, so the packed block grows from 170 bytes to 485, too much for its
    // old place.
    for (int i = 1; i <= 100; ++i) edited += std::to_string(i) + "\n";
    vark_test::write_file(dir / "edited.bin", std::vector<std::uint8_t>(edited.begin(), edited.end()));
  }

  vark_test::run_result companion(const std::vector<std::string>& args) {
    return run_tool("VARKESTROLIUM_C", args);
  }
};

TEST_F(Output, DryRunChecksAndReportsButWritesNothing) {
  struct dry_run {
    std::vector<std::string> args;
    const char* says;  // in the report
  };
  // The addresses are LoROM ones in bank $00, where $8000 is offset 0: $00:8400 is 0x400, and
  // $00:F000 is 0x7000, the start of the sample's $FF run. $00:8103 is 0x103, the second 3-byte
  // entry of the pointer table at 0x100, which holds 00 84 00 and so points at the block being
  // moved.
  const dry_run cases[] = {
      {{"pack", "edited.bin", "new.blk"}, "would write new.blk (--dry-run: nothing written)"},
      {{"pack", "-f", "edited.bin", "block.bin"}, "would write block.bin"},
      {{"insert", "block.bin", "my.smc", "$00:8400", "--pad", "FF", "--bps", "my.bps"},
       "would be written at 0x400"},
      {{"insert", "--expect", "block.bin", "edited.bin", "my.smc", "$00:8400", "--to", "$00:F000",
        "--pad", "FF", "--repoint", "$00:8103", "--bps", "my.bps", "--ips", "my.ips"},
       "  would repoint 0x103 ($00:8103, LoROM): snes24 $00:8400 -> $00:F000\n"},
      {{"insert", "edited.bin", "my.smc", "$00:8400", "--to", "$00:F000"},
       "  checksum would be recomputed: "},
      {{"unpack", "my.smc", "0x400", "out.bin"}, "would unpack 4548 bytes from the 170-byte block"},
      {{"unpack", "my.smc", "0x400", "-"}, "into standard output (--dry-run: nothing written)"},
      {{"tiles", "my.smc", "0x1000", "new.png"}, "would be written to new.png"},
      {{"tiles", "-f", "my.smc", "0x1000", "banner.png"}, "would be written to banner.png"},
      {{"pack-tiles", "banner.png", "tiles.bin"}, "would be written to tiles.bin"},
  };
  for (const dry_run& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--dry-run");
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    // Taken anew for each case, so that a stray write is blamed on the command that made it. The
    // cases also depend on nothing having been written: an earlier real insertion would change
    // what the later ones report.
    const auto before = snapshot(dir);
    const vark_test::run_result r = companion(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Both streams are searched because the case with "-" as output reports on standard error,
    // while the others report on standard output.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(snapshot(dir), before);  // no file created, changed or left behind

    args.push_back("--json");
    const vark_test::run_result json = companion(args);
    ASSERT_EQ(json.status, 0) << json.err;
    // Only unpack has its output as the fourth argument, so the command name is tested before
    // args[3] is compared. With "-" standard output is reserved for the content, and the JSON
    // moves to standard error even though a dry run sends no content.
    const std::string& report = args[0] == "unpack" && args[3] == "-" ? json.err : json.out;
    EXPECT_EQ(nlohmann::json::parse(report)["dry_run"], true) << report;
    EXPECT_EQ(snapshot(dir), before);
  }
  // Without --dry-run the same insertion writes, and says so.
  const vark_test::run_result r = companion({"insert", "block.bin", "my.smc", "$00:8400"});
  EXPECT_EQ(r.out.find("would"), std::string::npos) << r.out;
  // The key has to be present and false. On a report without it, operator[] would yield null,
  // which does not equal false, so a real run that left the key out fails here too.
  EXPECT_EQ(nlohmann::json::parse(companion({"pack", "edited.bin", "x.blk", "--json"}).out)["dry_run"],
            false);
}

TEST_F(Output, DryRunRefusesWhatTheWriteWouldRefuse) {
  const auto before = snapshot(dir);
  // Each case fails for a different reason: an existing output without -f, a block of 485 bytes
  // where the old one took 170 and no --to is given, and a folder that is not there. A rehearsal
  // that skipped one of these checks would exit with 0.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"pack", "edited.bin", "block.bin"}, "block.bin already exists; -f replaces it"},
      {{"insert", "edited.bin", "my.smc", "$00:8400"}, "the new block takes 485 bytes"},
      {{"unpack", "my.smc", "0x400", "no/such/folder/out.bin"},
       "the folder no/such/folder does not exist"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--dry-run");
    const vark_test::run_result r = companion(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // One comparison after the loop is enough, since none of the refused commands may leave a trace
  // and no later case would undo one.
  EXPECT_EQ(snapshot(dir), before);
}

TEST_F(Output, DashIsStandardOutputAndTheReportGoesToStandardError) {
  vark_test::run_result r = companion({"unpack", "my.smc", "0x400", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // An exact comparison, so a single line of report mixed into standard output would fail it. The
  // same holds for the picture below, where --json must not pull the report back to standard
  // output.
  EXPECT_EQ(r.out, read_file(dir / "block.bin"));
  EXPECT_EQ(r.err,
            "unpacked 4548 bytes from the 170-byte block at 0x400 ($00:8400, LoROM) into standard "
            "output\n");
  r = companion({"tiles", "my.smc", "0x1000", "-", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, read_file(dir / "banner.png"));
  EXPECT_EQ(nlohmann::json::parse(r.err)["output"], "-");
  r = companion({"pack", "block.bin", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  vark_test::write_file(dir / "packed.blk", std::vector<std::uint8_t>(r.out.begin(), r.out.end()));
  // The packed bytes are a bare block, hence offset 0. What is compared is the decoded content and
  // not the block, because the compressor may choose other tokens than the hand-built block in the
  // sample holds.
  EXPECT_EQ(companion({"unpack", "packed.blk", "0", "-"}).out, read_file(dir / "block.bin"));
  // Checked before the next step, which makes a file of this very name on purpose.
  EXPECT_FALSE(fs::exists(dir / "-"));
  // A file named - is ./-.
  r = companion({"unpack", "my.smc", "0x400", "./-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "-"), read_file(dir / "block.bin"));
}

TEST_F(Output, DashIsRefusedOnATerminal) {
  // The check runs the program itself, so a system without it, or with a variant that does not
  // know --version, skips the test instead of failing it.
  if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  // script(1) gives the command a terminal for standard output.
  const vark_test::run_result r = run_shell(
      "script -qec " +
      vark_test::shell_quoted(tool_command("VARKESTROLIUM_C", {"unpack", "my.smc", "0x400", "-"})) +
      " /dev/null");
  EXPECT_EQ(r.status, 1);
  // The message is looked for in `out` although it is an error: inside script both streams of the
  // command are the terminal, and script copies what appears there to its own standard output.
  EXPECT_NE(r.out.find("standard output is a terminal; redirect it (> file) or give a file name"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_FALSE(fs::exists(dir / "-"));
}

// A device, a pipe or an open descriptor as OUTPUT takes the content as a
// stream, in place: the file that standard output is appended to keeps
// what it held, and nothing is renamed over it.
TEST_F(Output, StreamsAreWrittenInPlace) {
  if (std::getenv("VARK_TEST_WINDOWS")) GTEST_SKIP() << "POSIX devices and descriptors";
  // These runs write ordinary files, whose bytes are the yardstick for the streams below. Packing,
  // drawing tiles and drawing the map must therefore give the same bytes on each run.
  ASSERT_EQ(companion({"pack", "edited.bin", "edited.blk"}).status, 0);
  ASSERT_EQ(companion({"tiles", "my.smc", "0x1000", "banner.png", "-f"}).status, 0);
  ASSERT_EQ(companion({"map", "my.smc", "map.png"}).status, 0);
  const std::string map = read_file(dir / "map.png");
  const std::string log = "1\n2\n3\n4\n5\n";
  const std::string block = read_file(dir / "edited.blk"), decoded = read_file(dir / "block.bin"),
                    picture = read_file(dir / "banner.png");
  struct stream_case {
    std::vector<std::string> args;
    std::string shell;     // around the command
    std::string expected;  // in got.txt
  };
  // After >> the file must hold the log followed by the content, after > the content alone, and
  // with /dev/null just the log. Most cases pass no -f although got.txt exists, so a stream must
  // not be refused as an existing file. In the fifo case the reader starts first, in the
  // background, because opening a fifo for writing blocks until someone reads; the wait lets cat
  // finish before got.txt is compared.
  const stream_case cases[] = {
      {{"pack", "-f", "edited.bin", "/dev/stdout"}, "%s >> got.txt", log + block},
      {{"pack", "edited.bin", "/dev/stdout"}, "%s >> got.txt", log + block},
      {{"unpack", "my.smc", "0x400", "/dev/stdout"}, "%s >> got.txt", log + decoded},
      {{"unpack", "my.smc", "0x400", "/dev/fd/1"}, "%s > got.txt", decoded},
      {{"tiles", "my.smc", "0x1000", "/dev/stderr"}, "%s 2>> got.txt", log + picture},
      {{"map", "my.smc", "/dev/stdout"}, "%s > got.txt", map},
      {{"pack", "edited.bin", "/dev/stdout"}, "%s | cat > got.txt", block},
      {{"pack", "edited.bin", "fifo"}, "mkfifo fifo && { cat fifo > got.txt & %s; wait; }", block},
      {{"pack", "edited.bin", "/dev/null"}, "%s", log},
  };
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.args.back() + " in " + c.shell);
    // Puts the log back before each case, since the one before has appended to the file or
    // truncated it.
    vark_test::write_file(dir / "got.txt", std::vector<std::uint8_t>(log.begin(), log.end()));
    fs::remove(dir / "fifo");
    std::string command = "cd " + vark_test::shell_quoted(dir.string()) + " && " + c.shell;
    // The tool's command line goes in as plain text and not through a printf-style call, so a
    // percent sign in it would have no effect.
    command.replace(command.find("%s"), 2, tool_command("VARKESTROLIUM_C", c.args));
    const vark_test::run_result r = run_shell(command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "got.txt"), c.expected);
  }
  // The report of a write to standard output goes to standard error.
  const vark_test::run_result r = companion({"unpack", "my.smc", "0x400", "/dev/stdout"});
  EXPECT_EQ(r.out, decoded);
  EXPECT_NE(r.err.find("into standard output"), std::string::npos) << r.err;
  // An image is rewritten only as a file.
  fs::copy_file(dir / "my.smc", dir / "got.txt", fs::copy_options::overwrite_existing);
  const vark_test::run_result refused =
      run_shell(tool_command("VARKESTROLIUM_C", {"insert", "block.bin", "/dev/stdout", "0x400"}) + " >> got.txt");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "varkestrolium_c: /dev/stdout is not a regular file\n");
  EXPECT_EQ(read_file(dir / "got.txt"), read_file(dir / "my.smc"));
}

// A symbolic link as OUTPUT is followed, also when its target is still to
// be made; the link stays a link.
TEST_F(Output, LinksAreFollowedToTheirTargetsMadeOrNot) {
  if (std::getenv("VARK_TEST_WINDOWS")) GTEST_SKIP() << "POSIX symbolic links";
  ASSERT_EQ(companion({"pack", "edited.bin", "edited.blk"}).status, 0);
  const std::string block = read_file(dir / "edited.blk");
  fs::create_directory(dir / "sub");
  // A relative target counts from the folder of the link, not from the working folder:
  // sub/relative.blk leads to up.blk beside my.smc. chain.blk reaches made.blk in two steps, and
  // loop_a and loop_b point at each other.
  fs::create_symlink("made.blk", dir / "link.blk");
  fs::create_symlink("link.blk", dir / "chain.blk");
  fs::create_symlink("../up.blk", dir / "sub" / "relative.blk");
  fs::create_symlink("gone/x.blk", dir / "into_nothing.blk");
  fs::create_symlink("loop_b", dir / "loop_a");
  fs::create_symlink("loop_a", dir / "loop_b");
  struct link_case {
    std::vector<std::string> args;
    int status;
    std::string err;
    const char* made;  // the file that holds the block afterwards
  };
  // The order matters. The first case makes made.blk through a link whose target is missing, the
  // second is refused because that file now exists, and the third replaces it through two links.
  // The refusals name the resolved target, made.blk or gone/x.blk, and not the link that was
  // typed.
  const link_case cases[] = {
      {{"pack", "edited.bin", "link.blk"}, 0, "", "made.blk"},
      {{"pack", "edited.bin", "link.blk"}, 1, "varkestrolium_c: made.blk already exists; -f replaces it\n", "made.blk"},
      {{"pack", "-f", "edited.bin", "chain.blk"}, 0, "", "made.blk"},
      {{"pack", "edited.bin", "sub/relative.blk"}, 0, "", "up.blk"},
      {{"pack", "edited.bin", "into_nothing.blk"}, 1,
       "varkestrolium_c: cannot write gone/x.blk: the folder gone does not exist\n", nullptr},
      {{"pack", "edited.bin", "loop_a"}, 1,
       "varkestrolium_c: cannot follow the link loop_a: Too many levels of symbolic links\n", nullptr},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const vark_test::run_result r = companion(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err, c.err);
    }
    // This also runs after the refused second case, where it shows that the file made by the first
    // is still whole.
    if (c.made) {
      EXPECT_EQ(read_file(dir / c.made), block);
    }
  }
  // is_symlink looks at the link itself and not at its target, so into_nothing.blk passes although
  // it leads nowhere. A write that renamed a finished file over the link would leave a regular
  // file here and fail.
  for (const char* link : {"link.blk", "chain.blk", "sub/relative.blk", "into_nothing.blk"})
    EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
}

// A temporary file that a killed run left beside a file goes when the next
// run takes the file's lock, and the run says so; nothing else goes, and a
// rehearsal removes nothing.
TEST_F(Output, TemporaryFilesOfRunsThatAreGoneAreRemoved) {
  if (std::getenv("VARK_TEST_WINDOWS")) GTEST_SKIP() << "POSIX process ids";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running exit handlers or flushing the buffers it shares a copy of
  // with the test, which could otherwise print output twice.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child still holds its process id and would pass for a running
  // process.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);  // its id is now free
  const std::string gone = std::to_string(child), running = std::to_string(getpid());
  // The form is a dot, the name of the file, ".vark-", the process id, a dash and 8 lowercase
  // letters or digits. The names in `kept` each break one part of this, except the first, which is
  // well formed but carries the id of this test, a process certainly alive.
  const std::string stale = ".my.smc.vark-" + gone + "-k3x9q0za";
  const std::vector<std::string> kept = {
      ".my.smc.vark-" + running + "-k3x9q0za",  // a run still going
      ".my.smc.vark-k3x9q0za",                  // no process id
      ".my.smc.vark-" + gone + "-K3X9Q0ZA",     // not of the name's form
      ".my.smc.vark-" + gone + "-k3x9q0zab",
      ".other.smc.vark-" + gone + "-k3x9q0za",  // beside another file
      "my.smc.vark-" + gone + "-k3x9q0za",
  };
  for (const std::string& name : kept) vark_test::write_file(dir / name, {'t'});
  vark_test::write_file(dir / stale, {'t'});
  // The name has the right form and a dead process id, so what must save this entry is that it is
  // a link.
  fs::create_symlink("block.bin", dir / (".my.smc.vark-" + gone + "-l1nk0000"));  // not a regular file

  ASSERT_EQ(companion({"insert", "--dry-run", "block.bin", "my.smc", "0x400"}).status, 0);
  EXPECT_TRUE(fs::exists(dir / stale));
  const vark_test::run_result r = companion({"insert", "block.bin", "my.smc", "0x400"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared whole, so the run may report this one removal and nothing else.
  EXPECT_EQ(r.err, "varkestrolium_c: removed " + stale + ", a temporary file that an interrupted run left beside my.smc\n");
  EXPECT_FALSE(fs::exists(dir / stale));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_symlink(dir / (".my.smc.vark-" + gone + "-l1nk0000")));
}

// Checks every "K_text" of `report` against the number "K" beside it, and
// that every offset-valued key has its text; counts the offsets seen.
void check_offset_texts(const nlohmann::json& report, std::vector<std::string>& texts) {
  // The check covers just the keys listed here; a new offset key in a report has to be added or it
  // goes unchecked.
  static const char* const offset_keys[] = {"offset",      "written_offset", "freed_offset",
                                            "taken_offset", "last_byte",     "next_free_byte",
                                            "file_offset", "rom_offset"};
  if (report.is_array())
    for (const nlohmann::json& item : report) check_offset_texts(item, texts);
  if (!report.is_object()) return;
  for (const char* key : offset_keys) {
    if (!report.contains(key)) continue;
    const std::string text_key = std::string(key) + "_text";
    // ASSERT_TRUE needs a function returning void, which is why the texts are handed back through
    // a parameter. On failure it leaves this call alone, and the callers go on with the rest of
    // the report.
    ASSERT_TRUE(report.contains(text_key)) << key << " in " << report;
    // An offset that does not apply is null, and its text must then be null as well, not missing
    // or empty.
    if (report[key].is_null()) {
      EXPECT_TRUE(report[text_key].is_null()) << report;
      continue;
    }
    const std::string text = report[text_key];
    EXPECT_EQ(text.rfind("0x", 0), 0u) << text;
    EXPECT_EQ(std::stoull(text, nullptr, 16), report[key].get<std::uint64_t>()) << report;
    // Texts under the other keys are checked but not collected, so just the plain "offset" values
    // are fed back to addr.
    if (std::string(key) == "offset") texts.push_back(text);
  }
  for (const auto& item : report.items()) check_offset_texts(item.value(), texts);
}

TEST_F(Output, OffsetsInJsonReportsComeAsTextTheCommandLineTakes) {
  // The insertion comes last because it really writes: it moves the block to 0x7000 and changes
  // the pointer. Put earlier, it would leave the other commands without a block at $00:8400.
  const std::vector<std::vector<std::string>> commands = {
      {"scan", "my.smc", "--all"},
      {"info", "my.smc", "$00:8400"},
      {"unpack", "-f", "my.smc", "$00:8400", "block.bin"},
      {"addr", "my.smc", "$00:8400"},
      {"free", "my.smc", "0x1F4"},
      {"pointers", "my.smc", "$00:8400"},
      {"tiles", "-f", "my.smc", "0x1000", "banner.png"},
      {"insert", "--expect", "block.bin", "edited.bin", "my.smc", "$00:8400", "--to", "$00:F000",
       "--pad", "FF", "--repoint", "$00:8103"},
  };
  std::vector<std::string> offsets;
  for (std::vector<std::string> args : commands) {
    args.push_back("--json");
    const vark_test::run_result r = companion(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    check_offset_texts(nlohmann::json::parse(r.out), offsets);
  }
  // The block is found at the place the insertion moved it to, which also proves that the last
  // command was no rehearsal.
  const nlohmann::json moved = nlohmann::json::parse(
      companion({"info", "my.smc", "0x7000", "--json"}).out);
  EXPECT_EQ(moved["offset_text"], "0x7000");
  // Each offset's text, fed back, names the same place.
  ASSERT_GE(offsets.size(), 8u);
  for (const std::string& text : offsets) {
    const vark_test::run_result r = companion({"addr", "my.smc", text, "--json"});
    ASSERT_EQ(r.status, 0) << text << ": " << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["file_offset_text"], text);
  }
  // The number alone, fed back as the command line reads it, is refused
  // with the way out.
  const vark_test::run_result r = companion({"info", "my.smc", "28672"});  // free's run
  EXPECT_NE(r.err.find("did you mean 0x7000 (the decimal offset 28672)?"), std::string::npos)
      << r.err;
}

// Every size or count argument reads one way: decimal, or hexadecimal
// after 0x.
TEST_F(Output, EveryCountIsDecimalOrHexadecimalAfter0x) {
  const struct {
    std::vector<std::string> args;  // the count last
    const char* decimal;
    const char* hexadecimal;
  } counts[] = {
      {{"free", "my.smc"}, "500", "0x1F4"},
      {{"scan", "my.smc", "--all", "--min-size"}, "32", "0x20"},
      {{"tiles", "-f", "my.smc", "0x1000", "wide.png", "--width"}, "16", "0X10"},
  };
  for (const auto& c : counts) {
    std::vector<std::string> decimal = c.args, hexadecimal = c.args, neither = c.args;
    // The value goes directly after the stored arguments, so it lands behind its option or, for
    // free, in the place of the size.
    decimal.insert(decimal.end(), {c.decimal, "--json"});
    hexadecimal.insert(hexadecimal.end(), {c.hexadecimal, "--json"});
    // The $ that marks an address such as $00:8400 is not accepted for a count, so "$500" must be
    // refused and not read as 0x500.
    neither.insert(neither.end(), {std::string("$") + c.decimal});
    const vark_test::run_result a = companion(decimal), b = companion(hexadecimal);
    ASSERT_EQ(a.status, 0) << c.args[0] << ": " << a.err;
    // The reports must agree to the byte: 500 and 0x1F4 are the same size, and 16 and 0X10 the
    // same width, the capital X included. For tiles, -f lets the second run replace the picture of
    // the first.
    EXPECT_EQ(a.out, b.out) << b.err;
    const vark_test::run_result refused = companion(neither);
    EXPECT_EQ(refused.status, 1) << c.args[0];
    EXPECT_NE(refused.err.find("(decimal, or hexadecimal after 0x)"), std::string::npos)
        << refused.err;
  }
}

// info names the evidence rule by which scan leaves a block out, and agrees
// with what scan and scan --all list.
TEST_F(Output, InfoSaysWhatScanMakesOfTheBlock) {
  vark_test::run_result r = companion({"info", "my.smc", "0x400"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The block opens with 55 literals, 0 to 54, and then copies "ref" from 26 bytes back, position
  // 29. Literal 54 is a space, and so is the byte at 28, so the copy could have begun one byte
  // earlier with length 4 and saved the literal.
  EXPECT_NE(r.out.find("\n  scan leaves it out: it has a token a compressor would have saved: "
                       "token 54 (output byte 54) is a literal that the reference after it could "
                       "have copied; varkestrolium_c scan my.smc --all lists it\n"),
            std::string::npos)
      << r.out;
  r = companion({"info", "my.smc", "0x1000"});
  EXPECT_NE(r.out.find("\n  scan lists it\n"), std::string::npos) << r.out;

  auto offsets_listed = [&](std::vector<std::string> args) {
    std::vector<std::uint64_t> offsets;
    const nlohmann::json report = nlohmann::json::parse(companion(args).out);
    for (const auto& block : report["blocks"]) offsets.push_back(block["offset"]);
    return offsets;
  };
  const auto listed = offsets_listed({"scan", "my.smc", "--json"});
  const auto listed_all = offsets_listed({"scan", "my.smc", "--all", "--json"});
  // The loop asks for agreement with the two lists instead of fixing which blocks they hold. An
  // empty evidence_failed has to go together with being listed by the plain scan, in both
  // directions.
  for (const char* at : {"0x200", "0x400", "0x1000"}) {
    const nlohmann::json info =
        nlohmann::json::parse(companion({"info", "my.smc", at, "--json"}).out);
    const std::uint64_t offset = info["offset"];
    const bool in_scan = std::count(listed.begin(), listed.end(), offset) != 0;
    EXPECT_EQ(info["listed_by_scan"], in_scan) << at;
    EXPECT_EQ(info["listed_by_scan_all"],
              std::count(listed_all.begin(), listed_all.end(), offset) != 0)
        << at;
    EXPECT_EQ(info["evidence_failed"].empty(), in_scan) << at;
  }
  // Comparing the whole array makes sure that this block fails the one rule and no other.
  EXPECT_EQ(nlohmann::json::parse(companion({"info", "my.smc", "0x400", "--json"}).out)
                ["evidence_failed"],
            nlohmann::json::array({"no_wasted_tokens"}));
}

}  // namespace
