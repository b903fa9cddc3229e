/*
 * Builds failed outcomes: failure sets the flag and takes the message, and system_failure puts the
 * strerror text after what failed.
 */
#include "cli/outcome.h"

#include <cstring>

namespace cli {

outcome outcome::failure(std::string message) {
  outcome result;
  result.failed_ = true;
  result.message_ = std::move(message);
  return result;
}

outcome outcome::system_failure(const std::string& what, int errno_value) {
  return failure(what + ": " + reason_of(errno_value));
}

std::string reason_of(int errno_value) { return std::strerror(errno_value); }

}  // namespace cli
