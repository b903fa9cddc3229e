// Reading files for the command-line tools, with the system's reason in
// every failure, and the decompressor's output file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "cli/outcome.h"

namespace cli {

using bytes = std::vector<std::uint8_t>;

// The name of `path` for messages, in UTF-8: control characters and bytes
// that are not UTF-8 escaped, at most 512 bytes of it shown (vark::shown).
std::string name_of(const std::filesystem::path& path);

// The name of `path` as it is, in UTF-8 where the system's names are, for
// what is not a message: a report's field, a manifest, a comparison.
std::string raw_name_of(const std::filesystem::path& path);

// Opens `path` with a C stdio `mode` ("rb", "wb"); null on failure, with
// errno set.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// True when `file` is a folder (which some systems let "rb" open).
bool is_folder(std::FILE* file);

// True when both paths name one existing file (same path, another spelling,
// a symbolic or hard link).  False when either does not exist.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Reads up to `size` bytes from `file` at absolute `offset` into `out`
// and stores the count in `got`; fewer bytes than asked is the end of the
// file.  Returns false, with errno set, when the seek or the read fails.
bool read_at(std::FILE* file, std::uint64_t offset, std::uint8_t* out, std::size_t size,
             std::size_t& got);

// What read_start_of read.
struct start_of_file {
  bytes content;          // at most the limit asked for
  bool complete = false;  // the file holds no more than `content`
};

// Reads the file at `path` up to `limit` bytes, and one more to learn
// whether it holds more, never the rest: /dev/zero or a huge file cost no
// more than `limit`.  Refuses a folder.
outcome read_start_of(const std::filesystem::path& path, std::size_t limit, start_of_file& read);

// A file's bytes in a buffer that nothing clears before the file is read
// into it: reading a large image costs the copy, not a fill as well.
// Frees the buffer of file_bytes: from the free store, or a mapping of
// `mapped` bytes from `base` (a large buffer on Linux, in huge pages where
// offered, so that the system provides a few pages rather than thousands).
struct file_buffer_release {
  void* base = nullptr;
  std::size_t mapped = 0;
  void operator()(std::uint8_t* p) const;
};

struct file_bytes {
  std::unique_ptr<std::uint8_t, file_buffer_release> data;  // size bytes or more; may be null when size is 0
  std::size_t size = 0;
  bool complete = false;  // the file holds no more than `size` bytes
};

// Reads the file at `path` as read_start_of does, up to `limit` bytes and
// one more to learn whether it holds more, into a buffer sized from the
// file's size where it has one.  Refuses a folder.
outcome read_bytes_of(const std::filesystem::path& path, std::size_t limit, file_bytes& read);

// Reads up to `size` bytes of the file at `path` from `offset` into `out`
// (fewer at its end, none past it).  Refuses a folder.
outcome read_range(const std::filesystem::path& path, std::uint64_t offset, std::size_t size,
                   bytes& out);

// Opens `path` for writing as "wb" would (created when missing, same
// permissions), but keeps what it holds until truncate_output: a run that
// fails before it has anything to write leaves an earlier file whole.
// Null on failure.
std::FILE* open_output_keeping(const std::filesystem::path& path);

// Empties an output from open_output_keeping when it is a regular file
// (a device or a pipe is left alone) and rewinds it.  False on failure.
bool truncate_output(std::FILE* file);

// Ends an output from open_output_keeping at `size` bytes when it is a
// regular file (a device or a pipe is left alone), after flushing what was
// written; the position stays.  False on failure.
bool cut_output(std::FILE* file, std::uint64_t size);

}  // namespace cli
