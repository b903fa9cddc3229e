// What both command-line tools need from the platform: their arguments as
// paths and text, the console, and the decompressor's offset syntax.  File
// access is in files.h, the companion's writes in safe_write.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cli {

// One command-line argument, as a path (for file names) and as text (for
// numbers and options; characters outside ASCII become '?').
struct argument {
  std::filesystem::path path;
  std::string text;
};

// The arguments after the program name.
#ifdef _WIN32
std::vector<argument> arguments_from(int argc, wchar_t** argv);
#else
std::vector<argument> arguments_from(int argc, char** argv);
#endif

// Sets up standard output and error for exact bytes (binary mode where the
// platform translates line ends), and lets a write to a pipe whose reader
// is gone fail with EPIPE instead of ending the process (and one past the
// file-size limit with EFBIG).
void prepare_console();

// Defines the program's entry point: `run` gets the arguments after the
// program name, and its result is the exit status.  On Windows the entry is
// wmain, so that arguments arrive as UTF-16 whatever the code page.
#ifdef _WIN32
#define CLI_MAIN(run)                               \
  int wmain(int argc, wchar_t** argv) {             \
    cli::prepare_console();                         \
    return run(cli::arguments_from(argc, argv));    \
  }
#else
#define CLI_MAIN(run)                               \
  int main(int argc, char** argv) {                 \
    cli::prepare_console();                         \
    return run(cli::arguments_from(argc, argv));    \
  }
#endif

// Parses a hexadecimal offset as scanf's "%x" does: leading blanks, an
// optional sign, an optional 0x or 0X, digits in either case up to the first
// other character; text without a number gives 0.  Returns false, leaving
// `offset` alone, when the number does not fit in 32 bits.
bool parse_offset(const std::string& text, std::uint32_t& offset);

}  // namespace cli
