#include "cli/safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "cli/console.h"
#include "cli/files.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace cli {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// The temporary file of the write in progress, for the interrupt handler.
#ifdef _WIN32
wchar_t pending_temp[32768];
#else
char pending_temp[4096];
#endif
volatile std::sig_atomic_t temp_pending = 0;

// Set by rehearse_writes: --dry-run.
bool rehearsal = false;

// What move_into_place says when a new file's name was taken meanwhile.
const char already_exists[] = "already exists";

extern "C" void on_interrupt(int signal_number) {
  if (temp_pending) {
#ifdef _WIN32
    _wunlink(pending_temp);
#else
    unlink(pending_temp);
#endif
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// A name for the temporary file beside `target`; hidden, and unlikely to
// be taken, though creation still checks that it is not.
fs::path temporary_name(const fs::path& target) {
  static std::mt19937_64 random{std::random_device{}() ^
                                static_cast<std::uint64_t>(std::time(nullptr))};
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += letters[random() % (sizeof letters - 1)];
  fs::path temp = target;
  temp.replace_filename("." + target.filename().u8string() + ".vark-" + suffix);
  return temp;
}

void remember_temp(const fs::path& temp) {
  const auto& native = temp.native();
  if (native.size() >= sizeof pending_temp / sizeof pending_temp[0]) return;
  std::copy(native.begin(), native.end(), pending_temp);
  pending_temp[native.size()] = 0;
  temp_pending = 1;
}

// Drops the temporary file of a write that did not complete.
void discard_temp(const fs::path& temp) {
  std::error_code ignored;
  fs::remove(temp, ignored);
  temp_pending = 0;
}

std::string folder_name(const fs::path& target) {
  const fs::path folder = target.parent_path();
  return folder.empty() ? "." : name_of(folder);
}

// Why a temporary file could not be made in the folder of `target`.
outcome temp_refused(const fs::path& target, int errno_value) {
  const std::string folder = folder_name(target);
  if (errno_value == ENOENT)
    return outcome::failure("cannot write " + name_of(target) + ": the folder " + folder +
                            " does not exist");
  if (errno_value == EACCES || errno_value == EPERM || errno_value == EROFS)
    return outcome::failure("cannot create a temporary file in the folder " + folder + " (" +
                            reason_of(errno_value) + "); the folder must be writable");
  return outcome::system_failure("cannot create a temporary file in the folder " + folder,
                                 errno_value);
}

bool write_all(int fd, const bytes& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const std::size_t piece = std::min<std::size_t>(content.size() - done, 1 << 20);
#ifdef _WIN32
    const int wrote = _write(fd, content.data() + done, static_cast<unsigned>(piece));
#else
    const ssize_t wrote = write(fd, content.data() + done, piece);
    if (wrote < 0 && errno == EINTR) continue;
#endif
    if (wrote <= 0) {
      if (wrote == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Reads the whole file at `path` into `content`; false with errno set.
bool read_back(const fs::path& path, bytes& content) {
  std::FILE* file = open_file(path, "rb");
  if (!file) return false;
  content.clear();
  std::uint8_t chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    content.insert(content.end(), chunk, chunk + got);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// Reads the file at `path` back and sets `same` when it holds exactly
// `expected`, comparing piece by piece; false with errno set.
bool reads_back_as(const fs::path& path, const bytes& expected, bool& same) {
  std::FILE* file = open_file(path, "rb");
  if (!file) return false;
  std::uint8_t chunk[1 << 14];
  std::size_t done = 0, got;
  same = true;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (same && (got > expected.size() - done || std::memcmp(chunk, expected.data() + done, got) != 0))
      same = false;
    done += got;
  }
  same = same && done == expected.size();
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// What the lock found: whether the file exists, its content and metadata.
struct current_file {
  bool exists = false;
  bytes content;
#ifdef _WIN32
  HANDLE lock = INVALID_HANDLE_VALUE;
  ~current_file() {
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
  }
#else
  int fd = -1;
  struct stat st {};
  ~current_file() {
    if (fd >= 0) close(fd);
  }
#endif
};

outcome check_size(const fs::path& target, std::uint64_t size, const write_rules& rules) {
  if (size <= rules.max_existing_size) return outcome::ok();
  return outcome::failure(name_of(target) + " is " + std::to_string(size) +
                          " bytes; files up to " + std::to_string(rules.max_existing_size) +
                          " bytes are rewritten");
}

outcome refuse_existing(const fs::path& target, const write_rules& rules) {
  return outcome::failure(name_of(target) + " already exists" +
                          (rules.replace_hint.empty() ? "" : "; " + rules.replace_hint));
}

outcome read_current(const fs::path& target, current_file& current) {
  if (!read_back(target, current.content))
    return outcome::system_failure("cannot read " + name_of(target), errno);
  return outcome::ok();
}

#ifdef _WIN32
// Windows can't rename over an open file, so the lock is a companion file
// opened with no sharing and deleted when closed.
outcome lock_and_read(const fs::path& target, const write_rules& rules, current_file& current) {
  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  if (!fs::exists(status)) return outcome::ok();
  if (!fs::is_regular_file(status)) return outcome::failure(name_of(target) + " is not a regular file");
  if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
    return outcome::failure(name_of(target) + " is read-only");
  fs::path lock_path = target;
  lock_path += ".lock";
  for (int attempt = 0;; ++attempt) {
    current.lock = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                               nullptr);
    if (current.lock != INVALID_HANDLE_VALUE) break;
    const DWORD why = GetLastError();
    if ((why != ERROR_SHARING_VIOLATION && why != ERROR_ACCESS_DENIED) || attempt == 600)
      return outcome::failure("cannot lock " + name_of(target) + " (" +
                              std::system_category().message(static_cast<int>(why)) +
                              "); another run may be writing it");
    Sleep(50);
  }
  current.exists = true;
  const std::uint64_t size = fs::file_size(target, error);
  if (error) return outcome::failure("cannot read " + name_of(target) + ": " + error.message());
  outcome fits = check_size(target, size, rules);
  if (!fits) return fits;
  return rules.reads_current ? read_current(target, current) : outcome::ok();
}

outcome create_temp(const fs::path& target, const current_file&, fs::path& temp, int& fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = temporary_name(target);
    fd = _wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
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
  if (!synced) errno = sync_errno;
  return synced && closed;
}

outcome move_into_place(const fs::path& temp, const fs::path& target, bool replace) {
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
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
}

#else
outcome lock_and_read(const fs::path& target, const write_rules& rules, current_file& current) {
  // A run that replaced the file while this one waited for the lock leaves
  // it holding the old file: then lock the new one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    current.fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (current.fd < 0) {
      if (errno == ENOENT) return outcome::ok();
      return outcome::system_failure("cannot open " + name_of(target), errno);
    }
    if (fstat(current.fd, &current.st) != 0)
      return outcome::system_failure("cannot open " + name_of(target), errno);
    if (!S_ISREG(current.st.st_mode))
      return outcome::failure(name_of(target) + " is not a regular file");
    if ((current.st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0)
      return outcome::failure(name_of(target) + " is read-only");
    int locked;
    while ((locked = flock(current.fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) return outcome::system_failure("cannot lock " + name_of(target), errno);
    struct stat now;
    if (stat(target.c_str(), &now) == 0 && now.st_dev == current.st.st_dev &&
        now.st_ino == current.st.st_ino) {
      current.exists = true;
      fstat(current.fd, &current.st);
      outcome fits = check_size(target, static_cast<std::uint64_t>(current.st.st_size), rules);
      if (!fits) return fits;
      return rules.reads_current ? read_current(target, current) : outcome::ok();
    }
    close(current.fd);
    current.fd = -1;
  }
  return outcome::failure("cannot lock " + name_of(target) + ": it keeps being replaced");
}

outcome create_temp(const fs::path& target, const current_file& current, fs::path& temp, int& fd) {
  sigset_t interrupts, before;
  sigemptyset(&interrupts);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, s);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = temporary_name(target);
    // Created with no permission beyond the owner's until it has the old
    // file's own; the name is noted for the handler before a signal can end
    // the run.
    sigprocmask(SIG_BLOCK, &interrupts, &before);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
              current.exists ? 0600 : 0666);
    const int open_errno = errno;
    if (fd >= 0) remember_temp(temp);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd >= 0) break;
    if (open_errno != EEXIST) return temp_refused(target, open_errno);
  }
  if (fd < 0) return temp_refused(target, EEXIST);
  if (current.exists) {
    // Owner and group first: changing them may clear set-id bits.
    if (fchown(fd, current.st.st_uid, current.st.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), current.st.st_gid) != 0) {
      // Not allowed: the new file is the writer's own, as any new file.
    }
    if (fchmod(fd, current.st.st_mode & 07777) != 0)
      return outcome::system_failure("cannot give the temporary file " + name_of(target) +
                                         "'s permissions",
                                     errno);
  }
  return outcome::ok();
}

bool sync_and_close(int fd) {
  const bool synced = fsync(fd) == 0;
  const int sync_errno = errno;
  const bool closed = close(fd) == 0;
  if (!synced) errno = sync_errno;
  return synced && closed;
}

outcome move_into_place(const fs::path& temp, const fs::path& target, bool replace) {
  if (replace) {
    if (rename(temp.c_str(), target.c_str()) == 0) return outcome::ok();
    return outcome::system_failure("cannot replace " + name_of(target), errno);
  }
  // A hard link never replaces a file that appeared meanwhile.
  if (link(temp.c_str(), target.c_str()) == 0) {
    unlink(temp.c_str());
    return outcome::ok();
  }
  if (errno == EEXIST) return outcome::failure(already_exists);
  // A file system without hard links: the check and the rename are apart.
  if (access(target.c_str(), F_OK) == 0) return outcome::failure(already_exists);
  if (rename(temp.c_str(), target.c_str()) == 0) return outcome::ok();
  return outcome::system_failure("cannot create " + name_of(target), errno);
}

outcome sync_folder(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return outcome::system_failure("cannot flush the folder " + name_of(folder), errno);
  const bool synced = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  const int sync_errno = errno;
  close(fd);
  if (!synced)
    return outcome::system_failure(name_of(target) + " was written, but its folder could not be "
                                   "flushed to disk",
                                   sync_errno);
  return outcome::ok();
}

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}
#endif

// The file a symbolic link at `path` leads to, or `path` itself.
outcome resolve_target(const fs::path& path, fs::path& target) {
  std::error_code error;
  target = path;
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    target = fs::weakly_canonical(path, error);
    if (error) return outcome::failure("cannot follow the link " + name_of(path) + ": " + error.message());
  }
  return outcome::ok();
}

// Writes `content` to the fresh temporary file `fd`, flushes it to the disk
// and reads it back.
outcome fill_temp(const fs::path& target, const fs::path& temp, int fd, const bytes& content) {
  const bool written = write_all(fd, content);
  const int write_errno = errno;
  const bool synced = sync_and_close(fd);
  const int sync_errno = errno;
  if (!written || !synced)
    return outcome::system_failure("cannot write the new content of " + name_of(target),
                                   !written ? write_errno : sync_errno);
  bool same = false;
  if (!reads_back_as(temp, content, same))
    return outcome::system_failure("cannot read back the new content of " + name_of(target), errno);
  if (!same)
    return outcome::failure("the new content of " + name_of(target) + " read back differently");
  return outcome::ok();
}

// The checks of a rehearsal that creating the temporary file would make:
// the folder exists and takes new files.
outcome check_folder(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code error;
  if (!fs::is_directory(folder, error)) return temp_refused(target, ENOENT);
#ifndef _WIN32
  if (access(folder.c_str(), W_OK | X_OK) != 0) return temp_refused(target, errno);
#endif
  return outcome::ok();
}

bool standard_output_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(fileno(stdout)) != 0;
#endif
}

// The content `edit` decides, written to standard output.
outcome write_standard_output(const content_editor& edit) {
  if (standard_output_is_terminal())
    return outcome::failure("standard output is a terminal; redirect it (> file) or give a file "
                            "name (./- names a file called -)");
  bytes next;
  outcome step = edit(nullptr, next);
  if (!step || rehearsal) return step;
  console_write(reinterpret_cast<const char*>(next.data()), next.size());
  console_flush();
  if (console_finish() == console_state::failed)
    return outcome::system_failure("cannot write to standard output", console_errno());
  return outcome::ok();
}

}  // namespace

const option_spec dry_run_option{"dry-run", 0, nullptr,
                                 "make every check and report what would be written, but "
                                 "write nothing"};

void rehearse_writes(bool on) { rehearsal = on; }

bool rehearsing_writes() { return rehearsal; }

bool is_standard_output(const fs::path& path, const write_rules& rules) {
  return rules.dash_is_standard_output && path.native().size() == 1 && path.native()[0] == '-';
}

std::string output_name(const fs::path& path, const write_rules& rules) {
  return is_standard_output(path, rules) ? "standard output" : name_of(path);
}

void install_interrupt_cleanup() { install_handlers(); }

outcome write_file_safely(const fs::path& path, const write_rules& rules,
                          const content_editor& edit) {
  if (is_standard_output(path, rules)) return write_standard_output(edit);
  fs::path target;
  outcome step = resolve_target(path, target);
  if (!step) return step;
  current_file current;
  step = lock_and_read(target, rules, current);
  if (!step) return step;
  if (current.exists && !rules.may_replace) return refuse_existing(target, rules);
  if (!current.exists && !rules.may_create)
    return outcome::failure("cannot open " + name_of(target) + ": " + reason_of(ENOENT));

  bytes next;
  step = edit(current.exists ? &current.content : nullptr, next);
  if (!step) return step;
  if (rehearsal) return check_folder(target);

  install_handlers();
  fs::path temp;
  int fd = -1;
  step = create_temp(target, current, temp, fd);
  if (!step) {
    if (fd >= 0) {
      sync_and_close(fd);
      discard_temp(temp);
    }
    return step;
  }
  step = fill_temp(target, temp, fd, next);
  if (step) step = move_into_place(temp, target, current.exists || rules.may_replace);
  if (!step) {
    discard_temp(temp);
    return step.message() == already_exists ? refuse_existing(target, rules) : step;
  }
  temp_pending = 0;
  return sync_folder(target);
}

}  // namespace cli
