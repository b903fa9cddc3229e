// Runs a built program in a scratch folder and captures what it did, for
// the end-to-end tests.  The programs are the ones this build made, unless
// the environment variables VARKESTROLIUM_D and VARKESTROLIUM_C name other
// commands (a path, or a launcher and a path).
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vark_test {

namespace fs = std::filesystem;

struct run_result {
  int status;
  std::string out;
  std::string err;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, const std::vector<std::uint8_t>& content) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
}

inline std::string shell_quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A test with a scratch folder of its own, removed afterwards.
class tool_test : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vark-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // The shell command that runs the program `tool` ("VARKESTROLIUM_D" or
  // "VARKESTROLIUM_C") with `args`, in `dir`, without redirections.
  std::string tool_command(const std::string& tool, const std::vector<std::string>& args) {
    const char* chosen = std::getenv(tool.c_str());
    std::string command = "cd " + shell_quoted(dir.string()) + " && ";
    if (chosen)
      command += chosen;
    else
      command += shell_quoted(tool == "VARKESTROLIUM_C" ? VARKESTROLIUM_C_BUILT : VARKESTROLIUM_D_BUILT);
    for (const std::string& arg : args) command += " " + shell_quoted(arg);
    return command;
  }

  // Runs the shell command `command` with standard output and error
  // captured (unless it redirects them itself) and no input.
  run_result run_shell(const std::string& command) {
    const int raw =
        std::system(("{ " + command + "; } >" + shell_quoted((dir / "stdout.txt").string()) +
                     " 2>" + shell_quoted((dir / "stderr.txt").string()) + " </dev/null")
                        .c_str());
    run_result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000, read_file(dir / "stdout.txt"),
                      read_file(dir / "stderr.txt")};
    fs::remove(dir / "stdout.txt");
    fs::remove(dir / "stderr.txt");
    return result;
  }

  // Runs the program `tool` with `args`, in `dir`.
  run_result run_tool(const std::string& tool, const std::vector<std::string>& args) {
    return run_shell(tool_command(tool, args));
  }

  fs::path dir;
};

}  // namespace vark_test
