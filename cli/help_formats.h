// A program's command line described once, by the tables that print its
// --help, and rendered as a manual page (roff) and as bash, zsh and fish
// completion scripts, so that none of them can drift from the help.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"

namespace cli {

// One command of a program, or, named "", the program's own arguments when
// it has no commands.  Placeholders in `arguments` name files when
// names_a_file says so.
struct command_doc {
  std::string name;                  // "pack"
  std::string arguments;             // "INPUT OUTPUT"
  std::string summary;               // one line, no full stop
  std::string details;               // paragraphs split by blank lines
  std::vector<option_spec> options;  // every option it takes, -h/--help included
};

// A section of the manual page after the commands: "ADDRESSES" and its text.
struct doc_section {
  std::string title;
  std::string text;  // paragraphs split by blank lines
};

struct program_doc {
  std::string name;                          // "varkestrolium_c"
  std::string version;                       // "0.3.0"
  std::string summary;                       // the manual's NAME line, after the dash
  std::string description;                   // paragraphs split by blank lines
  std::vector<command_doc> commands;         // one, named "", for a program without commands
  std::vector<option_spec> program_options;  // taken before a command: --help, --version
  std::vector<doc_section> sections;         // EXIT STATUS, ADDRESSES...
};

enum class help_format { man, bash, zsh, fish };

// The format called `name` ("man", "bash", "zsh" or "fish"); false for any
// other name, leaving `format` alone.
bool parse_help_format(const std::string& name, help_format& format);

// `doc` as a manual page or a completion script.
std::string render_help(const program_doc& doc, help_format format);

// Whether an argument or option value called `placeholder` is a file name:
// one that says FILE, INPUT, OUTPUT, IMAGE or PATCH, or has an extension
// (OUT.png), in either case.
bool names_a_file(const std::string& placeholder);

// The values `spec` allows: its choices, or a value name made of lower-case
// alternatives ("yes|no"); empty when any value goes.
std::vector<std::string> option_choices(const option_spec& spec);

}  // namespace cli
