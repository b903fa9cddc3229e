// Fuzz target: table files and the text codec.
//
// Input: two bytes (little-endian) giving the length of a table file, the
// file, then script bytes.  Every file is read or refused with a line for
// each problem; through a table that stands, every decoded string encodes
// back to its own bytes, the strings cover every byte, so does their joined
// text, and the shortest encoding of any text is no longer than greedy's.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/require.h"
#include "text/codec.h"
#include "text/table.h"

namespace text = vark::text;

namespace {

// Decoded strings cover `data`; each, and their joined text, encodes back
// to exactly its bytes.
void check_round_trip(const text::table_file& file, const std::uint8_t* data, std::size_t size) {
  std::size_t next = 0;
  const std::vector<text::decoded_string> strings = text::decode(file, data, size);
  const text::encoded joined = text::encode(file, text::joined_text(strings));
  REQUIRE(joined && joined.bytes.size() == size && std::equal(joined.bytes.begin(), joined.bytes.end(), data));
  for (const text::decoded_string& s : strings) {
    REQUIRE(s.offset == next && s.size > 0 && s.offset + s.size <= size);
    const text::encoded back = text::encode(file, s.text);
    REQUIRE(back);
    REQUIRE(back.bytes.size() == s.size);
    REQUIRE(std::equal(back.bytes.begin(), back.bytes.end(), data + s.offset));
    next += s.size;
  }
  REQUIRE(next == size);
}

// The script bytes read as text: encoded or refused at a place in it.
void check_encode(const text::table_file& file, std::string_view script) {
  const text::encode_report report = text::encode_with_report(file, script);
  if (!report.shortest) {
    REQUIRE(report.shortest.line >= 1 && report.shortest.column >= 1);
    REQUIRE(report.shortest.refusal.rfind("line ", 0) == 0);
    REQUIRE(!report.greedy_size);
    return;
  }
  if (report.greedy_size) REQUIRE(report.shortest.bytes.size() <= *report.greedy_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t length = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
  const std::string_view source(reinterpret_cast<const char*>(data + 2), length);
  const text::parsed_table parsed = text::parse_table(source);
  if (!parsed) {
    REQUIRE(parsed.errors.size() <= text::max_table_errors + 1);
    return 0;
  }
  REQUIRE(!parsed.file.tables.empty());
  const std::uint8_t* script = data + 2 + length;
  const std::size_t script_size = size - 2 - length;
  check_round_trip(parsed.file, script, script_size);
  check_encode(parsed.file, std::string_view(reinterpret_cast<const char*>(script), script_size));
  return 0;
}
