// Fuzz target: scripts, read from anything and dumped from any bytes.
//
// Input: two bytes (little-endian) giving the length of a table file, the
// file, a byte choosing the case, then the rest.  Case bit 0 clear: the rest
// is a script, read or refused with a line, and built or refused.  Set: the
// rest is decoded bytes, dumped (with a pointer table at 0 when bit 1 is
// set), and the script must read back and build exactly those bytes.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/require.h"
#include "text/script.h"

namespace text = vark::text;

namespace {

void check_any_script(const text::table_file& file, std::string_view source) {
  const text::read_script_result read = text::read_script(source);
  if (!read) {
    REQUIRE(read.refusal.rfind("line ", 0) == 0 || read.refusal.rfind("pointer ", 0) == 0);
    return;
  }
  const text::built_script built = text::build_script(file, read.value, text::encode_mode::shortest);
  if (built && read.value.pointers)
    REQUIRE(built.bytes.size() >= read.value.pointers->at + 2 * *read.value.pointers->count);
}

void check_dump(const text::table_file& file, const std::uint8_t* data, std::size_t size, bool with_pointers) {
  std::optional<text::pointer_layout> layout;
  if (with_pointers) layout.emplace();
  const text::dumped_script dumped = text::dump_script(file, data, size, {"image", 0x8000, "", "table", 0, size}, layout);
  if (!dumped) {
    REQUIRE(with_pointers);
    return;
  }
  const text::read_script_result read = text::read_script(dumped.text);
  REQUIRE(read);
  REQUIRE(read.value.block == 0x8000u);
  const text::built_script built = text::build_script(file, read.value, text::encode_mode::shortest);
  REQUIRE(built);
  REQUIRE(built.bytes.size() == size && std::equal(built.bytes.begin(), built.bytes.end(), data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t length = std::min<std::size_t>(data[0] | data[1] << 8, size - 3);
  const text::parsed_table parsed =
      text::parse_table(std::string_view(reinterpret_cast<const char*>(data + 2), length));
  if (!parsed) return 0;
  const std::uint8_t choice = data[2 + length];
  const std::uint8_t* rest = data + 3 + length;
  const std::size_t rest_size = size - 3 - length;
  if (choice & 1)
    check_dump(parsed.file, rest, rest_size, choice & 2);
  else
    check_any_script(parsed.file, std::string_view(reinterpret_cast<const char*>(rest), rest_size));
  return 0;
}
