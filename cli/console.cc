#include "cli/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {
namespace {

console_state state = console_state::ok;
int failure_errno = 0;

void note_failure() {
  // Saved first, before another call can change errno.
  failure_errno = errno;
  state = failure_errno == EPIPE ? console_state::reader_gone : console_state::failed;
}

// Pieces this large (a trace's buffer) skip the stream's own buffer: what it
// holds goes out first, then the piece in one system write, not copied.
constexpr std::size_t direct_size = 16 << 10;

// Writes all of bytes[0, size) to the descriptor of standard output;
// false, with errno set, on failure.
bool write_all(const char* bytes, std::size_t size) {
  while (size > 0) {
#ifdef _WIN32
    const int written = _write(_fileno(stdout), bytes, static_cast<unsigned>(size < (1u << 30) ? size : 1u << 30));
#else
    const ssize_t written = write(fileno(stdout), bytes, size);
#endif
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

void console_write(const char* bytes, std::size_t size) {
  if (state != console_state::ok || size == 0) return;
  if (size < direct_size) {
    if (std::fwrite(bytes, 1, size, stdout) != size) note_failure();
    return;
  }
  if (std::fflush(stdout) != 0 || !write_all(bytes, size)) note_failure();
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
