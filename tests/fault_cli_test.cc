// Every command that writes, against a full disk and kills.  Each runs
// under strace with one system call made to fail at its Nth call (a write,
// a flush, a rename or link, an open, a folder made: ENOSPC, or EIO for the
// flushes and closes), or with the process killed by SIGKILL as it makes its
// Nth call of the calls that write, for N = 1, 2, ... until the command runs
// through.  After each run every file is as it was or as a clean run leaves
// it, never torn; no temporary file stays after a failure; a failure is
// status 1 with a message naming the system's reason and, when a file was
// replaced all the same, saying so; after a kill, the next run removes the
// temporary file the killed one left, and says so.
//
// SmallDisk runs the same commands on a small file system filled to leave
// 0, 1, 2 ... pages free, where VARK_SMALL_DISK names one (under Wine).
//
// strace works on the programs as they are (linked statically, no hooks);
// without it, or where tracing is not allowed, the tests skip.  They run in
// the plain build only: a sanitizer's own start-up opens and writes files
// that the failures would hit.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vark_test::read_file;
using vark_test::shell_quoted;

// A command of the table: its arguments, and what its next run adds to
// replace what a killed run may have written already.
struct writing_command {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> again;
};

// The commands, run in a folder that the fixture below fills.
const writing_command commands[] = {
    {"pack", {"pack", "edited.bin", "new.blk"}, {"-f"}},
    {"pack_over", {"pack", "-f", "edited.bin", "old.blk"}, {}},
    {"insert_bps_ips", {"insert", "edited.bin", "my.smc", "0x400", "--bps", "my.bps", "--ips", "my.ips"}, {}},
    {"unpack", {"unpack", "my.smc", "0x400", "out.bin"}, {"-f"}},
    {"tiles", {"tiles", "-f", "--width", "8", "my.smc", "0x1000", "banner.png"}, {}},
    {"pack_tiles", {"pack-tiles", "banner.png", "tiles.bin"}, {"-f"}},
    {"text_insert",
     {"text", "insert", "script.txt", "my.smc", "$00:B000", "--table", "t.tbl", "--pointers", "0"},
     {}},
    {"text_dump",
     {"text", "dump", "my.smc", "$00:B000", "--table", "t.tbl", "--pointers", "0", "-o", "dump.txt"},
     {"-f"}},
    {"text_find_write_table", {"text", "find", "my.smc", "elcome", "--write-table", "starter.tbl"}, {"-f"}},
    {"extract", {"extract", "my.smc", "project", "--table", "t.tbl"}, {"-f"}},
    {"build",
     {"build", "proj", "-o", "built.smc", "--bps", "built.bps", "--ips", "built.ips", "--symbols", "built.sym"},
     {}},
    {"diff_bps_ips", {"diff", "my.smc", "new.smc", "--bps", "d.bps", "--ips", "d.ips"}, {}},
    {"patch_apply", {"patch", "apply", "fixture.bps", "my.smc", "-o", "patched.smc"}, {"-f"}},
    {"symbols", {"symbols", "my.smc", "-o", "my.sym"}, {"-f"}},
    {"scan_symbols", {"scan", "my.smc", "--symbols", "scan.sym"}, {"-f"}},
    {"map", {"map", "my.smc", "map.png"}, {"-f"}},
};

// A system call to fail, and how.
struct failing_call {
  const char* call;
  const char* error;
};

const failing_call failures[] = {
    {"write", "ENOSPC"},     {"fsync", "EIO"},        {"fdatasync", "EIO"},  {"rename", "ENOSPC"},
    {"renameat", "ENOSPC"},  {"renameat2", "ENOSPC"}, {"link", "ENOSPC"},    {"linkat", "ENOSPC"},
    {"openat", "ENOSPC"},    {"mkdir", "ENOSPC"},     {"ftruncate", "ENOSPC"}, {"fallocate", "ENOSPC"},
    {"close", "EIO"},
};

// The calls before which a kill falls: every step of a safe write.
const char* const kill_points[] = {"openat", "write", "fsync", "close", "rename", "link", "unlink", "mkdir"};

// The system's words for the errors above.
std::string words_of(const std::string& error) {
  return error == "EIO" ? "Input/output error" : "No space left on device";
}

// Every file under `folder` (by its path from there) and its content.
using snapshot = std::map<std::string, std::string>;

snapshot files_under(const fs::path& folder) {
  snapshot files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).generic_string()] = read_file(entry.path());
  return files;
}

// The files that differ between `a` and `b`, by name ("" when none do).
std::string differences(const snapshot& a, const snapshot& b) {
  std::set<std::string> names;
  for (const snapshot* s : {&a, &b})
    for (const auto& [name, content] : *s) names.insert(name);
  std::string list;
  for (const std::string& name : names) {
    const auto in_a = a.find(name), in_b = b.find(name);
    if (in_a == a.end() || in_b == b.end() || in_a->second != in_b->second) list += name + " ";
  }
  return list;
}

// Whether the file at `path` has a temporary file's name.
bool is_temporary(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return name[0] == '.' && name.find(".vark-") != std::string::npos;
}

void PrintTo(const writing_command& command, std::ostream* out) { *out << command.name; }

// A folder of the files the commands read, and what each command makes of
// it: the files before a run and after a clean one.
class writing_folder : public vark_test::tool_test {
 protected:
  // Makes the fixture and, for the command `args`, the states before and
  // after a clean run.
  void prepare(const std::vector<std::string>& args) {
    fixture = dir / "fixture";
    work = dir / "work";
    if (!fs::exists(fixture)) make_fixture();
    old_state = files_under(fixture);
    fresh_work();
    const vark_test::run_result clean = companion_in_work(args);
    ASSERT_EQ(clean.status, 0) << clean.err;
    new_state = files_under(work);
    ASSERT_NE(differences(new_state, old_state), "") << "the command changes nothing";
  }

  // The sample image and the files that each command reads.
  void make_fixture() {
    fs::create_directory(fixture);
    const fs::path examples = fs::path(VARK_SOURCE_DIR) / "examples";
    fs::copy_file(examples / "sample.smc", fixture / "my.smc");
    fs::copy_file(examples / "sample.tbl", fixture / "t.tbl");
    const std::vector<std::vector<std::string>> steps = {
        {"unpack", "my.smc", "0x400", "block.bin"},
        {"tiles", "my.smc", "0x1000", "banner.png"},
        {"text", "dump", "my.smc", "$00:B000", "--table", "t.tbl", "--pointers", "0", "-o", "script.txt"},
        {"extract", "my.smc", "proj", "--table", "t.tbl"},
    };
    for (const auto& args : steps) ASSERT_EQ(companion_in(fixture, args).status, 0) << args[0];
    // A shorter block for 0x400, and a script with one letter changed.
    const std::string block = read_file(fixture / "block.bin");
    const std::string edited = block.substr(0, 2000);
    vark_test::write_file(fixture / "edited.bin", std::vector<std::uint8_t>(edited.begin(), edited.end()));
    std::string script = read_file(fixture / "script.txt");
    script.replace(script.find("Welcome"), 7, "Welkome");
    vark_test::write_file(fixture / "script.txt", std::vector<std::uint8_t>(script.begin(), script.end()));
    fs::copy_file(fixture / "my.smc", fixture / "new.smc");
    ASSERT_EQ(companion_in(fixture, {"insert", "edited.bin", "new.smc", "0x400"}).status, 0);
    ASSERT_EQ(companion_in(fixture, {"pack", "block.bin", "old.blk"}).status, 0);
    ASSERT_EQ(companion_in(fixture, {"diff", "my.smc", "new.smc", "--bps", "fixture.bps"}).status, 0);
  }

  void fresh_work() {
    fs::remove_all(work);
    fs::copy(fixture, work, fs::copy_options::recursive);
  }

  // The program (the one built here unless VARKESTROLIUM_C names another)
  // with `args`, as a shell command.
  std::string companion_line(const std::vector<std::string>& args) {
    const char* chosen = std::getenv("VARKESTROLIUM_C");
    std::string line = chosen ? chosen : shell_quoted(VARKESTROLIUM_C_BUILT);
    for (const std::string& arg : args) line += " " + shell_quoted(arg);
    return line;
  }

  vark_test::run_result companion_in(const fs::path& folder, const std::vector<std::string>& args) {
    return run_shell("cd " + shell_quoted(folder.string()) + " && " + companion_line(args));
  }

  vark_test::run_result companion_in_work(const std::vector<std::string>& args) {
    return companion_in(work, args);
  }

  // Each file as it was before the run or as a clean run leaves it (or, with
  // `temporaries`, a temporary file, added to them); `changed` is set when
  // a file is no longer as it was.
  void expect_old_or_new(const snapshot& now, const std::string& where, bool& changed,
                         std::vector<std::string>* temporaries = nullptr) {
    changed = false;
    std::set<std::string> names;
    for (const snapshot* s : std::initializer_list<const snapshot*>{&old_state, &new_state, &now})
      for (const auto& [name, content] : *s) names.insert(name);
    for (const std::string& name : names) {
      const auto at = [&](const snapshot& s) { auto it = s.find(name); return it == s.end() ? std::string("(none)") : it->second; };
      const std::string is = at(now), was = at(old_state), will = at(new_state);
      if (temporaries && is_temporary(name) && was == "(none)" && will == "(none)") {
        temporaries->push_back(name);
        continue;
      }
      EXPECT_TRUE(is == was || is == will) << where << ": " << name << " is neither old nor new ("
                                           << is.size() << " bytes)";
      changed = changed || is != was;
    }
  }

  fs::path fixture, work;
  snapshot old_state, new_state;
};

class Faults : public writing_folder, public testing::WithParamInterface<writing_command> {
 protected:
  void SetUp() override {
    tool_test::SetUp();
#ifdef VARK_SANITIZED
    GTEST_SKIP() << "the sanitizers' own start-up makes the calls that fail here";
#endif
    if (std::getenv("VARKESTROLIUM_C")) GTEST_SKIP() << "traces the program built here";
    if (run_shell("strace -f -o /dev/null true").status != 0)
      GTEST_SKIP() << "strace is missing or may not trace here (apt-get install strace)";
    prepare(GetParam().args);
  }

  // Runs the command in a fresh work folder under strace with `tamper`
  // (strace's inject= value) for `call`; `log` gets the trace of `call`.
  vark_test::run_result run_tampered(const std::string& call, const std::string& tamper, std::string& log) {
    fresh_work();
    const fs::path log_path = dir / "strace.log";
    const vark_test::run_result r =
        run_shell("cd " + shell_quoted(work.string()) + " && strace -f -o " + shell_quoted(log_path.string()) +
                  " -e trace=" + call + " -e inject=" + call + ":" + tamper + " " + companion_line(GetParam().args));
    log = read_file(log_path);
    return r;
  }
};

TEST_P(Faults, AFullDiskAtEachStepLeavesOldOrNewAndSaysWhy) {
  for (const failing_call& f : failures) {
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 400) << f.call << " is called without end";
      std::string log;
      const vark_test::run_result r = run_tampered(f.call, std::string("error=") + f.error + ":when=" + std::to_string(n), log);
      const std::string where = std::string(f.call) + " #" + std::to_string(n) + " " + f.error;
      const snapshot now = files_under(work);
      if (log.find("(INJECTED)") == std::string::npos) {  // fewer calls than n: a clean run
        EXPECT_EQ(r.status, 0) << where << ": " << r.err;
        EXPECT_EQ(differences(now, new_state), "") << where;
        break;
      }
      bool changed = false;
      expect_old_or_new(now, where, changed);
      if (r.status == 0) {  // the failure was of something the work can do without
        if (now != new_state) {
          EXPECT_NE(r.err.find("warning: "), std::string::npos) << where << ": status 0, a file not written, and " << r.err;
        }
        continue;
      }
      EXPECT_EQ(r.status, 1) << where << ": " << r.err;
      EXPECT_EQ(r.err.rfind("varkestrolium_c: ", 0), 0u) << where << ": " << r.err;
      EXPECT_NE(r.err.find(words_of(f.error)), std::string::npos) << where << ": " << r.err;
      if (changed) {
        EXPECT_NE(r.err.find("written"), std::string::npos) << where << ": a file changed, but " << r.err;
      }
    }
  }
}

TEST_P(Faults, AKillAtEachStepLeavesOldOrNewAndTheNextRunCleansUp) {
  std::vector<std::string> again = GetParam().args;
  again.insert(again.end(), GetParam().again.begin(), GetParam().again.end());
  for (const char* call : kill_points) {
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 400) << call << " is called without end";
      std::string log;
      const vark_test::run_result r = run_tampered(call, "signal=KILL:when=" + std::to_string(n), log);
      const std::string where = std::string("killed before ") + call + " #" + std::to_string(n);
      if (log.find("killed by SIGKILL") == std::string::npos) {
        EXPECT_EQ(r.status, 0) << where << ": " << r.err;
        EXPECT_EQ(differences(files_under(work), new_state), "") << where;
        break;
      }
      bool changed = false;  // a kill says nothing: any file may have changed
      std::vector<std::string> temporaries;
      expect_old_or_new(files_under(work), where, changed, &temporaries);

      const vark_test::run_result next = companion_in_work(again);
      EXPECT_EQ(next.status, 0) << where << ", the next run: " << next.err;
      for (const std::string& temp : temporaries)
        EXPECT_NE(next.err.find("removed " + temp + ", a temporary file that an interrupted run left"),
                  std::string::npos)
            << where << ": " << next.err;
      for (const auto& [name, content] : files_under(work))
        EXPECT_FALSE(is_temporary(name)) << where << ": " << name << " stays after the next run";
    }
  }
}

std::string command_name(const testing::TestParamInfo<writing_command>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryWritingCommand, Faults, testing::ValuesIn(commands), command_name);

// The same commands on a real file system that fills up: VARK_SMALL_DISK
// names a small one (a tmpfs of 1 MiB) for this test alone, whose every file
// it removes.  There the work folder leaves 0, 1, 2 ... pages of 4 KiB free,
// until the command runs through.  This is how the Windows build, which
// strace cannot reach under Wine, meets a full disk (tests/run_under_wine
// mounts the disk).
class SmallDisk : public writing_folder {};

TEST_F(SmallDisk, EveryWritingCommandAtEachPageOfFreeSpace) {
  const char* disk_name = std::getenv("VARK_SMALL_DISK");
  if (!disk_name) GTEST_SKIP() << "VARK_SMALL_DISK names no small file system (tests/run_under_wine mounts one)";
  const fs::path disk = disk_name;
  for (const writing_command& c : commands) {
    SCOPED_TRACE(c.name);
    prepare(c.args);
    if (HasFatalFailure()) return;
    for (int pages = 0;; ++pages) {
      ASSERT_LT(pages, 256) << "still failing with 1 MiB free";
      for (const fs::directory_entry& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
      const fs::path folder = disk / "w";
      fs::copy(fixture, folder, fs::copy_options::recursive);
      struct statvfs space;
      ASSERT_EQ(statvfs(disk.c_str(), &space), 0);
      const std::uint64_t free_bytes = std::uint64_t{space.f_bavail} * space.f_frsize;
      const std::uint64_t keep = std::uint64_t(pages) * 4096;
      if (free_bytes > keep)
        vark_test::write_file(disk / "fill", std::vector<std::uint8_t>(free_bytes - keep, 0));
      const vark_test::run_result r = companion_in(folder, c.args);
      const std::string where = std::to_string(pages) + " pages free";
      bool changed = false;
      const snapshot now = files_under(folder);
      expect_old_or_new(now, where, changed);
      if (r.status == 0) {
        const std::string missing = differences(now, new_state);
        if (missing.empty()) break;
        // What the work can do without (build's cache) may be left out,
        // with a warning that says so.
        EXPECT_NE(r.err.find("warning: "), std::string::npos) << where << ": status 0, " << missing << "not written";
        std::istringstream names(missing);
        for (std::string name; names >> name;)
          EXPECT_NE(name.find(".cache/"), std::string::npos) << where << ": status 0 and " << name << " not written";
        continue;
      }
      EXPECT_EQ(r.status, 1) << where << ": " << r.err;
      EXPECT_EQ(r.err.rfind("varkestrolium_c: ", 0), 0u) << where << ": " << r.err;
      EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << where << ": " << r.err;
      if (changed) {
        EXPECT_NE(r.err.find("written"), std::string::npos) << where << ": a file changed, but " << r.err;
      }
    }
  }
}

}  // namespace
