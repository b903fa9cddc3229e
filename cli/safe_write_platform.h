// The halves of cli/safe_write.cc: what every system shares (in
// safe_write.cc) and what each does its own way (safe_write_posix.cc,
// safe_write_windows.cc; one is built).  Private to those files.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "cli/outcome.h"
#include "cli/safe_write.h"

namespace cli {
namespace safe_write_detail {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// Shared (safe_write.cc).

// The temporary file of the write in progress, for the interrupt handler.
extern fs::path::value_type pending_temp[];
extern volatile std::sig_atomic_t temp_pending;

// What move_into_place says when a new file's name was taken meanwhile.
extern const char already_exists[];

// Removes the pending temporary file and ends the run by `signal_number`.
extern "C" void on_interrupt(int signal_number);

// A name for the temporary file beside `target`; hidden, and unlikely to
// be taken, though creation still checks that it is not:
// ".NAME.vark-PID-XXXXXXXX", with the writing process's id and 8 random
// letters or digits.
fs::path temporary_name(const fs::path& target);

// The process id that `name` (a file name, not a path) of a temporary file
// beside `target` carries, or 0 when the name is not of that form.
unsigned long temporary_creator(const fs::path& target, const fs::path& name);

// The names in `folder` that begin with `prefix` (both in the system's own
// characters), without "." and ".."; none when the folder can't be read.
std::vector<fs::path::string_type> names_starting_with(const fs::path& folder,
                                                       const fs::path::string_type& prefix);

// Sets `value` from the system's randomness; false when it gives none.
bool system_random(std::uint64_t& value);

// Notes `temp` as the file for the interrupt handler to remove.
void remember_temp(const fs::path& temp);

// Why a temporary file could not be made in the folder of `target`.
outcome temp_refused(const fs::path& target, int errno_value);

// Refuses an existing file larger than `rules` allow.
outcome check_size(const fs::path& target, std::uint64_t size, const write_rules& rules);

// The lock a system holds on the current file (defined by each half).
struct file_lock;
// Releases and frees a lock (defined by each half).
void release_lock(file_lock* lock);
struct lock_releaser {
  void operator()(file_lock* lock) const { release_lock(lock); }
};

// What the lock found: whether the file exists, its content and the lock.
struct current_file {
  bool exists = false;
  bytes content;
  std::unique_ptr<file_lock, lock_releaser> lock;
};

// Reads the whole current file into `current.content`.
outcome read_current(const fs::path& target, current_file& current);

// Each system's own (safe_write_posix.cc or safe_write_windows.cc).

// Removes the pending temporary file; safe in a signal handler.
void remove_pending_temp();

// Locks `target` when it exists and reads it as `rules` say.
outcome lock_and_read(const fs::path& target, const write_rules& rules, current_file& current);

// Creates the temporary file beside `target` exclusively, with the current
// file's permissions; `fd` is its descriptor.
outcome create_temp(const fs::path& target, const current_file& current, fs::path& temp, int& fd);

// Writes up to `size` bytes; the count written, or negative with errno set.
long long write_piece(int fd, const std::uint8_t* data, std::size_t size);

// Flushes `fd` to the disk and closes it; false with errno set.
bool sync_and_close(int fd);

// Flushes `fd` to the disk; false with errno set.
bool sync_file(int fd);

// Closes `fd`; false with errno set.
bool close_file(int fd);

// Reads up to `size` bytes of `fd` at `offset` into `data`: the count, 0
// at the end, or -1 with errno set.
long long read_piece_at(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t size);

// Renames `temp` to `target`, over an existing file only when `replace`.
outcome move_into_place(const fs::path& temp, const fs::path& target, bool replace);

// Flushes the folder of `target` to the disk.
outcome sync_folder(const fs::path& target);

// Sets on_interrupt as the handler of the signals that end a run.
void install_handlers();

// For a rehearsal: refuses a `folder` (of `target`) that can't take files.
outcome check_folder_writable(const fs::path& target, const fs::path& folder);

// Whether standard output is a terminal.
bool standard_output_is_terminal();

// This process's id.
unsigned long own_process_id();

// True only when no process `pid` runs on this machine (false when unsure).
bool process_is_gone(unsigned long pid);

// Sets `fd` when `path` itself (not what it links to) names one of this
// process's open descriptors (/dev/fd/N, /proc/self/fd/N); false otherwise.
bool names_own_descriptor(const fs::path& path, int& fd);

// Whether `target` exists and is something written as a stream, in place:
// a character device, a pipe or a socket (never a regular file or folder).
bool is_stream(const fs::path& target);

// Opens the stream `target` for writing, without creating or truncating
// anything; `fd` is its descriptor, or negative with errno set.
int open_stream(const fs::path& target);

// Closes a descriptor that open_stream gave; false with errno set.
bool close_stream(int fd);

}  // namespace safe_write_detail
}  // namespace cli
