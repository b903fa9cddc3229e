#include "cli/json.h"

#include <cstdio>

namespace cli {

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

json_object& json_object::add_raw(const char* key, const std::string& value) {
  if (!fields_.empty()) fields_ += ", ";
  fields_ += json_string(key) + ": " + value;
  return *this;
}

json_object& json_object::add(const char* key, const std::string& value) {
  return add_raw(key, json_string(value));
}

json_object& json_object::add(const char* key, std::uint64_t value) {
  return add_raw(key, std::to_string(value));
}

json_object& json_object::add(const char* key, bool value) {
  return add_raw(key, value ? "true" : "false");
}

json_object& json_object::add(const char* key, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return add_raw(key, text);
}

std::string json_object::text() const { return "{" + fields_ + "}\n"; }

}  // namespace cli
