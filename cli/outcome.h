// How a step of a command-line tool ended: done, or failed with a message
// for the user that names what failed and, where the system gave one, its
// reason.  The one error idiom of cli/ and the drivers.
#pragma once

#include <string>

namespace cli {

class [[nodiscard]] outcome {
 public:
  // Done.
  static outcome ok() { return outcome(); }
  // Failed, for the reason `message` gives.
  static outcome failure(std::string message);
  // Failed at `what` (e.g. "cannot read game.sfc") for the system's reason
  // `errno_value`: "cannot read game.sfc: No such file or directory".
  static outcome system_failure(const std::string& what, int errno_value);

  explicit operator bool() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

// The system's words for `errno_value`.
std::string reason_of(int errno_value);

}  // namespace cli
