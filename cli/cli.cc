#include "cli/cli.h"

#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Forces what was written to `file` out to the disk.
bool sync_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

bool is_read_only(std::filesystem::perms permissions) {
  using std::filesystem::perms;
  return (permissions & (perms::owner_write | perms::group_write | perms::others_write)) ==
         perms::none;
}

// A name in the same folder as `path` that no file has yet.
std::filesystem::path unused_temporary_name(const std::filesystem::path& path) {
  for (unsigned n = 0;; ++n) {
    std::filesystem::path temp = path;
    temp += ".tmp" + std::to_string(n);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(temp, error))) return temp;
  }
}

bool seek_to(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

#ifdef _WIN32
std::vector<argument> arguments_from(int argc, wchar_t** argv) {
  std::vector<argument> args;
  for (int i = 1; i < argc; ++i) {
    std::string text;
    for (const wchar_t* c = argv[i]; *c; ++c) text += *c < 0x80 ? static_cast<char>(*c) : '?';
    args.push_back({std::filesystem::path(argv[i]), text});
  }
  return args;
}

void prepare_console() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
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

void prepare_console() {}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}
#endif

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

bool read_at(std::FILE* file, std::uint64_t offset, std::uint8_t* bytes, std::size_t size,
             std::size_t& got) {
  got = 0;
  if (!seek_to(file, offset)) return false;
  got = std::fread(bytes, 1, size, file);
  return !std::ferror(file);
}

bool read_whole_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
  std::FILE* file = open_file(path, "rb");
  if (!file) return false;
  bytes.clear();
  std::uint8_t chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

std::string replace_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    target = fs::canonical(path, error);
    if (error) return "cannot follow the link: " + error.message();
  }
  const fs::file_status status = fs::status(target, error);
  const bool exists = fs::exists(status);
  error.clear();  // a file that is not there yet is no error
  if (exists && !fs::is_regular_file(status)) return "is not a regular file";
  if (exists && is_read_only(status.permissions())) return "is read-only";

  const fs::path temp = unused_temporary_name(target);
  std::FILE* file = open_file(temp, "wb");
  if (!file) return "cannot create a temporary file beside it";
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = sync_to_disk(file) && ok;
  ok = std::fclose(file) == 0 && ok;
  if (ok && exists) fs::permissions(temp, status.permissions(), error);
  if (ok && !error) fs::rename(temp, target, error);
  if (!ok || error) {
    fs::remove(temp, error);
    return ok ? "cannot replace it: " + error.message() : "cannot write it (disk full?)";
  }
  return "";
}

bool parse_offset(const std::string& text, std::uint32_t& offset) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      hex_digit(text[i + 2]) >= 0)
    i += 2;
  std::uint64_t value = 0;
  for (; i < text.size() && hex_digit(text[i]) >= 0; ++i) {
    value = value * 16 + static_cast<unsigned>(hex_digit(text[i]));
    if (value > 0xffffffffu) return false;
  }
  offset = static_cast<std::uint32_t>(negative ? 0 - value : value);
  return true;
}

}  // namespace cli
