#include "cli/json.h"

#include <cstdio>

#include "quote/quote.h"
#include "snes/notation.h"

namespace cli {

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      // A file name need not be UTF-8; JSON must be.
      const std::size_t length = vark::utf8_length_at(text, at);
      if (length == 0) {
        quoted += "\\ufffd";
      } else {
        quoted.append(text, at, length);
        at += length - 1;
      }
    } else if (c == '"' || c == '\\') {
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
  // `value` must already be valid JSON; only the key is quoted here.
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

json_object& json_object::add_offset(const char* key, std::optional<std::uint64_t> offset) {
  const std::string text_key = std::string(key) + "_text";
  // Both keys are written even without an offset, so readers find the same fields.
  if (!offset) return add_raw(key, "null").add_raw(text_key.c_str(), "null");
  return add_with_text(key, *offset, vark::snes::format_offset(*offset));
}

json_object& json_object::add_with_text(const char* key, std::uint64_t value,
                                        const std::string& text) {
  const std::string text_key = std::string(key) + "_text";
  return add(key, value).add(text_key.c_str(), text);
}

json_object& json_object::add_fields(const json_object& other) {
  if (!fields_.empty() && !other.fields_.empty()) fields_ += ", ";
  fields_ += other.fields_;
  return *this;
}

std::string json_object::text() const { return "{" + fields_ + "}"; }

std::string json_array(const std::vector<std::string>& values) {
  std::string text = "[";
  for (const std::string& value : values) text += (text.size() > 1 ? ", " : "") + value;
  return text + "]";
}

}  // namespace cli
