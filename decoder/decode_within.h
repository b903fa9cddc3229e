// The token decoder with bounds: safe on any bytes, and fast.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/trace.h"

namespace vark {

enum class decode_status {
  ok,         // every token decoded
  cut_short,  // a codebyte or token lies at or past the end of the window
  overflow,   // a token writes at or past the end of out, or copies from there
};

struct decode_result {
  decode_status status;
  std::uint32_t stream_size;   // window bytes read (up to where it stopped)
  std::uint32_t decoded_size;  // bytes decoded (up to where it stopped)
  // A reference reached before the first byte (and read out at its wrapped
  // index): what it copied is what out held there.
  bool reached_before_start;
};

// Decodes the block of `token_count` tokens whose stream is
// window[0, window_size) into out[0, out_size), out_size at most 65,536, as
// decode_block does: the same bytes and, with `trace`, the same records.
// Reads nothing of window at or past window_size and nothing of out at or
// past out_size; writes nothing at or past out_size; whatever the bytes
// hold, also when they change during the call.  A reference that reaches
// before the first byte reads out at its 16-bit wrapped index, and stops the
// decode (overflow) when that index is out_size or more.
//
// Untraced, it may write scratch bytes in out past the decoded ones (up to
// 31, within out_size), and it reads window bytes past the stream (within
// window_size) without using them: give out_size = the decoded size to keep
// out[decoded_size...) untouched.  When the status is not ok, out holds
// unspecified bytes.
decode_result decode_within(std::uint16_t token_count, const std::uint8_t* window,
                            std::size_t window_size, std::uint8_t* out, std::size_t out_size,
                            trace_writer* trace = nullptr);

}  // namespace vark
