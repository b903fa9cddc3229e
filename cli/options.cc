#include "cli/options.h"

#include "quote/quote.h"

namespace cli {

const option_spec help_option{"help", 'h', nullptr, "this help"};
const char count_rule[] = CLI_COUNT_RULE;

namespace {

// The value of `digits` in `base` (10 or 16), or false when one is not a
// digit of it or the value passes `most`.
bool count_value(const std::string& digits, unsigned base, std::uint64_t most,
                 std::uint64_t& value) {
  // Without this an empty argument would skip the loop and pass as 0.
  if (digits.empty()) return false;
  value = 0;
  for (char c : digits) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    if (value > (most - digit) / base) return false;
    value = value * base + digit;
  }
  return true;
}

const option_spec* find_long(const std::vector<option_spec>& specs, const std::string& name) {
  for (const option_spec& spec : specs)
    if (name == spec.long_name) return &spec;
  return nullptr;
}

const option_spec* find_short(const std::vector<option_spec>& specs, char name) {
  for (const option_spec& spec : specs)
    if (spec.short_name != 0 && spec.short_name == name) return &spec;
  return nullptr;
}

}  // namespace

outcome parse_options(const std::vector<argument>& args, const std::vector<option_spec>& specs,
                      parsed_options& parsed) {
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& text = args[i].text;
    if (options_ended || text.size() < 2 || text[0] != '-') {
      parsed.positionals.push_back(args[i]);
      continue;
    }
    if (text == "--") {
      options_ended = true;
      continue;
    }
    if (text == "-h" || text == "--help") {
      parsed.help = true;
      continue;
    }
    const bool is_long = text[1] == '-';
    std::string name = is_long ? text.substr(2) : text.substr(1);
    std::string inline_value;
    bool has_inline_value = false;
    if (is_long && name.find('=') != std::string::npos) {
      inline_value = name.substr(name.find('=') + 1);
      name = name.substr(0, name.find('='));
      has_inline_value = true;
    }
    const option_spec* spec =
        is_long ? find_long(specs, name) : (name.size() == 1 ? find_short(specs, name[0]) : nullptr);
    if (!spec) return outcome::failure("unknown option " + vark::shown(text));
    if (parsed.has(spec->long_name) && !spec->repeatable)
      return outcome::failure("option --" + std::string(spec->long_name) + " is given twice");
    if (!spec->value_name) {
      if (has_inline_value)
        return outcome::failure("option --" + std::string(spec->long_name) + " takes no value");
      parsed.values[spec->long_name] = argument{};
      continue;
    }
    std::vector<argument>& all = parsed.all_values[spec->long_name];
    unsigned taken = 0;
    if (has_inline_value) {
      // The path keeps the characters that the text folds to '?'.
      const auto& native = args[i].path.native();
      all.push_back(argument{std::filesystem::path(native.substr(native.find('=') + 1)), inline_value});
      ++taken;
    }
    for (; taken < spec->arity && i + 1 < args.size(); ++taken) all.push_back(args[++i]);
    if (taken < spec->arity)
      return outcome::failure("option --" + std::string(spec->long_name) + " needs " +
                              (spec->arity == 1 ? "a " : "") + spec->value_name);
    parsed.values.emplace(spec->long_name, all.front());
  }
  return outcome::ok();
}

outcome parse_count(const argument& arg, const char* what, const char* units,
                    std::uint64_t least, std::uint64_t most, std::uint64_t& value) {
  const std::string& text = arg.text;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::uint64_t parsed = 0;
  if (count_value(hex ? text.substr(2) : text, hex ? 16 : 10, most, parsed) && parsed >= least) {
    value = parsed;
    return outcome::ok();
  }
  return outcome::failure(std::string(what) + " takes " + units + " from " + std::to_string(least) +
                          " to " + std::to_string(most) + ", not " + vark::quoted(text) + " (" + count_rule +
                          ")");
}

std::string describe_options(const std::vector<option_spec>& given) {
  std::vector<option_spec> specs = given;
  specs.push_back(help_option);
  std::string text;
  for (const option_spec& spec : specs) {
    std::string left = "  ";
    left += spec.short_name ? std::string("-") + spec.short_name + ", " : std::string("    ");
    left += "--" + std::string(spec.long_name);
    if (spec.value_name) left += " " + std::string(spec.value_name);
    // A short left part is padded to 24 characters: "  -h, --help" has 12 and gets 12 spaces. One
    // of 24 or more gets two spaces instead.
    if (left.size() < 24) left.resize(24, ' ');
    else left += "  ";
    text += left + spec.help + "\n";
  }
  return text;
}

}  // namespace cli
