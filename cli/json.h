// One JSON object on one line, for the companion's --json reports.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

class json_object {
 public:
  json_object& add(const char* key, const std::string& value);
  json_object& add(const char* key, const char* value) { return add(key, std::string(value)); }
  json_object& add(const char* key, std::uint64_t value);
  json_object& add(const char* key, unsigned value) { return add(key, std::uint64_t{value}); }
  json_object& add(const char* key, bool value);
  json_object& add(const char* key, double value);
  // Adds `value` as it is: an object or array already in JSON.
  json_object& add_raw(const char* key, const std::string& value);
  // The object with a line feed after it.
  std::string text() const;

 private:
  std::string fields_;
};

// `text` as a JSON string, quotes included.
std::string json_string(const std::string& text);

}  // namespace cli
