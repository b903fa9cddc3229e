// Standard output for reports and traces, written so that a reader that
// goes away (`| head`) ends nothing: the program goes on and finishes its
// files, and only a real failure (a full disk, /dev/full) is reported.
#pragma once

#include <cstddef>

namespace cli {

enum class console_state {
  ok,
  reader_gone,  // the pipe's reader closed it; later output is dropped
  failed,       // writing failed for another reason; later output is dropped
};

// Writes `size` bytes to standard output, or nothing once it has failed.
void console_write(const char* bytes, std::size_t size);

// Writes a zero-terminated text.
void console_print(const char* text);

// Hands what is buffered to the system.
void console_flush();

// Flushes and tells how standard output fared over the whole run.
console_state console_finish();

// The system's reason for the failure when console_finish() is failed.
int console_errno();

}  // namespace cli
