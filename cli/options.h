// Options and positional arguments of one subcommand: `-f`, `--force`,
// `--expect FILE`, `--expect=FILE`, anywhere among the positionals; `--`
// makes every later argument positional.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/outcome.h"

namespace cli {

struct option_spec {
  const char* long_name;   // "force", used as --force
  char short_name;         // 'f' for -f, or 0
  const char* value_name;  // "FILE" when the option takes a value, else null
  const char* help;        // one line
};

struct parsed_options {
  std::vector<argument> positionals;
  std::map<std::string, argument> values;  // by long name; flags map to ""
  bool help = false;                        // -h or --help was given

  bool has(const std::string& long_name) const { return values.count(long_name) != 0; }
};

// Sorts `args` by `specs` (-h and --help are always known).  Refuses an
// unknown option, a value option without its value and an option given
// twice, naming it.
outcome parse_options(const std::vector<argument>& args, const std::vector<option_spec>& specs,
                      parsed_options& parsed);

// The options as help text: one line each, indented.
std::string describe_options(const std::vector<option_spec>& specs);

}  // namespace cli
