// Options and positional arguments of one subcommand: `-f`, `--force`,
// `--expect FILE`, `--expect=FILE`, anywhere among the positionals; `--`
// makes every later argument positional.
#pragma once

#include <cstdint>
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
  unsigned arity = 1;      // values one use takes (`--range FROM TO`: 2)
  bool repeatable = false; // may be given more than once
  const char* choices = nullptr;  // "lorom|hirom": the values it takes, for
                                  // completions and the manual; null for any
};

// -h, --help: known to every command.
extern const option_spec help_option;

struct parsed_options {
  std::vector<argument> positionals;
  std::map<std::string, argument> values;  // by long name, the first value; flags map to ""
  std::map<std::string, std::vector<argument>> all_values;  // every value, in order
  bool help = false;                        // -h or --help was given

  bool has(const std::string& long_name) const { return values.count(long_name) != 0; }
};

// Sorts `args` by `specs` (-h and --help are always known).  Refuses an
// unknown option, a value option without its values and an option given
// twice that is not repeatable, naming it.
outcome parse_options(const std::vector<argument>& args, const std::vector<option_spec>& specs,
                      parsed_options& parsed);

// How every size or count argument of the companion is written, for its
// help and refusals: "decimal, or hexadecimal after 0x".  Addresses are
// hexadecimal (snes/notation.h), byte values too.  The macro lets help
// texts, which are literals, say it in the same words.
#define CLI_COUNT_RULE "decimal, or hexadecimal after 0x"
extern const char count_rule[];

// Reads the count `arg`, written as count_rule says, from `least` to `most`
// (at most 2^64 - 1).  Refuses anything else as "WHAT takes UNITS from
// LEAST to MOST, not 'TEXT' (decimal, or hexadecimal after 0x)".
outcome parse_count(const argument& arg, const char* what, const char* units,
                    std::uint64_t least, std::uint64_t most, std::uint64_t& value);

// The options as help text: one line each, indented.
std::string describe_options(const std::vector<option_spec>& specs);

}  // namespace cli
