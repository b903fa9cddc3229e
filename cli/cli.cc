/*
 * Turns the platform's raw arguments into path and text pairs, prepares the standard streams, and
 * parses hexadecimal offsets from the text form.
 */
#include "cli/cli.h"

#include <csignal>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "format/words.h"

namespace cli {
namespace {

using vark::hex_digit;

// The range from tab to carriage return covers the control characters isspace accepts in the C
// locale, whatever locale is set.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

#ifdef _WIN32
std::vector<argument> arguments_from(int argc, wchar_t** argv) {
  std::vector<argument> args;
  for (int i = 1; i < argc; ++i) {
    std::string text;
    // Works per UTF-16 unit, so a character stored as a surrogate pair becomes two question marks.
    for (const wchar_t* c = argv[i]; *c; ++c) text += *c < 0x80 ? static_cast<char>(*c) : '?';
    args.push_back({std::filesystem::path(argv[i]), text});
  }
  return args;
}

void prepare_console() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

#else
std::vector<argument> arguments_from(int argc, char** argv) {
  std::vector<argument> args;
  for (int i = 1; i < argc; ++i) {
    std::string text = argv[i];
    for (char& c : text)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    args.push_back({std::filesystem::path(argv[i]), text});
  }
  return args;
}

void prepare_console() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // past a file-size limit a write fails with EFBIG, and is reported
}
#endif

bool parse_offset(const std::string& text, std::uint32_t& offset) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The prefix is skipped only before a digit; "0xg" reads as 0 and stops at the x.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      hex_digit(text[i + 2]) >= 0)
    i += 2;
  std::uint64_t value = 0;
  for (; i < text.size() && hex_digit(text[i]) >= 0; ++i) {
    value = value * 16 + static_cast<unsigned>(hex_digit(text[i]));
    // Checking after each digit also keeps the 64-bit value from wrapping.
    if (value > 0xffffffffu) return false;
  }
  // Negation wraps to 32 bits: "-10" gives 0xfffffff0.
  offset = static_cast<std::uint32_t>(negative ? 0 - value : value);
  return true;
}

}  // namespace cli
