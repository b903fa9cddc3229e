// The manual page and completion renderers on a made-up program: which
// arguments complete to files, which option values are choices, and text
// that roff would take for requests or escapes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/help_formats.h"

namespace {

// One file alternative is enough, so FILE|ADDRESS counts while ADDRESS alone does not; lower case
// and a suffix such as .png do not prevent a match.
TEST(HelpFormats, FileArgumentsAreNamedSo) {
  const struct {
    const char* placeholder;
    bool file;
  } cases[] = {{"INPUT", true},        {"OUTPUT", true},  {"IMAGE", true},      {"PATCH", true},
               {"FILE|ADDRESS", true}, {"OUT.png", true}, {"input_file", true}, {"ADDRESS", false},
               {"SIZE", false},        {"offset", false}, {"BYTE", false}};
  for (const auto& c : cases) EXPECT_EQ(cli::names_a_file(c.placeholder), c.file) << c.placeholder;
}

TEST(HelpFormats, ChoicesComeFromTheTableOrALowerCaseValueName) {
  using choices = std::vector<std::string>;
  // The choices come from the last field here, since the upper-case MAP offers none itself.
  EXPECT_EQ(cli::option_choices({"map", 0, "MAP", "", 1, false, "lorom|hirom"}),
            (choices{"lorom", "hirom"}));
  EXPECT_EQ(cli::option_choices({"copier-header", 0, "yes|no", ""}), (choices{"yes", "no"}));
  // In upper case the bar separates kinds of value, not words to type, so nothing is offered.
  EXPECT_EQ(cli::option_choices({"palette", 0, "FILE|ADDRESS", ""}), choices{});
  // A flag has a null value name, which must give an empty list.
  EXPECT_EQ(cli::option_choices({"force", 'f', nullptr, ""}), choices{});
}

TEST(HelpFormats, ManualPageTextCannotBeReadAsRequests) {
  cli::program_doc doc{"tool",
                       "1.0",
                       "does things",
                       "First line.\n\n.pal files and 'quoted' ones\nend with \\n.\n",
                       {{"go",
                         "INPUT",
                         "go somewhere",
                         "'Twas said: use -f or --dry-run.\n",
                         {{"dry-run", 0, nullptr, "show only"}, cli::help_option}}},
                       {cli::help_option},
                       {}};
  const std::string page = cli::render_help(doc, cli::help_format::man);
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // Roff reads a line as a request only if it starts with a dot or an apostrophe; no request
    // allowed below starts with an apostrophe, so an unescaped one fails.
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
    const std::string request = line.substr(0, 3);
    EXPECT_TRUE(request == ".TH" || request == ".SH" || request == ".SS" || request == ".PP" ||
                request == ".TP" || request == ".br" || request == ".\\\"")
        << line;
  }
  // The zero-width \& keeps the dot from being the line's first character.
  EXPECT_NE(page.find("\\&.pal files"), std::string::npos) << page;
  EXPECT_NE(page.find("\\&'Twas"), std::string::npos) << page;
  // The text holds a backslash and an n, not a line break; \e prints that backslash.
  EXPECT_NE(page.find("with \\en."), std::string::npos) << page;
  // In running text only the leading hyphens of an option are escaped; the option's own entry,
  // checked next, escapes the inner one too.
  EXPECT_NE(page.find("use \\-f or \\-\\-dry-run."), std::string::npos) << page;
  EXPECT_NE(page.find("\\fB\\-\\-dry\\-run\\fR"), std::string::npos) << page;
}

}  // namespace
