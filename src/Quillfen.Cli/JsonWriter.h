// A compact JSON writer: no whitespace between tokens, commas placed by the
// writer, strings escaped as JSON requires. Text that is not valid UTF-8 is
// written with U+FFFD in place of the bad bytes, so the output is always
// valid JSON in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
 public:
  void WriteStartObject();
  void WriteEndObject();
  void WriteStartArray();
  void WriteEndArray();

  // A member name alone, to be followed by a value or an array.
  void WritePropertyName(std::string_view name);
  void WriteString(std::string_view name, std::string_view value);
  void WriteNumber(std::string_view name, std::int32_t value);

  void WriteStringValue(std::string_view value);
  void WriteNullValue();

  // Everything written so far, as UTF-8 text.
  std::string TakeUtf8();

 private:
  void BeforeValue();
  void AppendQuoted(std::string_view text);

  std::string out_;
  // One entry per open container: whether it already holds an element.
  std::vector<bool> has_element_;
  bool after_name_ = false;
};
