/*
 * Sends output through stdout and remembers the first failure, after which writes and flushes do
 * nothing.
 */
#include "cli/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {
namespace {

console_state state = console_state::ok;
int failure_errno = 0;

void note_failure() {
  // Saved first, before another call can change errno.
  failure_errno = errno;
  state = failure_errno == EPIPE ? console_state::reader_gone : console_state::failed;
}

}  // namespace

void console_write(const char* bytes, std::size_t size) {
  if (state != console_state::ok || size == 0) return;
  if (std::fwrite(bytes, 1, size, stdout) != size) note_failure();
}

void console_print(const char* text) { console_write(text, std::strlen(text)); }

void console_flush() {
  if (state == console_state::ok && std::fflush(stdout) != 0) note_failure();
}

console_state console_finish() {
  // Buffered output may fail only here, so the state is read after the flush.
  console_flush();
  return state;
}

int console_errno() { return failure_errno; }

}  // namespace cli
