/*
 * Opens, reads and cuts files for the command-line tools, turning a failed read into an outcome
 * that names the path. Each reader that takes a path goes through open_input, then closes the
 * stream itself before it builds its result. The two readers with a limit ask for one byte more
 * than the limit, and whether that byte arrives decides `complete`. For output,
 * open_output_keeping leaves the old contents in place until truncate_output, which is cut_output
 * at 0 and a rewind, empties the file.
 */
#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "memory/work_memory.h"
#include "quote/quote.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {
namespace {

#ifdef _WIN32
using stat_buffer = struct _stat64;
int stat_of(std::FILE* file, stat_buffer& st) { return _fstat64(_fileno(file), &st); }
#else
using stat_buffer = struct stat;
int stat_of(std::FILE* file, stat_buffer& st) { return fstat(fileno(file), &st); }
#endif

// Uses the 64-bit seek calls because plain fseek takes a long, which has 32 bits on Windows and on
// some other systems.
bool seek_to(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Opens `path` for reading, refusing a folder.
outcome open_input(const std::filesystem::path& path, std::FILE*& file) {
  file = open_file(path, "rb");
  if (!file) {
    // Saved at once, since the folder test and the building of the message may change errno.
    const int open_errno = errno;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))  // Windows opens no folder
      return outcome::failure("cannot read " + name_of(path) + ": it is a folder");
    return outcome::system_failure("cannot read " + name_of(path), open_errno);
  }
  // POSIX systems let fopen open a folder with "rb" and fail only at the first read, so the open
  // stream is tested as well.
  if (is_folder(file)) {
    std::fclose(file);
    file = nullptr;
    return outcome::failure("cannot read " + name_of(path) + ": it is a folder");
  }
  return outcome::ok();
}

}  // namespace

std::string name_of(const std::filesystem::path& path) {
  return vark::shown(raw_name_of(path), 512);
}

std::string raw_name_of(const std::filesystem::path& path) { return path.u8string(); }

#ifdef _WIN32
std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

std::FILE* open_output_keeping(const std::filesystem::path& path) {
  const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  // Unlike fopen, opening a stream on a descriptor with "wb" does not empty the file.
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) _close(fd);
  return file;
}
#else
std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::FILE* open_output_keeping(const std::filesystem::path& path) {
  // No O_TRUNC, which is what keeps the old contents. The process's umask narrows 0666, as it does
  // for fopen.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  // The stream owns the descriptor only once fdopen succeeds; until then it has to be closed here.
  if (!file) close(fd);
  return file;
}
#endif

bool is_folder(std::FILE* file) {
  stat_buffer st;
  return stat_of(file, st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

bool cut_output(std::FILE* file, std::uint64_t size) {
  stat_buffer st;
  // Flushed before the cut: bytes still in the stream's buffer would otherwise be written
  // afterwards and could lengthen the file again.
  if (std::fflush(file) != 0 || stat_of(file, st) != 0) return false;
  if ((st.st_mode & S_IFMT) == S_IFREG) {
#ifdef _WIN32
    if (_chsize_s(_fileno(file), static_cast<long long>(size)) != 0) return false;
#else
    if (ftruncate(fileno(file), static_cast<off_t>(size)) != 0) return false;
#endif
  }
  return true;
}

bool truncate_output(std::FILE* file) {
  if (!cut_output(file, 0)) return false;
  // The cut does not move the position, so without this a later write would start at the old
  // offset and leave a gap of zeros before it.
  std::rewind(file);
  return true;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

bool read_at(std::FILE* file, std::uint64_t offset, std::uint8_t* out, std::size_t size,
             std::size_t& got) {
  got = 0;
  if (!seek_to(file, offset)) return false;
  got = std::fread(out, 1, size, file);
  // A short fread means either the end of the file or an error, and only ferror tells them apart.
  return !std::ferror(file);
}

outcome read_start_of(const std::filesystem::path& path, std::size_t limit, start_of_file& read) {
  std::FILE* file = nullptr;
  outcome opened = open_input(path, file);
  if (!opened) return opened;
  // Grown as the bytes come, so a small file costs what it holds; the first
  // piece is the file's size and one more byte, when it says one.
  read.content.clear();
  std::size_t got = 0;
  stat_buffer st;
  const bool sized = stat_of(file, st) == 0 && (st.st_mode & S_IFMT) == S_IFREG && st.st_size >= 0 &&
                     static_cast<std::uint64_t>(st.st_size) < limit;
  for (std::size_t chunk = sized ? static_cast<std::size_t>(st.st_size) + 1 : 1 << 16;; chunk *= 2) {
    // Never 0, as the loop ends once got exceeds limit; limit must be below the largest size_t, or
    // limit + 1 wraps. With limit 100, a 40-byte file asks for 41 bytes, gets 40 and is complete;
    // a 300-byte file asks for 101, gets them all and is cut to 100.
    const std::size_t want = std::min(chunk, limit + 1 - got);
    read.content.resize(got + want);
    const std::size_t now = std::fread(read.content.data() + got, 1, want, file);
    got += now;
    if (now < want || got > limit) break;
  }
  // Taken before fclose, which may set errno itself.
  const int read_errno = errno;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return outcome::system_failure("cannot read " + name_of(path), read_errno);
  read.complete = got <= limit;
  read.content.resize(read.complete ? got : limit);
  return outcome::ok();
}

void file_buffer_release::operator()(std::uint8_t* p) const {
  // A `mapped` of 0 marks a buffer from malloc. A mapping is released by its base, which is kept
  // apart from the start handed out as p.
  if (mapped != 0)
    vark::unmap_huge_pages(base, mapped);
  else
    std::free(p);
}

namespace {

// From this size a buffer is a mapping in huge pages where there is one.
constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// A buffer of `bytes` bytes whose contents nothing sets; null on failure.
// On Linux a large one is a mapping aligned to a huge page and asked to use
// them, its pages provided at once.
std::unique_ptr<std::uint8_t, file_buffer_release> uncleared_buffer(std::size_t bytes) {
  if (bytes >= huge_page_size) {
    const vark::huge_page_mapping region = vark::map_huge_pages(bytes);
    if (region.start)
      return std::unique_ptr<std::uint8_t, file_buffer_release>(static_cast<std::uint8_t*>(region.start),
                                                                file_buffer_release{region.base, region.mapped});
  }
  // Reached for small buffers and when no mapping was given; the default deleter has `mapped` 0,
  // so it calls free.
  return std::unique_ptr<std::uint8_t, file_buffer_release>(static_cast<std::uint8_t*>(std::malloc(bytes)));
}

}  // namespace

outcome read_bytes_of(const std::filesystem::path& path, std::size_t limit, file_bytes& read) {
  std::FILE* file = nullptr;
  outcome opened = open_input(path, file);
  if (!opened) return opened;
  // Frees any earlier buffer before the new one is allocated. A failed open returns above and
  // leaves `read` untouched.
  read = file_bytes{};
  stat_buffer st;
  // A regular file is read in one piece of its size (at most the limit) and
  // one more byte, when it says one.
  const bool sized = stat_of(file, st) == 0 && (st.st_mode & S_IFMT) == S_IFREG && st.st_size >= 0;
  // The limit is applied in 64 bits before narrowing: a file of 3,000,000 bytes with limit
  // 1,000,000 gives a first piece of 1,000,001.
  const std::size_t first =
      sized ? static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit)) + 1
            : std::size_t{1} << 16;
  std::size_t got = 0, room = 0;
  bool out_of_memory = false;
  for (std::size_t chunk = first;; chunk *= 2) {
    const std::size_t want = std::min(chunk, limit + 1 - got);
    // Without a known size, the first piece is 65,536 bytes and the second 131,072, so the second
    // buffer has 196,608 bytes and takes over the first 65,536.
    if (got + want > room) {
      auto grown = uncleared_buffer(got + want);
      if (!grown) {
        out_of_memory = true;
        break;
      }
      if (got > 0) std::memcpy(grown.get(), read.data.get(), got);
      // Frees the old buffer, so the copy has to come first.
      read.data = std::move(grown);
      room = got + want;
    }
    const std::size_t now = std::fread(read.data.get() + got, 1, want, file);
    got += now;
    if (now < want || got > limit) break;
  }
  const int read_errno = errno;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // On this and the next failure `size` is still 0 and `complete` false, whatever the buffer
  // holds.
  if (out_of_memory) return outcome::failure("cannot read " + name_of(path) + ": not enough memory");
  if (failed) return outcome::system_failure("cannot read " + name_of(path), read_errno);
  read.complete = got <= limit;
  // The extra byte may stay in the buffer past `size`; it is not part of the result.
  read.size = read.complete ? got : limit;
  return outcome::ok();
}

outcome read_range(const std::filesystem::path& path, std::uint64_t offset, std::size_t size,
                   bytes& out) {
  std::FILE* file = nullptr;
  outcome opened = open_input(path, file);
  if (!opened) return opened;
  // No more than the file holds past the offset: a page zeroed and not
  // read into costs a page fault all the same.
  std::error_code error;
  const std::uintmax_t file_size = std::filesystem::file_size(path, error);
  // For a 1,000-byte file, offset 900 and size 4,096 give 100, and offset 1,000 gives 0. When the
  // size cannot be had, the requested size stands.
  if (!error)
    size = file_size <= offset
               ? 0
               : static_cast<std::size_t>(std::min<std::uintmax_t>(size, file_size - offset));
  out.assign(size, 0);
  std::size_t got = 0;
  const bool read = read_at(file, offset, out.data(), size, got);
  const int read_errno = errno;
  std::fclose(file);
  if (!read) return outcome::system_failure("cannot read " + name_of(path), read_errno);
  // Drops the zeroed tail when fewer bytes came than were asked for.
  out.resize(got);
  return outcome::ok();
}

}  // namespace cli
