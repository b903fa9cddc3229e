// The value-or-message result the graphics engine returns.
#pragma once

#include <string>
#include <utility>

namespace vark {

// A value, or a message saying why there is none.  The message is one
// sentence, without a line feed, for a person to read.
template <typename T>
struct result {
  T value{};          // meaningful only when ok()
  std::string error;  // empty when ok()

  bool ok() const { return error.empty(); }
};

template <typename T>
result<T> success(T value) {
  return result<T>{std::move(value), {}};
}

template <typename T>
result<T> failure(std::string message) {
  return result<T>{T{}, message.empty() ? std::string("failed") : std::move(message)};
}

}  // namespace vark
