#include "cli/options.h"

namespace cli {

const option_spec help_option{"help", 'h', nullptr, "this help"};

namespace {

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
    if (!spec) return outcome::failure("unknown option " + text);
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

std::string describe_options(const std::vector<option_spec>& given) {
  std::vector<option_spec> specs = given;
  specs.push_back(help_option);
  std::string text;
  for (const option_spec& spec : specs) {
    std::string left = "  ";
    left += spec.short_name ? std::string("-") + spec.short_name + ", " : std::string("    ");
    left += "--" + std::string(spec.long_name);
    if (spec.value_name) left += " " + std::string(spec.value_name);
    if (left.size() < 24) left.resize(24, ' ');
    else left += "  ";
    text += left + spec.help + "\n";
  }
  return text;
}

}  // namespace cli
