// The POSIX half of cli/safe_write.cc: an flock on the file itself,
// a hard link for a new file, fsync of the file and of its folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "cli/files.h"
#include "cli/safe_write_platform.h"

namespace cli {
namespace safe_write_detail {

struct file_lock {
  int fd = -1;
  struct stat st {};
};

void release_lock(file_lock* lock) {
  if (lock->fd >= 0) close(lock->fd);
  delete lock;
}

void remove_pending_temp() { unlink(pending_temp); }

bool system_random(std::uint64_t& value) {
  // The system call itself: std::random_device first asks the processor
  // what it offers, which costs more than the call in a virtual machine.
  return getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value);
}

std::vector<std::string> names_starting_with(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  // Compared where they lie: a folder of many files costs no string each.
  while (const dirent* entry = readdir(dir))
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
        std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

outcome lock_and_read(const fs::path& target, const write_rules& rules, current_file& current) {
  current.lock.reset(new file_lock);
  file_lock& lock = *current.lock;
  // A run that replaced the file while this one waited for the lock leaves
  // it holding the old file: then lock the new one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    lock.fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (lock.fd < 0) {
      if (errno == ENOENT) return outcome::ok();
      return outcome::system_failure("cannot open " + name_of(target), errno);
    }
    if (fstat(lock.fd, &lock.st) != 0)
      return outcome::system_failure("cannot open " + name_of(target), errno);
    if (!S_ISREG(lock.st.st_mode))
      return outcome::failure(name_of(target) + " is not a regular file");
    if ((lock.st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0)
      return outcome::failure(name_of(target) + " is read-only");
    int locked;
    while ((locked = flock(lock.fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) return outcome::system_failure("cannot lock " + name_of(target), errno);
    struct stat now;
    if (stat(target.c_str(), &now) == 0 && now.st_dev == lock.st.st_dev &&
        now.st_ino == lock.st.st_ino) {
      current.exists = true;
      fstat(lock.fd, &lock.st);
      outcome fits = check_size(target, static_cast<std::uint64_t>(lock.st.st_size), rules);
      if (!fits) return fits;
      return rules.reads_current ? read_current(target, current) : outcome::ok();
    }
    close(lock.fd);
    lock.fd = -1;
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
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
              current.exists ? 0600 : 0666);
    const int open_errno = errno;
    if (fd >= 0) remember_temp(temp);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd >= 0) break;
    if (open_errno != EEXIST) return temp_refused(target, open_errno);
  }
  if (fd < 0) return temp_refused(target, EEXIST);
  if (current.exists) {
    const file_lock& lock = *current.lock;
    // Owner and group first: changing them may clear set-id bits.
    if (fchown(fd, lock.st.st_uid, lock.st.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), lock.st.st_gid) != 0) {
      // Not allowed: the new file is the writer's own, as any new file.
    }
    if (fchmod(fd, lock.st.st_mode & 07777) != 0)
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

bool sync_file(int fd) { return fsync(fd) == 0; }

bool close_file(int fd) { return close(fd) == 0; }

long long read_piece_at(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  ssize_t got;
  while ((got = pread(fd, data, size, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
  }
  return got;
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
  const bool synced = fd >= 0 && (fsync(fd) == 0 || errno == EINVAL || errno == EROFS);
  const int sync_errno = errno;
  if (fd >= 0) close(fd);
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
long long write_piece(int fd, const std::uint8_t* data, std::size_t size) {
  ssize_t wrote;
  while ((wrote = write(fd, data, size)) < 0 && errno == EINTR) {
  }
  return wrote;
}

outcome check_folder_writable(const fs::path& target, const fs::path& folder) {
  if (access(folder.c_str(), W_OK | X_OK) != 0) return temp_refused(target, errno);
  return outcome::ok();
}

bool standard_output_is_terminal() { return isatty(fileno(stdout)) != 0; }

unsigned long own_process_id() { return static_cast<unsigned long>(getpid()); }

bool process_is_gone(unsigned long pid) {
  const pid_t id = static_cast<pid_t>(pid);
  if (id <= 0 || static_cast<unsigned long>(id) != pid) return false;
  return kill(id, 0) != 0 && errno == ESRCH;
}

bool names_own_descriptor(const fs::path& path, int& fd) {
  const std::string name = path.filename().native();
  if (name.empty() || name.size() > 6 || name.find_first_not_of("0123456789") != std::string::npos)
    return false;
  std::error_code error;
  const fs::path folder = fs::canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), error);
  if (error) return false;
  const fs::path own = fs::path("/proc") / std::to_string(getpid()) / "fd";
  if (folder != own && folder != "/dev/fd") return false;
  const int number = std::stoi(name);
  if (fcntl(number, F_GETFD) == -1) return false;
  fd = number;
  return true;
}

bool is_stream(const fs::path& target) {
  struct stat st;
  return stat(target.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

int open_stream(const fs::path& target) {
  int fd;
  while ((fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  return fd;
}

bool close_stream(int fd) { return close(fd) == 0 || errno == EINTR; }

}  // namespace safe_write_detail
}  // namespace cli
