// What both command-line tools need from the platform: their arguments as
// paths and text, file access by path, and the offset syntax.
#pragma once

#include <cstdint>
#include <cstdio>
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
// platform translates line ends).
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

// Opens `path` with a C stdio `mode` ("rb", "wb"); null on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// True when both paths name one existing file (same path, another spelling,
// a symbolic or hard link).  False when either does not exist.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Reads up to `size` bytes from `file` at absolute `offset` into `bytes`
// and stores the count in `got`; fewer bytes than asked is the end of the
// file.  Returns false when the seek or the read itself fails.
bool read_at(std::FILE* file, std::uint64_t offset, std::uint8_t* bytes, std::size_t size,
             std::size_t& got);

// Reads the whole file at `path` into `bytes`.  Returns false when it can't
// be opened or read (a folder, say).
bool read_whole_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes);

// Replaces the file at `path` (or creates it) with `bytes` atomically: writes
// a temporary file in the same folder, flushes it to disk, gives it the old
// file's permissions and renames it over the old file, so that a crash or a
// full disk leaves either the old file or the new one.  A symbolic link is
// followed and its target replaced.  Refuses a read-only file and anything
// but a regular file.  Returns an empty string on success, else what went
// wrong; the old file is then untouched and no temporary file remains.
std::string replace_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Parses a hexadecimal offset as scanf's "%x" does: leading blanks, an
// optional sign, an optional 0x or 0X, digits in either case up to the first
// other character; text without a number gives 0.  Returns false, leaving
// `offset` alone, when the number does not fit in 32 bits.
bool parse_offset(const std::string& text, std::uint32_t& offset);

}  // namespace cli
