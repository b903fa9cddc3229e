// The documentation's examples, run: every ```console block of README.md
// and docs/*.md is a list of "$ command" lines, each followed by what it
// prints (standard output and error together).  The blocks of one page run
// in order in one scratch folder that starts with a copy of the sample
// image as sample.smc (and its table as sample.tbl), with the programs of this build first on the PATH.
// A line "..." in the expected output stands for any number of lines.
//
// VARK_DOCS_UPDATE=1 writes each block's actual output back into the page
// (blocks holding "..." are left alone): run it, then read the diff.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vark_test::read_file;
using vark_test::shell_quoted;

// One "$ command" and the lines it should print.
struct example {
  std::string command;
  std::vector<std::string> expected;
};

// A ```console block: its examples and the lines of the page it spans.
struct console_block {
  std::size_t first_line = 0;  // the line after the opening fence
  std::size_t end_line = 0;    // the closing fence
  std::vector<example> examples;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The console blocks of a page; a command line ending in '\' goes on.
std::vector<console_block> console_blocks(const std::vector<std::string>& page) {
  std::vector<console_block> blocks;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] != "```console") continue;
    console_block block;
    block.first_line = i + 1;
    for (++i; i < page.size() && page[i] != "```"; ++i) {
      if (page[i].rfind("$ ", 0) == 0) {
        example next{page[i].substr(2), {}};
        while (!next.command.empty() && next.command.back() == '\\' && i + 1 < page.size())
          next.command += "\n" + page[++i];
        block.examples.push_back(next);
      } else if (!block.examples.empty()) {
        block.examples.back().expected.push_back(page[i]);
      }
    }
    block.end_line = i;
    blocks.push_back(block);
  }
  return blocks;
}

// Whether `actual` matches `expected`, where "..." matches any lines.
bool lines_match(const std::vector<std::string>& expected, std::size_t e,
                 const std::vector<std::string>& actual, std::size_t a) {
  if (e == expected.size()) return a == actual.size();
  if (expected[e] == "...") {
    for (std::size_t skip = a; skip <= actual.size(); ++skip)
      if (lines_match(expected, e + 1, actual, skip)) return true;
    return false;
  }
  return a < actual.size() && expected[e] == actual[a] && lines_match(expected, e + 1, actual, a + 1);
}

bool has_ellipsis(const console_block& block) {
  for (const example& each : block.examples)
    if (std::count(each.expected.begin(), each.expected.end(), "...")) return true;
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class docs : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vark-docs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    for (const char* name : {"sample.smc", "sample.tbl"})
      fs::copy_file(fs::path(VARK_SOURCE_DIR) / "examples" / name, dir / name);
  }
  void TearDown() override { fs::remove_all(dir); }

  // What `command` prints, run by bash in the scratch folder ($0 is "bash",
  // as at a prompt).
  std::vector<std::string> run(const std::string& command) {
    const fs::path programs = fs::path(VARKESTROLIUM_C_BUILT).parent_path();
    const std::string shell = "cd " + shell_quoted(dir.string()) + " && PATH=" +
                              shell_quoted(programs.string()) + ":\"$PATH\" LC_ALL=C.UTF-8 " +
                              "COLUMNS=80 bash -c " + shell_quoted(command) + " > " +
                              shell_quoted(output_file().string()) + " 2>&1 < /dev/null";
    (void)std::system(shell.c_str());
    std::vector<std::string> lines = lines_of(read_file(output_file()));
    fs::remove(output_file());
    return lines;
  }

  fs::path output_file() const { return dir.parent_path() / (dir.filename().string() + ".out"); }

  fs::path dir;
};

TEST_P(docs, examples_print_what_the_page_says) {
  const fs::path page_path = fs::path(VARK_SOURCE_DIR) / GetParam();
  std::vector<std::string> page = lines_of(read_file(page_path));
  const std::vector<console_block> blocks = console_blocks(page);
  const bool update = std::getenv("VARK_DOCS_UPDATE") != nullptr;

  // Blocks are rewritten from the last so that earlier line numbers hold.
  std::vector<std::pair<const console_block*, std::vector<std::string>>> rewrites;
  for (const console_block& block : blocks) {
    std::vector<std::string> actual_block;
    bool block_matches = true;
    for (const example& each : block.examples) {
      const std::vector<std::string> actual = run(each.command);
      actual_block.push_back("$ " + each.command);
      actual_block.insert(actual_block.end(), actual.begin(), actual.end());
      if (lines_match(each.expected, 0, actual, 0)) continue;
      block_matches = false;
      if (!update)
        ADD_FAILURE() << GetParam() << ":" << block.first_line << ": $ " << each.command
                      << "\nexpected:\n" << joined(each.expected) << "printed:\n" << joined(actual);
    }
    if (update && !block_matches && !has_ellipsis(block))
      rewrites.emplace_back(&block, lines_of(joined(actual_block)));
  }
  if (rewrites.empty()) return;
  for (auto it = rewrites.rbegin(); it != rewrites.rend(); ++it) {
    const console_block& block = *it->first;
    page.erase(page.begin() + static_cast<std::ptrdiff_t>(block.first_line),
               page.begin() + static_cast<std::ptrdiff_t>(block.end_line));
    page.insert(page.begin() + static_cast<std::ptrdiff_t>(block.first_line), it->second.begin(),
                it->second.end());
  }
  std::ofstream(page_path, std::ios::binary) << joined(page);
}

std::vector<std::string> pages() {
  std::vector<std::string> found{"README.md"};
  const fs::path docs_dir = fs::path(VARK_SOURCE_DIR) / "docs";
  if (fs::is_directory(docs_dir))
    for (const fs::directory_entry& entry : fs::directory_iterator(docs_dir))
      if (entry.path().extension() == ".md") found.push_back("docs/" + entry.path().filename().string());
  std::sort(found.begin() + 1, found.end());
  return found;
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(pages, docs, testing::ValuesIn(pages()), test_name);

// The harness itself: blocks, continuations and "..." read as documented.
TEST(docs_harness, reads_blocks_and_matches_ellipsis) {
  const std::vector<std::string> page = {"text", "```console", "$ echo a \\", "  b", "a b",
                                         "$ true", "```", "```sh", "$ not run", "```"};
  const std::vector<console_block> blocks = console_blocks(page);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].examples.size(), 2u);
  EXPECT_EQ(blocks[0].examples[0].command, "echo a \\\n  b");
  EXPECT_EQ(blocks[0].examples[0].expected, std::vector<std::string>{"a b"});
  EXPECT_TRUE(blocks[0].examples[1].expected.empty());

  EXPECT_TRUE(lines_match({"a", "...", "z"}, 0, {"a", "b", "c", "z"}, 0));
  EXPECT_TRUE(lines_match({"a", "...", "z"}, 0, {"a", "z"}, 0));
  EXPECT_FALSE(lines_match({"a", "...", "z"}, 0, {"a", "b"}, 0));
  EXPECT_FALSE(lines_match({"a"}, 0, {"a", "b"}, 0));
}

}  // namespace
