// A trace writer whose records are kept as one string, for tests.
#pragma once

#include <memory>
#include <string>

#include "decoder/trace.h"

namespace vark_test {

// `writer` appends every formatted byte to `text` (flush it first to see the
// last records).  Neither moves nor copies: the writer points at `text`.
struct captured_trace {
  std::string text;
  std::unique_ptr<vark::trace_writer> writer = std::make_unique<vark::trace_writer>(
      vark::trace_writer{[](void* context, const char* bytes, std::size_t size) {
                           static_cast<std::string*>(context)->append(bytes, size);
                         },
                         &text});
  captured_trace() = default;
  captured_trace(const captured_trace&) = delete;
  captured_trace& operator=(const captured_trace&) = delete;
};

}  // namespace vark_test
