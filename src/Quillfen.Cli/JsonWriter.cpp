/*
 * Builds JSON text in one growing string, with a stack of flags, one per open container, that
 * decides where commas go. Starts, names and values first pass through BeforeValue, which writes
 * the comma when one is due, while the end calls just append the bracket and drop the flag.
 * Callers must pair starts with ends and follow a name with exactly one value, as the writer does
 * not check this. TakeUtf8 hands over the text and resets the state for a new document.
 */
#include "JsonWriter.h"

#include <string>
#include <utility>

#include "Utf16Text.h"

void JsonWriter::WriteStartObject() {
  BeforeValue();
  out_.push_back('{');
  has_element_.push_back(false);
}

void JsonWriter::WriteEndObject() {
  out_.push_back('}');
  if (!has_element_.empty()) has_element_.pop_back();
}

void JsonWriter::WriteStartArray() {
  BeforeValue();
  out_.push_back('[');
  has_element_.push_back(false);
}

void JsonWriter::WriteEndArray() {
  out_.push_back(']');
  if (!has_element_.empty()) has_element_.pop_back();
}

void JsonWriter::WritePropertyName(std::string_view name) {
  BeforeValue();
  AppendQuoted(name);
  out_.push_back(':');
  after_name_ = true;
}

void JsonWriter::WriteString(std::string_view name, std::string_view value) {
  WritePropertyName(name);
  WriteStringValue(value);
}

void JsonWriter::WriteNumber(std::string_view name, std::int32_t value) {
  WritePropertyName(name);
  // No comma can come here; the call clears after_name_, without which the next member would lose
  // its comma.
  BeforeValue();
  out_.append(std::to_string(value));
}

void JsonWriter::WriteStringValue(std::string_view value) {
  BeforeValue();
  AppendQuoted(value);
}

void JsonWriter::WriteNullValue() {
  BeforeValue();
  out_.append("null");
}

std::string JsonWriter::TakeUtf8() {
  std::string taken = std::move(out_);
  // A moved-from string has unspecified content, so it is emptied before reuse.
  out_.clear();
  has_element_.clear();
  after_name_ = false;
  return taken;
}

void JsonWriter::BeforeValue() {
  // A value right after its member name needs no comma: the name had one.
  if (after_name_) {
    after_name_ = false;
    return;
  }
  if (has_element_.empty()) return;
  // In ["a","b"] the first element finds false and only sets the flag; the second finds true and
  // writes the comma.
  if (has_element_.back()) out_.push_back(',');
  has_element_.back() = true;
}

void JsonWriter::AppendQuoted(std::string_view text) {
  // Declared outside the if because text may view it until the loop ends.
  std::string repaired;
  if (!Utf16Text::IsValidUtf8(text)) {
    repaired = Utf16Text::MakeValidUtf8(text);
    text = repaired;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case '\b': out_.append("\\b"); break;
      case '\t': out_.append("\\t"); break;
      case '\n': out_.append("\\n"); break;
      case '\f': out_.append("\\f"); break;
      case '\r': out_.append("\\r"); break;
      default:
        if (byte < 0x20) {
          out_.append("\\u00");
          out_.push_back(kHex[byte >> 4]);
          out_.push_back(kHex[byte & 0xF]);
        } else {
          out_.push_back(c);
        }
    }
  }
  out_.push_back('"');
}
