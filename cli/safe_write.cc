/*
 * Replaces a file's content through a temporary file, or sends the content to standard output.
 * write_file_safely resolves links, locks and reads the target, lets the editor decide the new
 * bytes, then creates, fills, verifies and renames the temporary file, and last flushes the
 * folder. The order matters: refusals and the editor come before anything is created, and the lock
 * in current_file is held until the function returns. pending_temp and temp_pending tell the
 * signal handler what to remove, and the rehearsal flag stops a run after its checks.
 */
#include "cli/safe_write.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <system_error>

#include "cli/console.h"
#include "cli/files.h"
#include "cli/safe_write_platform.h"

namespace cli {
namespace safe_write_detail {

namespace {
// Room for the longest path of the system (in its own characters).
constexpr std::size_t pending_capacity = sizeof(fs::path::value_type) == 1 ? 4096 : 32768;
}  // namespace

// A fixed buffer rather than a path object, so that the signal handler can use the name without
// allocating or touching a string that is being changed.
fs::path::value_type pending_temp[pending_capacity];
volatile std::sig_atomic_t temp_pending = 0;

const char already_exists[] = "already exists";

extern "C" void on_interrupt(int signal_number) {
  if (temp_pending) remove_pending_temp();
  // With the default action restored, raising the signal again ends the process by that signal, so
  // its parent sees an interrupted run and not a normal exit.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// For "game.sfc" this gives a name like ".game.sfc.vark-k3x9a0bq" in the same folder, which keeps
// the later rename within one folder.
fs::path temporary_name(const fs::path& target) {
  static std::mt19937_64 random{std::random_device{}() ^
                                static_cast<std::uint64_t>(std::time(nullptr))};
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  // sizeof counts the closing null, so 1 is taken off to pick among the 36 characters only.
  for (int i = 0; i < 8; ++i) suffix += letters[random() % (sizeof letters - 1)];
  fs::path temp = target;
  temp.replace_filename("." + target.filename().u8string() + ".vark-" + suffix);
  return temp;
}

void remember_temp(const fs::path& temp) {
  const auto& native = temp.native();
  if (native.size() >= pending_capacity) return;
  std::copy(native.begin(), native.end(), pending_temp);
  pending_temp[native.size()] = 0;
  // Set last: a handler that sees the flag must find the whole name and its terminator in the
  // buffer.
  temp_pending = 1;
}

namespace {

std::string folder_name(const fs::path& target) {
  const fs::path folder = target.parent_path();
  // A bare file name has no parent path; its folder is the current one.
  return folder.empty() ? "." : name_of(folder);
}

}  // namespace

outcome temp_refused(const fs::path& target, int errno_value) {
  const std::string folder = folder_name(target);
  // The temporary file is a new name, so its own absence can't be the cause: ENOENT points at the
  // folder.
  if (errno_value == ENOENT)
    return outcome::failure("cannot write " + name_of(target) + ": the folder " + folder +
                            " does not exist");
  if (errno_value == EACCES || errno_value == EPERM || errno_value == EROFS)
    return outcome::failure("cannot create a temporary file in the folder " + folder + " (" +
                            reason_of(errno_value) + "); the folder must be writable");
  return outcome::system_failure("cannot create a temporary file in the folder " + folder,
                                 errno_value);
}

outcome check_size(const fs::path& target, std::uint64_t size, const write_rules& rules) {
  // The limit itself still passes: with the default of 64 << 20, a file of 67108864 bytes is
  // accepted and one byte more is refused.
  if (size <= rules.max_existing_size) return outcome::ok();
  return outcome::failure(name_of(target) + " is " + std::to_string(size) +
                          " bytes; files up to " + std::to_string(rules.max_existing_size) +
                          " bytes are rewritten");
}

namespace {

// Set by rehearse_writes: --dry-run.
bool rehearsal = false;

// Drops the temporary file of a write that did not complete.
void discard_temp(const fs::path& temp) {
  // The error_code overload doesn't throw, and its result is dropped so that the caller still
  // reports the failure that led here.
  std::error_code ignored;
  fs::remove(temp, ignored);
  // Cleared after the removal, so an interrupt between the two steps still finds the file noted.
  temp_pending = 0;
}

bool write_all(int fd, const bytes& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    // Pieces are at most 1 MiB, and a short write only moves `done` on by what was taken: 2.5 MiB
    // needs at least three calls. Empty content needs none and succeeds.
    const std::size_t piece = std::min<std::size_t>(content.size() - done, 1 << 20);
    const long long wrote = write_piece(fd, content.data() + done, piece);
    if (wrote <= 0) {
      // A count of zero sets no errno, so one is chosen here for the caller's message.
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
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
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
    // The order of the tests matters. Once `same` is false, `done` may pass the expected size and
    // the subtraction would wrap; the length test then keeps memcmp inside `expected`.
    if (same && (got > expected.size() - done || std::memcmp(chunk, expected.data() + done, got) != 0))
      same = false;
    done += got;
  }
  // Catches a file that is too short: 3 matching bytes of an expected 5 pass the loop, but `done`
  // is 3.
  same = same && done == expected.size();
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

outcome refuse_existing(const fs::path& target, const write_rules& rules) {
  return outcome::failure(name_of(target) + " already exists" +
                          (rules.replace_hint.empty() ? "" : "; " + rules.replace_hint));
}

}  // namespace

outcome read_current(const fs::path& target, current_file& current) {
  if (!read_back(target, current.content))
    return outcome::system_failure("cannot read " + name_of(target), errno);
  return outcome::ok();
}

namespace {

// The file a symbolic link at `path` leads to, or `path` itself.
outcome resolve_target(const fs::path& path, fs::path& target) {
  std::error_code error;
  target = path;
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    // The rename replaces whatever name it is given, so it must get the link's target or the link
    // itself would be lost. The weak form also accepts a target that doesn't exist yet.
    target = fs::weakly_canonical(path, error);
    if (error) return outcome::failure("cannot follow the link " + name_of(path) + ": " + error.message());
  }
  return outcome::ok();
}

// Writes `content` to the fresh temporary file `fd`, flushes it to the disk
// and reads it back.
outcome fill_temp(const fs::path& target, const fs::path& temp, int fd, const bytes& content) {
  const bool written = write_all(fd, content);
  // Saved at once, because sync_and_close may change errno. It runs even after a failed write,
  // since it also closes the descriptor.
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
  return check_folder_writable(target, folder);
}

// The content `edit` decides, written to standard output.
outcome write_standard_output(const content_editor& edit) {
  // Checked before the editor runs, and in a rehearsal too.
  if (standard_output_is_terminal())
    return outcome::failure("standard output is a terminal; redirect it (> file) or give a file "
                            "name (./- names a file called -)");
  bytes next;
  // Standard output has no current content, so the editor gets null, as for a new file.
  outcome step = edit(nullptr, next);
  if (!step || rehearsal) return step;
  console_write(reinterpret_cast<const char*>(next.data()), next.size());
  console_flush();
  if (console_finish() == console_state::failed)
    return outcome::system_failure("cannot write to standard output", console_errno());
  return outcome::ok();
}

}  // namespace
}  // namespace safe_write_detail

using namespace safe_write_detail;

const option_spec dry_run_option{"dry-run", 0, nullptr,
                                 "make every check and report what would be written, but "
                                 "write nothing"};

void rehearse_writes(bool on) { rehearsal = on; }

bool rehearsing_writes() { return rehearsal; }

bool is_standard_output(const fs::path& path, const write_rules& rules) {
  // Compares the path as it was typed: "./-" has three characters and so names a file.
  return rules.dash_is_standard_output && path.native().size() == 1 && path.native()[0] == '-';
}

std::string output_name(const fs::path& path, const write_rules& rules) {
  return is_standard_output(path, rules) ? "standard output" : name_of(path);
}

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
  // The pointer tells whether the file exists, not whether it was read: with reads_current false,
  // an existing file gives an empty vector, not null.
  step = edit(current.exists ? &current.content : nullptr, next);
  if (!step) return step;
  if (rehearsal) return check_folder(target);

  // Installed before the temporary file exists, so there is no moment when an interrupt would
  // leave it behind for want of a handler.
  install_handlers();
  fs::path temp;
  int fd = -1;
  step = create_temp(target, current, temp, fd);
  if (!step) {
    // create_temp can fail after opening the file, for instance when setting its permissions; the
    // open descriptor shows that there is a file to close and remove.
    if (fd >= 0) {
      sync_and_close(fd);
      discard_temp(temp);
    }
    return step;
  }
  step = fill_temp(target, temp, fd, next);
  // Replacing is off only for a new file under rules that forbid it; a file that has appeared
  // since the lock step then makes the move fail instead of being overwritten.
  if (step) step = move_into_place(temp, target, current.exists || rules.may_replace);
  if (!step) {
    discard_temp(temp);
    // A name taken in the meantime gets the same refusal, hint included, as a file that was there
    // from the start.
    return step.message() == already_exists ? refuse_existing(target, rules) : step;
  }
  temp_pending = 0;
  // The new file is already in place here, so a failure reports only that its folder was not
  // flushed.
  return sync_folder(target);
}

}  // namespace cli
