// One JSON object on one line, for the companion's --json reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

class json_object {
 public:
  json_object& add(const char* key, const std::string& value);
  json_object& add(const char* key, const char* value) { return add(key, std::string(value)); }
  json_object& add(const char* key, std::uint64_t value);
  json_object& add(const char* key, unsigned value) { return add(key, std::uint64_t{value}); }
  json_object& add(const char* key, bool value);
  json_object& add(const char* key, double value);
  // Adds a file offset twice: `key` as a number, and `key`_text as the text
  // the command line takes for it ("offset": 70501, "offset_text":
  // "0x11365"); both null when there is none.
  json_object& add_offset(const char* key, std::optional<std::uint64_t> offset);
  // Adds `key` as a number and `key`_text as `text`, the way the reports
  // and the command line write it ("$00:8400").
  json_object& add_with_text(const char* key, std::uint64_t value, const std::string& text);
  // Adds `value` as it is: an object or array already in JSON.
  json_object& add_raw(const char* key, const std::string& value);
  // Adds every field of `other`, in its order.
  json_object& add_fields(const json_object& other);
  // The object, on one line, without a line feed.
  std::string text() const;

 private:
  std::string fields_;
};

// `text` as a JSON string, quotes included; each byte that is not part of
// a UTF-8 character becomes U+FFFD, so that the report is UTF-8 whatever
// the text (a file name of another encoding).
std::string json_string(const std::string& text);

// The values given (each already JSON) as one array: "[a, b]".
std::string json_array(const std::vector<std::string>& values);

}  // namespace cli
