/*
 * Turns one program_doc into a manual page or a completion script for bash, zsh or fish.
 * render_help picks the renderer, which walks the commands and their options and adds text to one
 * string. option_choices and names_a_file settle for all three shells whether a value is completed
 * from a list, from file names or not at all. Text is escaped for its target as it is placed, so
 * the same escape must not be applied to it twice. A program without commands is a single unnamed
 * command, and with_commands tells the renderers which layout to use.
 */
#include "cli/help_formats.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace cli {
namespace {

// `text` split at `separator`.
std::vector<std::string> split(const std::string& text, char separator) {
  // An empty part between two separators is kept, but none is added after a last separator: "a||b"
  // gives "a", "" and "b", "a|" gives only "a", and an empty text gives no parts.
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The stream skips any run of white space, line ends included, so no word is ever empty and a
// blank text gives an empty list.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// `text` with every run of blanks and line ends made one space.
std::string one_line(const std::string& text) {
  std::string line;
  for (const std::string& word : words_of(text)) line += (line.empty() ? "" : " ") + word;
  return line;
}

// The paragraphs of `text` (split by blank lines), each on one line.
std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> found;
  std::string current;
  for (const std::string& line : split(text, '\n')) {
    // A line of blanks alone also ends a paragraph, and several in a row add no empty paragraph
    // because `current` is already cleared.
    if (one_line(line).empty()) {
      if (!current.empty()) found.push_back(one_line(current));
      current.clear();
    } else {
      // The added space keeps the last word of this line apart from the first of the next;
      // one_line drops any surplus.
      current += line + " ";
    }
  }
  // The last paragraph usually has no blank line after it, so it is stored here.
  if (!current.empty()) found.push_back(one_line(current));
  return found;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, so a replacement that contains `from`, as "\-"
  // contains "-", is not replaced again. `from` must not be empty: an empty one is found at every
  // position and the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Whether `doc` has commands, not only arguments of its own.
bool with_commands(const program_doc& doc) {
  // An empty command list also counts as having commands. The branches for a program without
  // commands can therefore use commands[0] without checking that it exists.
  return !(doc.commands.size() == 1 && doc.commands[0].name.empty());
}

// A command of two words ("text find") is completed word by word: the
// first words of the commands, each once, then the second words of a first.
std::string first_word(const std::string& name) { return name.substr(0, name.find(' ')); }

// Order of first appearance is kept: "text find", "pack", "text dump" give "text", "pack".
std::vector<std::string> first_words(const program_doc& doc) {
  std::vector<std::string> words;
  for (const command_doc& command : doc.commands)
    if (std::find(words.begin(), words.end(), first_word(command.name)) == words.end())
      words.push_back(first_word(command.name));
  return words;
}

// The commands of two words that start with `first`.
std::vector<const command_doc*> commands_after(const program_doc& doc, const std::string& first) {
  std::vector<const command_doc*> found;
  // The length test leaves out a command whose whole name is `first`, which has no second word to
  // offer.
  for (const command_doc& command : doc.commands)
    if (command.name.size() > first.size() && first_word(command.name) == first) found.push_back(&command);
  return found;
}

// The second word of a command of two words.
std::string second_word(const command_doc& command) {
  // Meant for the results of commands_after. For a name without a space, find gives npos, adding 1
  // wraps to 0, and the whole name comes back.
  return command.name.substr(command.name.find(' ') + 1);
}

// A first word's summary for completion: its command's, or "followed by find or dump".
std::string first_word_summary(const program_doc& doc, const std::string& first) {
  const std::vector<const command_doc*> after = commands_after(doc, first);
  // The command's own summary is used only when no two-word command starts with `first`.
  if (after.empty())
    for (const command_doc& command : doc.commands)
      if (command.name == first) return one_line(command.summary);
  std::string words;
  // The last word is joined with "or" and those between with commas: find, dump and show give
  // "followed by find, dump or show", while a single word gets no joint.
  for (std::size_t i = 0; i < after.size(); ++i)
    words += (i == 0 ? "" : i + 1 == after.size() ? " or " : ", ") + second_word(*after[i]);
  return "followed by " + words;
}

bool takes_value(const option_spec& spec) { return spec.value_name != nullptr; }

// A value with fixed choices is never treated as a file, even if its placeholder would match
// names_a_file.
bool value_is_file(const option_spec& spec) {
  return takes_value(spec) && option_choices(spec).empty() && names_a_file(spec.value_name);
}

bool any_argument_is_file(const command_doc& command) {
  for (const std::string& word : words_of(command.arguments))
    if (names_a_file(word)) return true;
  return false;
}

std::string long_name(const option_spec& spec) { return std::string("--") + spec.long_name; }

// The name of each value one use of `spec` takes: "FROM TO" gives both.
std::vector<std::string> value_names(const option_spec& spec) {
  // Too few names are filled up by repeating the last, so "N" with an arity of 3 gives N, N, N.
  // Without a value name the list stays empty, and the loop's first test keeps back() from being
  // called on it.
  std::vector<std::string> names = words_of(spec.value_name ? spec.value_name : "");
  while (!names.empty() && names.size() < spec.arity) names.push_back(names.back());
  return names;
}

// ---- the manual page --------------------------------------------------

// Text for roff: backslashes escaped, the hyphens that start a word (-f,
// --expect) made minus signs, and a dot or quote that would start a line
// made plain.
std::string roff(const std::string& text) {
  std::string escaped;
  bool option = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // On the right-hand side `option` still holds the answer for the previous character, which
    // carries the minus sign through a run of hyphens. In "--expect" the first hyphen starts the
    // text and the second follows an escaped one, so both change; in "lower-case" the hyphen
    // follows a letter and stays plain.
    option = c == '-' &&
             (i == 0 || std::string(" ([\"|").find(text[i - 1]) != std::string::npos || option);
    escaped += c == '\\' ? "\\e" : option ? "\\-" : std::string(1, c);
  }
  // roff reads a line that starts with a dot or a single quote as a request, and the zero-width \&
  // prevents that. Testing only the start of the text is enough while callers pass text without
  // line ends.
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped = "\\&" + escaped;
  return escaped;
}

// An option or command name for roff: its hyphens are minus signs.
std::string roff_name(const std::string& name) {
  // Backslashes go first; in the other order the ones added before the hyphens would be escaped
  // too.
  return replace_all(replace_all(name, "\\", "\\e"), "-", "\\-");
}

// The text is escaped before the font codes are put around it, so the codes keep their
// backslashes. Pass plain text, not the result of roff or roff_name.
std::string bold(const std::string& text) { return "\\fB" + roff_name(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + roff_name(text) + "\\fR"; }

std::string man_paragraphs(const std::string& text) {
  std::string page;
  for (const std::string& paragraph : paragraphs(text)) page += ".PP\n" + roff(paragraph) + "\n";
  return page;
}

// "[options] INPUT OUTPUT" with the placeholders in italics.
std::string man_arguments(const command_doc& command) {
  // Every piece brings its own leading space, so the result can directly follow the command's name
  // and is empty for a command with no options or arguments.
  std::string line = command.options.empty() ? "" : " [\\fIoptions\\fR]";
  for (const std::string& word : words_of(command.arguments)) line += " " + italic(word);
  return line;
}

std::string man_option(const option_spec& spec) {
  std::string head = spec.short_name ? bold(std::string("-") + spec.short_name) + ", " : "";
  head += bold(long_name(spec));
  const std::vector<std::string> choices = option_choices(spec);
  // Fixed choices are literal words to type, so they are bold and joined by bars, in place of the
  // italic placeholders.
  if (!choices.empty()) {
    std::string alternatives;
    for (const std::string& choice : choices)
      alternatives += (alternatives.empty() ? "" : "|") + bold(choice);
    head += " " + alternatives;
  } else if (takes_value(spec)) {
    for (const std::string& value : value_names(spec)) head += " " + italic(value);
  }
  std::string help = one_line(spec.help);
  // The note is left out when the help text already says "repeatable".
  if (spec.repeatable && help.find("repeatable") == std::string::npos) help += " (repeatable)";
  // .TP takes the next line as the tag and what follows as its indented text, so the head and the
  // help must each stay on one line.
  return ".TP\n" + head + "\n" + roff(help) + "\n";
}

std::string man_options(const std::vector<option_spec>& options) {
  std::string page;
  for (const option_spec& spec : options) page += man_option(spec);
  return page;
}

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string capitalised(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string render_man(const program_doc& doc) {
  std::string page =
      ".\\\" Made by `" + doc.name + " --generate man` from the table of its --help.\n";
  page += ".TH " + upper(doc.name) + " 1 \"\" \"varkestrolium " + doc.version +
          "\" \"User Commands\"\n";
  page += ".SH NAME\n" + roff_name(doc.name) + " \\- " + roff(doc.summary) + "\n";
  page += ".SH SYNOPSIS\n";
  const bool has_commands = with_commands(doc);
  for (std::size_t i = 0; i < doc.commands.size(); ++i) {
    const command_doc& command = doc.commands[i];
    // .br puts each command after the first on a line of its own; without it roff would fill them
    // into one paragraph.
    page += (i ? ".br\n" : "") + bold(doc.name) + (has_commands ? " " + bold(command.name) : "") +
            man_arguments(command) + "\n";
  }
  if (!doc.program_options.empty()) {
    // The program's options take the place of a command, so they get their own synopsis line as
    // alternatives, such as "--help | --version".
    std::string alternatives;
    for (const option_spec& spec : doc.program_options)
      alternatives += (alternatives.empty() ? "" : " | ") + bold(long_name(spec));
    page += ".br\n" + bold(doc.name) + " " + alternatives + "\n";
  }
  page += ".SH DESCRIPTION\n" + man_paragraphs(doc.description);
  // An unnamed command gets no entry under COMMANDS, so its details join the description.
  if (!has_commands) page += man_paragraphs(doc.commands[0].details);
  if (!doc.program_options.empty()) page += ".SH OPTIONS\n" + man_options(doc.program_options);
  if (has_commands) {
    page += ".SH COMMANDS\n";
    for (const command_doc& command : doc.commands) {
      page += ".SS " + roff_name(command.name) + "\n";
      page += bold(doc.name + " " + command.name) + man_arguments(command) + "\n";
      // Summaries carry no full stop, so one is added here, and the blank line makes the summary a
      // paragraph apart from the details.
      page += man_paragraphs(capitalised(command.summary) + ".\n\n" + command.details);
      if (!command.options.empty()) page += ".PP\nOptions:\n" + man_options(command.options);
    }
  } else if (!doc.commands[0].options.empty()) {
    page += ".SH OPTIONS\n" + man_options(doc.commands[0].options);
  }
  for (const doc_section& section : doc.sections)
    page += ".SH " + roff(upper(section.title)) + "\n" + man_paragraphs(section.text);
  return page;
}

// ---- completions ------------------------------------------------------

// `text` inside single quotes for bash or zsh.
std::string sh_quote(const std::string& text) {
  // A single quote can't be escaped inside single quotes in these shells, so the string is closed,
  // an escaped quote added and the string opened again: it's becomes 'it'\''s'.
  return "'" + replace_all(text, "'", "'\\''") + "'";
}

// `text` inside single quotes for fish.
std::string fish_quote(const std::string& text) {
  // Inside fish's single quotes a backslash does escape a quote or another backslash. Backslashes
  // are doubled first so that those added for the quotes are left alone.
  return "'" + replace_all(replace_all(text, "\\", "\\\\"), "'", "\\'") + "'";
}

std::string function_name(const program_doc& doc) { return "_" + doc.name; }

std::string join(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// What the bash function knows of `command`: its option names, the options
// that take values with their counts ("--range:2"), and which arguments are
// files ("file -").
std::string bash_command_data(const command_doc& command) {
  // An option --range, short -r, with two values gives options='--range -r' and valued='--range:2
  // -r:2'. Every argument adds one entry to `kinds`, with "-" holding the place of one that is no
  // file, because the script looks entries up by position: "INPUT ADDRESS OUTPUT" gives 'file -
  // file'.
  std::vector<std::string> names, valued, kinds;
  for (const option_spec& spec : command.options) {
    names.push_back(long_name(spec));
    if (spec.short_name) names.push_back(std::string("-") + spec.short_name);
    if (!takes_value(spec)) continue;
    valued.push_back(long_name(spec) + ":" + std::to_string(spec.arity));
    if (spec.short_name)
      valued.push_back(std::string("-") + spec.short_name + ":" + std::to_string(spec.arity));
  }
  for (const std::string& word : words_of(command.arguments))
    kinds.push_back(names_a_file(word) ? "file" : "-");
  return "options=" + sh_quote(join(names, " ")) + " valued=" + sh_quote(join(valued, " ")) +
         " arguments=" + sh_quote(join(kinds, " "));
}

// The case labels and actions that complete an option's value.
std::string bash_value_cases(const program_doc& doc) {
  std::string cases;
  for (const command_doc& command : doc.commands)
    for (const option_spec& spec : command.options) {
      const std::vector<std::string> choices = option_choices(spec);
      std::string action;
      // An option without choices or a file value gets no case, and the script then leaves
      // COMPREPLY empty.
      if (!choices.empty())
        action = "COMPREPLY=($(compgen -W " + sh_quote(join(choices, " ")) + " -- \"$cur\"))";
      else if (value_is_file(spec))
        action = "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))";
      else
        continue;
      // The label must equal the script's "$command $option". It includes the command because two
      // commands may give one option name different values. Without commands both sides start with
      // a space, as in " --map".
      std::string label = sh_quote(command.name + " " + long_name(spec));
      if (spec.short_name) label += " | " + sh_quote(command.name + " -" + spec.short_name);
      cases += "      " + label + ") " + action + " ;;\n";
    }
  return cases;
}

std::string render_bash(const program_doc& doc) {
  const std::string name = function_name(doc);
  const bool has_commands = with_commands(doc);
  std::vector<std::string> program_options;
  for (const option_spec& spec : doc.program_options) program_options.push_back(long_name(spec));

  std::string script = "# bash completion for " + doc.name + "; made by `" + doc.name +
                       " --generate bash` from the table of its --help.\n\n";
  script += name + "() {\n";
  // `count` includes the word under the cursor. After a trailing blank that word is empty and read
  // drops it, so an empty one is added: "prog pack " counts as 3 words, with the cursor on the
  // third.
  script +=
      "  local cur=${COMP_WORDS[COMP_CWORD]}\n"
      "  # Whole words up to the cursor: COMP_WORDS splits $C2:DBA3 and --map=x.\n"
      "  local line=${COMP_LINE:0:COMP_POINT}\n"
      "  local -a words\n"
      "  read -r -a words <<<\"$line\"\n"
      "  [[ -z $line || $line == *[[:space:]] ]] && words+=(\"\")\n"
      "  local count=${#words[@]}\n";
  if (has_commands) {
    script +=
        "  if ((count == 2)); then\n"
        "    COMPREPLY=($(compgen -W " +
        sh_quote(join(first_words(doc), " ") + " " + join(program_options, " ")) +
        " -- \"$cur\"))\n"
        "    return\n"
        "  fi\n"
        "  local command=${words[1]} first=2 options valued arguments\n";
    // For a first word that has second words, the script completes the second when the cursor is
    // on it. Past that it joins both into `command`, so that the case below matches the full name,
    // and moves `first` on to 3.
    for (const std::string& word : first_words(doc)) {
      std::vector<std::string> seconds;
      for (const command_doc* command : commands_after(doc, word)) seconds.push_back(second_word(*command));
      if (seconds.empty()) continue;
      script += "  if [[ $command == " + sh_quote(word) + " ]]; then\n"
                "    if ((count == 3)); then\n"
                "      COMPREPLY=($(compgen -W " + sh_quote(join(seconds, " ")) + " -- \"$cur\"))\n"
                "      return\n"
                "    fi\n"
                "    command=\"$command ${words[2]}\" first=3\n"
                "  fi\n";
    }
    // This follows the joining of two-word names because its labels are full command names. An
    // unknown command returns with nothing to offer.
    script += "  case $command in\n";
    for (const command_doc& command : doc.commands)
      script += "    " + sh_quote(command.name) + ") " + bash_command_data(command) + " ;;\n";
    script += "    *) return ;;\n  esac\n";
  } else {
    // With no command word to skip, the arguments start right after the program's name, hence
    // first=1, and the empty `command` matches the labels made by bash_value_cases.
    script += "  local command= first=1 options valued arguments\n  " +
              bash_command_data(doc.commands[0]) + "\n";
  }
  // The loop stops before the word under the cursor. With valued='--range:2' and "prog pack
  // --range 1 ", --range sets waiting to 2 and the 1 lowers it to 1, so the cursor is on a value
  // of --range. Otherwise `position` counts the plain arguments passed and indexes `kinds`. A lone
  // "-" counts as an argument, and after "--" so does everything else.
  script +=
      "  # Count the arguments before the cursor; note an option still waiting for values.\n"
      "  local i word waiting=0 option= position=0 ended=0 entry\n"
      "  for ((i = first; i < count - 1; i++)); do\n"
      "    word=${words[i]}\n"
      "    if ((waiting > 0)); then waiting=$((waiting - 1)); continue; fi\n"
      "    if ((!ended)) && [[ $word == -- ]]; then ended=1; continue; fi\n"
      "    if ((!ended)) && [[ $word == -?* ]]; then\n"
      "      option=$word\n"
      "      for entry in $valued; do\n"
      "        [[ ${entry%:*} == \"$word\" ]] && waiting=${entry##*:}\n"
      "      done\n"
      "      continue\n"
      "    fi\n"
      "    position=$((position + 1))\n"
      "  done\n"
      "  COMPREPLY=()\n"
      "  if ((waiting > 0)); then\n"
      "    case \"$command $option\" in\n" +
      bash_value_cases(doc) +
      "    esac\n"
      "    return\n"
      "  fi\n"
      "  if ((!ended)) && [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  local -a kinds=($arguments)\n"
      "  if [[ ${kinds[position]-} == file ]]; then\n"
      "    compopt -o filenames 2>/dev/null\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -F " +
      name + " " + doc.name + "\n";
  return script;
}

// Text for the brackets and messages of zsh's _arguments.
std::string zsh_text(const std::string& text) {
  // Backslashes are doubled before the brackets get theirs, and the brackets need them because the
  // help stands between [ and ].
  return replace_all(replace_all(replace_all(one_line(text), "\\", "\\\\"), "[", "\\["), "]",
                     "\\]");
}

std::string zsh_option(const option_spec& spec) {
  const std::string help = "[" + zsh_text(spec.help) + "]";
  std::string action;
  if (takes_value(spec)) {
    const std::vector<std::string> choices = option_choices(spec);
    for (const std::string& value : value_names(spec)) {
      // Each value adds one ":message:action" group, so "FROM TO" gives ":FROM: :TO: ". A colon in
      // the name is escaped because colons part the groups, and the action of a single space shows
      // the message without completing anything.
      action += ":" + replace_all(zsh_text(value), ":", "\\:");
      if (!choices.empty())
        action += ":(" + join(choices, " ") + ")";
      else
        action += value_is_file(spec) ? ":_files" : ": ";
    }
  }
  // The equals sign lets the value follow as --map=x or as the next word; it is used only when
  // there is exactly one value.
  const std::string equals = takes_value(spec) && spec.arity == 1 ? "=" : "";
  const std::string star = spec.repeatable ? "*" : "";
  if (!spec.short_name) return sh_quote(star + long_name(spec) + equals + help + action);
  // The braces stay outside the quotes so that zsh expands them into one specification per
  // spelling, and the list in parentheses stops offering both once either is used. A file option
  // -m, --map with the help "Map" gives '(-m --map)'{-m,--map=}'[Map]:FILE:_files'.
  const std::string both = std::string("-") + spec.short_name + " " + long_name(spec);
  return sh_quote(star + "(" + both + ")") + "{-" + spec.short_name + "," + long_name(spec) +
         equals + "}" + sh_quote(help + action);
}

std::string zsh_arguments(const command_doc& command, const std::string& indent) {
  // -s allows single-letter options to be joined behind one hyphen, and -S ends the options at
  // "--". The later pieces each begin with a backslash and a line end, so the last line has no
  // dangling continuation.
  std::string call = indent + "_arguments -s -S";
  for (const option_spec& spec : command.options)
    call += " \\\n" + indent + "  " + zsh_option(spec);
  for (const std::string& word : words_of(command.arguments))
    call += " \\\n" + indent + "  " +
            sh_quote(":" + zsh_text(word) + (names_a_file(word) ? ":_files" : ": "));
  return call + "\n";
}

std::string render_zsh(const program_doc& doc) {
  const std::string name = function_name(doc);
  const bool has_commands = with_commands(doc);
  // The #compdef tag has to be the first line of the file, since compinit looks for it there.
  std::string script = "#compdef " + doc.name + "\n# zsh completion for " + doc.name +
                       "; made by `" + doc.name +
                       " --generate zsh` from the table of its --help.\n\n";
  script += name + "() {\n";
  if (has_commands) {
    script += "  if ((CURRENT == 2)); then\n    local -a commands=(\n";
    // _describe splits each entry at its first unescaped colon into word and description, so a
    // colon inside the word is escaped.
    for (const std::string& word : first_words(doc))
      script += "      " + sh_quote(replace_all(word, ":", "\\:") + ":" + first_word_summary(doc, word)) + "\n";
    script += "    )\n    _describe -t commands command commands\n";
    if (!doc.program_options.empty()) {
      std::vector<std::string> options;
      for (const option_spec& spec : doc.program_options) options.push_back(long_name(spec));
      script += "    [[ $PREFIX == -* ]] && compadd -- " + join(options, " ") + "\n";
    }
    // Dropping the program's name makes the command words[1], where _arguments expects it. CURRENT
    // is lowered with it so that it still points at the word under the cursor. A two-word command
    // is shifted once more below, for the same reason.
    script +=
        "    return\n  fi\n  local command=$words[2]\n  shift words\n  ((CURRENT--))\n";
    for (const std::string& word : first_words(doc)) {
      const std::vector<const command_doc*> after = commands_after(doc, word);
      if (after.empty()) continue;
      script += "  if [[ $command == " + sh_quote(word) + " ]]; then\n"
                "    if ((CURRENT == 2)); then\n      local -a subcommands=(\n";
      for (const command_doc* command : after)
        script += "        " + sh_quote(second_word(*command) + ":" + one_line(command->summary)) + "\n";
      script += "      )\n      _describe -t commands command subcommands\n      return\n    fi\n"
                "    command=\"$command $words[2]\"\n    shift words\n    ((CURRENT--))\n  fi\n";
    }
    script += "  case $command in\n";
    for (const command_doc& command : doc.commands)
      script += "    (" + sh_quote(command.name) + ")\n" + zsh_arguments(command, "      ") + "      ;;\n";
    script += "  esac\n";
  } else {
    script += zsh_arguments(doc.commands[0], "  ");
  }
  // Autoloaded, the file itself is the body of the function on its first call, so it must call the
  // function it has just defined. Sourced directly, it registers the function with compdef.
  script += "}\n\nif [[ $funcstack[1] == " + name + " ]]; then\n  " + name +
            " \"$@\"\nelse\n  compdef " + name + " " + doc.name + "\nfi\n";
  return script;
}

std::string fish_option(const program_doc& doc, const std::string& condition,
                        const option_spec& spec) {
  // `condition` is a finished " -n ..." part with its leading space, or empty for an option that
  // is always offered.
  std::string line = "complete -c " + doc.name + condition;
  if (spec.short_name) line += std::string(" -s ") + spec.short_name;
  line += std::string(" -l ") + spec.long_name;
  const std::vector<std::string> choices = option_choices(spec);
  // -x requires a value and offers no files. -r -F requires one and turns files back on, which is
  // needed because render_fish switches them off for the whole program.
  if (!choices.empty())
    line += " -x -a " + fish_quote(join(choices, " "));
  else if (value_is_file(spec))
    line += " -r -F";
  else if (takes_value(spec))
    line += " -x";
  return line + " -d " + fish_quote(one_line(spec.help)) + "\n";
}

std::string render_fish(const program_doc& doc) {
  const bool has_commands = with_commands(doc);
  std::string script = "# fish completion for " + doc.name + "; made by `" + doc.name +
                       " --generate fish` from the table of its --help.\n\n";
  // File names are off by default, and -F brings them back below where a command has a file
  // argument.
  script += "complete -c " + doc.name + " -f\n";
  if (!has_commands) {
    for (const option_spec& spec : doc.commands[0].options) script += fish_option(doc, "", spec);
    if (any_argument_is_file(doc.commands[0])) script += "complete -c " + doc.name + " -F\n";
    return script;
  }
  // This holds until one of the first words is on the line, so commands and program options are
  // offered only before a command.
  const std::string first =
      " -n " + fish_quote("not __fish_seen_subcommand_from " + join(first_words(doc), " "));
  for (const std::string& word : first_words(doc))
    script += "complete -c " + doc.name + first + " -a " + fish_quote(word) + " -d " +
              fish_quote(first_word_summary(doc, word)) + "\n";
  for (const option_spec& spec : doc.program_options) script += fish_option(doc, first, spec);
  for (const std::string& word : first_words(doc)) {
    const std::vector<const command_doc*> after = commands_after(doc, word);
    std::vector<std::string> seconds;
    for (const command_doc* command : after) seconds.push_back(second_word(*command));
    // A second word is offered once its first word is on the line and none of that word's second
    // words is.
    for (const command_doc* command : after)
      script += "complete -c " + doc.name + " -n " +
                fish_quote("__fish_seen_subcommand_from " + word + "; and not __fish_seen_subcommand_from " +
                           join(seconds, " ")) +
                " -a " + fish_quote(second_word(*command)) + " -d " + fish_quote(one_line(command->summary)) +
                "\n";
  }
  for (const command_doc& command : doc.commands) {
    // Both words of a name must have been seen: "text find" becomes a test for text, then "; and"
    // a test for find.
    const std::string words = replace_all(command.name, " ", "; and __fish_seen_subcommand_from ");
    const std::string seen = " -n " + fish_quote("__fish_seen_subcommand_from " + words);
    script += "\n";
    for (const option_spec& spec : command.options) script += fish_option(doc, seen, spec);
    if (any_argument_is_file(command)) script += "complete -c " + doc.name + seen + " -F\n";
  }
  return script;
}

}  // namespace

bool parse_help_format(const std::string& name, help_format& format) {
  // A new format needs an entry here and a case in render_help. Names match exactly, so "Man" is
  // refused.
  static const std::pair<const char*, help_format> formats[] = {{"man", help_format::man},
                                                                {"bash", help_format::bash},
                                                                {"zsh", help_format::zsh},
                                                                {"fish", help_format::fish}};
  for (const auto& known : formats)
    if (name == known.first) {
      format = known.second;
      return true;
    }
  return false;
}

std::string render_help(const program_doc& doc, help_format format) {
  switch (format) {
    case help_format::man:
      return render_man(doc);
    case help_format::bash:
      return render_bash(doc);
    case help_format::zsh:
      return render_zsh(doc);
    case help_format::fish:
      return render_fish(doc);
  }
  // Reached only for a value outside the enumeration; without a default case, compilers can warn
  // about a format that was forgotten above.
  return {};
}

bool names_a_file(const std::string& placeholder) {
  const std::string name = upper(placeholder);
  // The words may stand anywhere in the name, so brackets do no harm: "[OUTPUT]" is a file too.
  for (const char* word : {"FILE", "INPUT", "OUTPUT", "IMAGE", "PATCH"})
    if (name.find(word) != std::string::npos) return true;
  return name.find('.') != std::string::npos;
}

std::vector<std::string> option_choices(const option_spec& spec) {
  // Explicit choices win over whatever the value name looks like.
  if (spec.choices) return split(spec.choices, '|');
  if (!spec.value_name || std::string(spec.value_name).find('|') == std::string::npos) return {};
  // One capital letter anywhere rejects the whole name as a list, so "yes|no" gives two choices
  // and "FILE|ADDRESS" none.
  for (char c : std::string(spec.value_name))
    if (std::isupper(static_cast<unsigned char>(c))) return {};  // FILE|ADDRESS: placeholders
  return split(spec.value_name, '|');
}

}  // namespace cli
