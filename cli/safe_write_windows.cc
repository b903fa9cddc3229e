// The Windows half of cli/safe_write.cc: a companion lock file opened
// without sharing, MoveFileExW with write-through.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <random>
#include <system_error>

#include "cli/files.h"
#include "cli/safe_write_platform.h"

namespace cli {
namespace safe_write_detail {

// Owns the handle of the companion ".lock" file, not one of the target. INVALID_HANDLE_VALUE means
// nothing is held, which is how release_lock tells whether there is a handle to close.
struct file_lock {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

void release_lock(file_lock* lock) {
  // Closing the handle is the whole release: lock_and_read opened the file with
  // FILE_FLAG_DELETE_ON_CLOSE, so the system removes it at the same moment.
  if (lock->handle != INVALID_HANDLE_VALUE) CloseHandle(lock->handle);
  delete lock;
}

void remove_pending_temp() { _wunlink(pending_temp); }

bool system_random(std::uint64_t& value) {
  try {
    std::random_device device;
    // Each draw gives 32 bits; the first fills the upper half and the second the lower.
    value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::wstring> names_starting_with(const fs::path& folder, const std::wstring& prefix) {
  std::vector<std::wstring> names;
  std::error_code error;
  // The iterator leaves out "." and ".." by itself. An error ends the loop without throwing, and
  // the names gathered so far are returned.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::wstring name = entry->path().filename().native();
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  return names;
}

// Windows can't rename over an open file, so the lock is a companion file
// opened with no sharing and deleted when closed.
outcome lock_and_read(const fs::path& target, const write_rules& rules, current_file& current) {
  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  // A missing target is a success with `exists` still false and no lock taken, so no ".lock" file
  // appears for a new file.
  if (!fs::exists(status)) return outcome::ok();
  if (!fs::is_regular_file(status)) return outcome::failure(name_of(target) + " is not a regular file");
  if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
    return outcome::failure(name_of(target) + " is read-only");
  fs::path lock_path = target;
  lock_path += ".lock";
  current.lock.reset(new file_lock);
  // A reference into current.lock, so each return below leaves the handle with its owner, which
  // closes it.
  HANDLE& lock = current.lock->handle;
  for (int attempt = 0;; ++attempt) {
    lock = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock != INVALID_HANDLE_VALUE) break;
    const DWORD why = GetLastError();
    // Only these two errors are worth waiting out: another run holds the file open, or its
    // deletion is still pending, which Windows reports as access denied. With 600 sleeps of 50 ms,
    // the wait lasts about 30 seconds before the refusal.
    if ((why != ERROR_SHARING_VIOLATION && why != ERROR_ACCESS_DENIED) || attempt == 600)
      return outcome::failure("cannot lock " + name_of(target) + " (" +
                              std::system_category().message(static_cast<int>(why)) +
                              "); another run may be writing it");
    Sleep(50);
  }
  current.exists = true;
  // Measured only once the lock is held, since a run that held it before may have replaced the
  // file with one of another size.
  const std::uint64_t size = fs::file_size(target, error);
  if (error) return outcome::failure("cannot read " + name_of(target) + ": " + error.message());
  outcome fits = check_size(target, size, rules);
  if (!fits) return fits;
  return rules.reads_current ? read_current(target, current) : outcome::ok();
}

outcome create_temp(const fs::path& target, const current_file&, fs::path& temp, int& fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = temporary_name(target);
    // _O_EXCL makes a taken name fail with EEXIST, which leads to another random name, up to 100
    // times. _O_BINARY keeps the runtime from translating line ends, and _O_RDWR lets
    // read_piece_at use the same descriptor.
    fd = _wopen(temp.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      remember_temp(temp);
      return outcome::ok();
    }
    if (errno != EEXIST) return temp_refused(target, errno);
  }
  return temp_refused(target, EEXIST);
}

bool sync_and_close(int fd) {
  const bool synced = _commit(fd) == 0;
  const int sync_errno = errno;
  const bool closed = _close(fd) == 0;
  // _close runs even after a failed flush, so the descriptor is not leaked, but it may overwrite
  // errno; the flush's error came first and is the one to report.
  if (!synced) errno = sync_errno;
  return synced && closed;
}

outcome move_into_place(const fs::path& temp, const fs::path& target, bool replace) {
  // Without MOVEFILE_REPLACE_EXISTING the move itself fails when the target exists, so a new file
  // needs no separate check that another run could slip past.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(temp.c_str(), target.c_str(), flags)) return outcome::ok();
  const DWORD why = GetLastError();
  if (!replace && (why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS))
    return outcome::failure(already_exists);
  return outcome::failure("cannot replace " + name_of(target) + ": " +
                          std::system_category().message(static_cast<int>(why)));
}

outcome sync_folder(const fs::path&) { return outcome::ok(); }  // MOVEFILE_WRITE_THROUGH did

void install_handlers() {
  // The Windows C runtime has no SIGHUP, so two signals are set here.
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
}

// WriteFile itself: on a full disk the C runtime's _write has been seen to
// take the short write before the failure for an error of its own (EINVAL,
// under Wine), where WriteFile says ERROR_DISK_FULL.
bool sync_file(int fd) { return _commit(fd) == 0; }

bool close_file(int fd) { return _close(fd) == 0; }

long long read_piece_at(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  // This moves the descriptor's own position, unlike pread in the POSIX half: a write_piece that
  // follows on `fd` continues from where the read ended.
  if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  // _read takes an unsigned count, so one call is capped at 1 MiB. A request for 3 MiB yields at
  // most 1,048,576 bytes, and the caller has to go on from the new offset.
  return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 20)));
}

long long write_piece(int fd, const std::uint8_t* data, std::size_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  DWORD done = 0;
  if (WriteFile(handle, data, static_cast<DWORD>(size), &done, nullptr)) return done;
  const DWORD why = GetLastError();
  // Callers read errno, which WriteFile does not set, so its error is translated: a full disk and
  // a denied access keep their meaning, and the rest become EIO.
  errno = why == ERROR_DISK_FULL || why == ERROR_HANDLE_DISK_FULL ? ENOSPC
          : why == ERROR_ACCESS_DENIED                            ? EACCES
                                                                  : EIO;
  return -1;
}

outcome check_folder_writable(const fs::path&, const fs::path&) { return outcome::ok(); }

bool standard_output_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

unsigned long own_process_id() { return GetCurrentProcessId(); }

bool process_is_gone(unsigned long pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process) {
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, hence the
    // look at its exit code. One that exited with STILL_ACTIVE's own value counts as running,
    // which errs towards keeping its temporary file.
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
  }
  // Other errors, such as a denied access, leave it open whether the process runs, so they answer
  // false.
  return GetLastError() == ERROR_INVALID_PARAMETER;  // no process of that id
}

// Windows has no paths that stand for a process's own descriptors, and
// writes its devices (NUL, CON) through the same calls as files: every
// output goes the way of a file.
bool names_own_descriptor(const fs::path&, int&) { return false; }

bool is_stream(const fs::path&) { return false; }

int open_stream(const fs::path& target) { return _wopen(target.c_str(), _O_WRONLY | _O_BINARY); }

bool close_stream(int fd) { return _close(fd) == 0; }

}  // namespace safe_write_detail
}  // namespace cli
