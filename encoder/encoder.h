// The compressor, as varkestrolium_c uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/emitter.h"
#include "encoder/match_finder.h"
#include "encoder/parser.h"
#include "format/format.h"
#include "memory/work_memory.h"

namespace vark {

// Largest input a block can hold: its decoded size must stay below the
// decoder's output buffer.
constexpr std::size_t max_input_size = out_buffer_size - 1;

enum class compress_status {
  ok,
  input_too_large,  // `size` is over max_input_size
  stream_too_long,  // even the smallest block's stream is over 65,536 bytes
  self_check_failed,  // the block did not decode back to the input (a bug)
};

struct compress_result {
  compress_status status;
  std::vector<std::uint8_t> block;  // when ok: the smallest block for the input
  std::size_t stream_size;          // bytes after the header of the smallest block
};

// Compresses data[0, size) into the smallest block the format allows, then
// reads that block back as the decoder would and checks it against the input.  Its
// working memory (4 bytes per input byte and 120 to 895 KiB, what it touches
// about in proportion to size) is taken as `use` says: a program that packs one
// block does best with memory_use::once_per_run.
compress_result compress(const std::uint8_t* data, std::size_t size,
                         memory_use use = memory_use::each_call);

}  // namespace vark
