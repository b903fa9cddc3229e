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

// A seed for the temporary names: the system's randomness where it gives
// some, mixed with the time and the process id (which alone keep names of
// runs apart).
std::uint64_t seed() {
  std::uint64_t value = static_cast<std::uint64_t>(std::time(nullptr)) ^
                        (static_cast<std::uint64_t>(own_process_id()) << 32);
  // Without randomness the time and the id, and the exclusive creation,
  // still keep runs apart.
  std::uint64_t random = 0;
  if (system_random(random)) value ^= random;
  return value;
}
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

namespace {
const char temp_marker[] = ".vark-";
constexpr std::size_t suffix_length = 8;
}  // namespace

fs::path temporary_name(const fs::path& target) {
  static std::mt19937_64 random{seed()};
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (std::size_t i = 0; i < suffix_length; ++i) suffix += letters[random() % (sizeof letters - 1)];
  fs::path temp = target;
  temp.replace_filename("." + target.filename().u8string() + temp_marker +
                        std::to_string(own_process_id()) + "-" + suffix);
  return temp;
}

unsigned long temporary_creator(const fs::path& target, const fs::path& name) {
  const std::string text = name.u8string();
  const std::string start = "." + target.filename().u8string() + temp_marker;
  if (text.size() <= start.size() + suffix_length + 1 || text.compare(0, start.size(), start) != 0)
    return 0;
  const std::size_t dash = text.size() - suffix_length - 1;
  if (text[dash] != '-' || dash - start.size() > 9) return 0;
  unsigned long pid = 0;
  for (std::size_t i = start.size(); i < dash; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    pid = pid * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  for (std::size_t i = dash + 1; i < text.size(); ++i)
    if (!((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= '0' && text[i] <= '9'))) return 0;
  return pid;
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

// New content as the write takes it: from the editor's vector, or given.
struct content_view {
  const std::uint8_t* data;
  std::size_t size;
};

// Decides the new content from the current one (null when there is none):
// into `next`, or given, and always shown by `view`.
using content_source = std::function<outcome(const bytes* current, bytes& next, content_view& view)>;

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

bool write_all(int fd, content_view content) {
  std::size_t done = 0;
  while (done < content.size) {
    const std::size_t piece = std::min<std::size_t>(content.size - done, 1 << 20);
    const long long wrote = write_piece(fd, content.data + done, piece);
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
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// Reads the open file `fd` back from its start and sets `same` when it
// holds exactly `expected`, comparing piece by piece; false with errno set.
bool reads_back_as(int fd, content_view expected, bool& same) {
  std::uint8_t chunk[1 << 14];
  std::size_t done = 0;
  same = true;
  while (same && done < expected.size) {
    const long long got = read_piece_at(fd, done, chunk, std::min(sizeof chunk, expected.size - done));
    if (got < 0) return false;
    if (got == 0 || std::memcmp(chunk, expected.data + done, static_cast<std::size_t>(got)) != 0)
      same = false;
    done += static_cast<std::size_t>(got);
  }
  // Nothing after the content.
  if (same) {
    const long long more = read_piece_at(fd, done, chunk, 1);
    if (more < 0) return false;
    same = more == 0;
  }
  return true;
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

// Follows the symbolic links at `path` to the name they end at, which need
// not exist (a dangling link's target is then created), or to one of this
// process's open descriptors (`descriptor`, else -1).
outcome follow_links(const fs::path& path, fs::path& target, int& descriptor) {
  target = path;
  descriptor = -1;
  for (int hop = 0; hop <= 40; ++hop) {
    if (names_own_descriptor(target, descriptor)) return outcome::ok();
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(target, error))) return outcome::ok();
    const fs::path next = fs::read_symlink(target, error);
    if (error) return outcome::failure("cannot follow the link " + name_of(path) + ": " + error.message());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return outcome::failure("cannot follow the link " + name_of(path) + ": " + reason_of(ELOOP));
}

// Where notes go (set_write_notes).
void (*note_sink)(const std::string& text) = nullptr;

// Removes the temporary files beside `target` that runs which are gone (a
// SIGKILL, a power cut) left behind, and says so.  Only names of this
// path's own form are touched, only regular files, and only those whose
// creator no longer runs; the caller holds the lock when `target` exists.
void remove_stale_temps(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const fs::path start = fs::u8path("." + target.filename().u8string() + temp_marker);
  std::vector<fs::path> stale;
  for (const fs::path::string_type& name : names_starting_with(folder, start.native())) {
    const unsigned long pid = temporary_creator(target, name);
    if (pid == 0 || pid == own_process_id() || !process_is_gone(pid)) continue;
    std::error_code kind_error;
    fs::path temp = target;
    temp.replace_filename(name);
    if (fs::is_regular_file(fs::symlink_status(temp, kind_error))) stale.push_back(temp);
  }
  for (const fs::path& temp : stale) {
    std::error_code remove_error;
    if (fs::remove(temp, remove_error) && note_sink)
      note_sink("removed " + name_of(temp) + ", a temporary file that an interrupted run left beside " +
                name_of(target));
  }
}

// Writes `content` to the fresh temporary file `fd`, flushes it to the disk,
// reads it back through `fd` and closes it.
outcome fill_temp(const fs::path& target, int fd, content_view content) {
  const bool written = write_all(fd, content);
  const int write_errno = errno;
  const bool synced = written && sync_file(fd);
  const int sync_errno = errno;
  bool same = false;
  const bool read = written && synced && reads_back_as(fd, content, same);
  const int read_errno = errno;
  const bool closed = close_file(fd);
  const int close_errno = errno;
  if (!written || !synced)
    return outcome::system_failure("cannot write the new content of " + name_of(target),
                                   !written ? write_errno : sync_errno);
  if (!read)
    return outcome::system_failure("cannot read back the new content of " + name_of(target), read_errno);
  if (!closed)
    return outcome::system_failure("cannot write the new content of " + name_of(target), close_errno);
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

// The content `decide` gives, written to standard output.
outcome write_standard_output(const content_source& decide) {
  if (standard_output_is_terminal())
    return outcome::failure("standard output is a terminal; redirect it (> file) or give a file "
                            "name (./- names a file called -)");
  bytes next;
  content_view view{};
  outcome step = decide(nullptr, next, view);
  if (!step || rehearsal) return step;
  console_write(reinterpret_cast<const char*>(view.data), view.size);
  console_flush();
  if (console_finish() == console_state::failed)
    return outcome::system_failure("cannot write to standard output", console_errno());
  return outcome::ok();
}

// The content `decide` gives, written in place to the stream `target`, or
// to this process's open `descriptor` when that is not negative.
outcome write_stream(const fs::path& path, const fs::path& target, int descriptor,
                     const content_source& decide) {
  bytes next;
  content_view view{};
  outcome step = decide(nullptr, next, view);
  if (!step || rehearsal) return step;
  if (descriptor == 1) {
    console_write(reinterpret_cast<const char*>(view.data), view.size);
    if (console_finish() == console_state::failed)
      return outcome::system_failure("cannot write " + name_of(path) + " (standard output)", console_errno());
    return outcome::ok();
  }
  if (descriptor == 2) std::fflush(stderr);
  const int fd = descriptor >= 0 ? descriptor : open_stream(target);
  if (fd < 0) return outcome::system_failure("cannot open " + name_of(path), errno);
  const bool written = write_all(fd, view);
  const int write_errno = errno;
  const bool closed = descriptor >= 0 || close_stream(fd);
  const int close_errno = errno;
  if (!written && write_errno == EPIPE) return outcome::ok();  // the reader left early
  if (!written || !closed)
    return outcome::system_failure("cannot write " + name_of(path), !written ? write_errno : close_errno);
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

void set_write_notes(void (*note)(const std::string& text)) { note_sink = note; }

namespace {
bool is_dash(const fs::path& path, const write_rules& rules) {
  return rules.dash_is_standard_output && path.native().size() == 1 && path.native()[0] == '-';
}
}  // namespace

bool is_standard_output(const fs::path& path, const write_rules& rules) {
  if (is_dash(path, rules)) return true;
  fs::path target;
  int descriptor = -1;
  return follow_links(path, target, descriptor) && descriptor == 1;
}

std::string output_name(const fs::path& path, const write_rules& rules) {
  return is_standard_output(path, rules) ? "standard output" : name_of(path);
}

namespace {

// Writes `path` as write_file_safely does, with the content that `decide`
// gives from the current one.
outcome write_safely(const fs::path& path, const write_rules& rules, const content_source& decide) {
  if (is_dash(path, rules)) return write_standard_output(decide);
  fs::path target;
  int descriptor = -1;
  outcome step = follow_links(path, target, descriptor);
  if (!step) return step;
  // A device, a pipe or an open descriptor (/dev/stdout) takes the content
  // as it comes; renaming a file over it would replace what it stands for.
  if (descriptor >= 0 || (!rules.reads_current && is_stream(target))) {
    if (rules.reads_current) return outcome::failure(name_of(path) + " is not a regular file");
    return write_stream(path, target, descriptor, decide);
  }
  current_file current;
  step = lock_and_read(target, rules, current);
  if (!step) return step;
  if (!rehearsal) remove_stale_temps(target);
  if (current.exists && !rules.may_replace) return refuse_existing(target, rules);
  if (!current.exists && !rules.may_create)
    return outcome::failure("cannot open " + name_of(target) + ": " + reason_of(ENOENT));

  bytes next;
  content_view view{};
  step = decide(current.exists ? &current.content : nullptr, next, view);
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
  step = fill_temp(target, fd, view);
  if (step) step = move_into_place(temp, target, current.exists || rules.may_replace);
  if (!step) {
    discard_temp(temp);
    return step.message() == already_exists ? refuse_existing(target, rules) : step;
  }
  temp_pending = 0;
  return sync_folder(target);
}

}  // namespace

outcome write_file_safely(const fs::path& path, const write_rules& rules,
                          const content_editor& edit) {
  return write_safely(path, rules, [&](const bytes* current, bytes& next, content_view& view) {
    outcome step = edit(current, next);
    view = {next.data(), next.size()};
    return step;
  });
}

outcome write_file_safely(const fs::path& path, const write_rules& rules,
                          const std::uint8_t* content, std::size_t size) {
  if (rules.reads_current)
    return outcome::failure("internal error: a content given ahead is written without reading " +
                            name_of(path));
  return write_safely(path, rules, [&](const bytes*, bytes&, content_view& view) {
    view = {content, size};
    return outcome::ok();
  });
}

}  // namespace cli
