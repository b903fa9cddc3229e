/*
 * Bounds a block within an image, has walk_block measure its stream, and turns the outcome into
 * words. A block that fails validity goes to block_problem; block_doubt is for valid ones.
 */
#include "format/locate.h"

#include "format/format.h"

namespace vark {

std::size_t located_block::size() const { return header_size + walk.stream_size; }

bool located_block::valid() const { return header_inside && walk.status == walk_status::ok; }

located_block locate_block(const std::uint8_t* image, std::size_t size, std::uint64_t offset) {
  located_block found{false, 0, 0, {walk_status::cut_short, 0, 0, no_token, true}};
  // The first test keeps size - offset from wrapping below zero in the second.
  if (offset > size || size - offset < header_size) return found;
  found.header_inside = true;
  const std::uint8_t* header = image + offset;
  found.token_count = token_count_of(header);
  const std::size_t after = size - offset - header_size;
  found.available = after < window_size ? after : window_size;
  found.walk = walk_block(header + header_size, found.available, found.token_count);
  return found;
}

std::string block_problem(const located_block& found) {
  if (!found.header_inside) return "its two header bytes do not lie inside the file";
  if (found.walk.status == walk_status::too_large) return "it would decode to 65,536 bytes or more";
  // The walk was cut short here, and a full window means the cap was the limit.
  if (found.available == window_size) return "its stream runs past the 65,536-byte window";
  return "its stream runs past the end of the file";
}

// Call this only when compressor_could_write is false; otherwise the message would print no_token
// as an index.
std::string block_doubt(const block_walk& walk) {
  if (walk.decoded_size == 0) return "it decodes to nothing";
  return "its token " + std::to_string(walk.reach_before_start) + " copies from before the first byte";
}

}  // namespace vark
