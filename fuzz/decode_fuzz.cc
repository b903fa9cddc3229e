// Fuzz target: the decompressor's path from file bytes to decoded bytes.
//
// Input: the block offset as two little-endian bytes, then the file's
// content.  Like the program, it refuses a header outside the file ("Offset
// error") and a block that the walk rejects ("Block error"), and otherwise
// decodes both passes.  The window holds exactly the bytes that reading the
// file would supply, so a read past them is a sanitizer finding; the
// properties below abort on any other wrong result.
#include <cstring>
#include <vector>

#include "decoder/decode_within.h"
#include "decoder/decoder.h"
#include "format/locate.h"
#include "fuzz/require.h"

namespace {

void discard(void*, const char*, std::size_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t offset = data[0] | data[1] << 8;
  const std::uint8_t* file = data + 2;
  const std::size_t file_size = size - 2;
  const vark::located_block found = vark::locate_block(file, file_size, offset);
  if (!found.header_inside) return 0;  // Offset error

  const std::uint16_t token_count = found.token_count;
  const std::size_t available = found.available;
  const std::vector<std::uint8_t> window(file + offset + vark::header_size,
                                         file + offset + vark::header_size + available);

  const vark::block_walk walk = vark::walk_block(window.data(), available, token_count);
  REQUIRE(walk.status == found.walk.status && walk.stream_size == found.walk.stream_size);

  // The bounded decoder comes to the walk's verdict in one pass (unless a
  // reference reaches before the start, which reads what out held).
  std::vector<std::uint8_t> bounded(vark::out_buffer_size - 1);
  const vark::decode_result one_pass =
      vark::decode_within(token_count, window.data(), available, bounded.data(), bounded.size());
  REQUIRE(one_pass.stream_size <= available && one_pass.decoded_size <= bounded.size());
  if (!one_pass.reached_before_start) {
    const vark::walk_status verdict = one_pass.status == vark::decode_status::ok ? vark::walk_status::ok
                                      : one_pass.status == vark::decode_status::cut_short
                                          ? vark::walk_status::cut_short
                                          : vark::walk_status::too_large;
    REQUIRE(verdict == walk.status);
  }
  switch (walk.status) {
    case vark::walk_status::cut_short:
      REQUIRE(walk.stream_size <= available);
      REQUIRE(walk.decoded_size < vark::out_buffer_size);
      return 0;  // Block error
    case vark::walk_status::too_large:
      REQUIRE(walk.decoded_size >= vark::out_buffer_size);
      return 0;  // Block error
    case vark::walk_status::ok:
      break;
  }
  REQUIRE(walk.stream_size <= available);
  REQUIRE(walk.decoded_size < vark::out_buffer_size);

  std::vector<std::uint8_t> out(vark::out_buffer_size);
  static vark::trace_writer trace{discard, nullptr};
  const std::uint32_t end = vark::decode_block(token_count, window.data(), out.data(), &trace);
  vark::trace_flush(trace);
  REQUIRE(end >> 16 == walk.decoded_size);
  REQUIRE((end & 0xffff) == (walk.stream_size & 0xffff));
  // Writes run contiguously from 0, so nothing lies past the decoded size.
  static const std::uint8_t zeros[vark::out_buffer_size] = {};
  REQUIRE(std::memcmp(out.data() + walk.decoded_size, zeros, out.size() - walk.decoded_size) == 0);

  if (!one_pass.reached_before_start) {
    REQUIRE(one_pass.decoded_size == walk.decoded_size && one_pass.stream_size == walk.stream_size);
    REQUIRE(std::memcmp(bounded.data(), out.data(), walk.decoded_size) == 0);
  }

  std::vector<std::uint8_t> again(vark::out_buffer_size);
  REQUIRE(vark::decode_block(token_count, window.data(), again.data()) == end);
  REQUIRE(again == out);
  return 0;
}
