// The one way the companion writes a file: the current content is read
// under an exclusive lock, the new content goes to a temporary file of a
// unique name created exclusively beside it (never through a link planted
// there), is flushed to the disk and read back, and is renamed over the
// old file, whose folder is then flushed too.  Whatever goes wrong, or when
// the run is interrupted (SIGINT, SIGTERM, SIGHUP), the file is either the
// old one or the new one, and no temporary file stays behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/outcome.h"

namespace cli {

// What a write may do.
struct write_rules {
  bool may_create = true;    // the file may be missing (it is then created)
  bool may_replace = false;  // an existing file may be replaced
  std::string replace_hint;  // how to allow it, for the refusal ("-f replaces it")
  // A larger existing file is refused (it would have to be read whole).
  std::uint64_t max_existing_size = std::uint64_t{64} << 20;
  // The editor looks at the current content; when false it is given an
  // empty one for an existing file, which is then not read at all.
  bool reads_current = true;
  // The name "-" means standard output (binary data that a pipe or a
  // redirection takes), refused when it is a terminal; "./-" names a file.
  bool dash_is_standard_output = false;
};

// --dry-run, for every command that writes a file: every check is made and
// the new content decided, but nothing is written (see rehearse_writes).
extern const option_spec dry_run_option;

// From now on, when `on`, every write_file_safely is a rehearsal: it locks
// and reads the file, refuses what it would refuse (a folder that is
// missing or not writable too) and runs the editor, then writes, creates
// and changes nothing and succeeds.  The companion sets it for --dry-run.
void rehearse_writes(bool on);

// Whether writes are rehearsals: reports then say "would write".
bool rehearsing_writes();

// True when `path` is "-" and `rules` take it as standard output, or when
// it leads to this process's standard output (/dev/stdout, /dev/fd/1).
bool is_standard_output(const std::filesystem::path& path, const write_rules& rules);

// Sends the notes of write_file_safely (a stale temporary file removed) to
// `note`; by default they are dropped.
void set_write_notes(void (*note)(const std::string& text));

// The file's name for a report, or "standard output" for "-" (with `rules`).
std::string output_name(const std::filesystem::path& path, const write_rules& rules);

// Decides the new content from the current one (`current` is null when
// the file does not exist yet).  A failure refuses the write: the file is
// then untouched.
using content_editor =
    std::function<outcome(const std::vector<std::uint8_t>* current, std::vector<std::uint8_t>& next)>;

// Writes `path` as the header says, with `edit` choosing the content while
// the lock is held, so two runs on one file follow each other.  A symbolic
// link is followed and its target replaced, or created when it does not
// exist.  An output that is not a regular file (a device, a pipe, an open
// descriptor such as /dev/stdout) is written in place as a stream when the
// content does not depend on the current one (`rules.reads_current` false),
// and refused otherwise.  Refuses, with the file untouched, what `rules` do
// not allow, a file without write permission and a folder that can't take a
// new file.  The new file keeps the old one's permissions and, where
// allowed, owner and group.  Temporary files of this path's own naming that
// runs which are gone left beside the file are removed, with a note.
outcome write_file_safely(const std::filesystem::path& path, const write_rules& rules,
                          const content_editor& edit);

// As above, with the new content content[0, size) decided already, which
// needs `rules.reads_current` false; the bytes are written from where they
// lie, without a copy.
outcome write_file_safely(const std::filesystem::path& path, const write_rules& rules,
                          const std::uint8_t* content, std::size_t size);

}  // namespace cli
