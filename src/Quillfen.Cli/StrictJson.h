// Strict JSON reading (RFC 8259): no comments or trailing commas, at most 64
// nested levels with the root as one, the last of duplicate names wins, and a
// NUL byte anywhere makes the text invalid. Only a top-level object counts as
// a document: every reader in this program treats any other top level as not
// valid JSON.
// A UTF-8 byte-order mark as the very first bytes is skipped; text reaches
// this reader already decoded, so one there is harmless.
// A flaw inside one value does not cost the whole document: an escaped
// unpaired surrogate reads as U+FFFD, and a number too large for any machine
// type is still a number (it just is no 64-bit integer).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parsed form of one text; defined where it is built.
struct JsonDocument;

class JsonValue {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  // An empty value (kind Null) that belongs to no document.
  JsonValue();

  Kind kind() const;
  bool IsObject() const { return kind() == Kind::Object; }

  // The member of that exact name when this is an object holding it.
  std::optional<JsonValue> Member(std::string_view name) const;

  // The text of a string value; none for any other kind.
  std::optional<std::string> AsString() const;

  // The text of the member when this is an object holding it as a string.
  std::optional<std::string> StringMember(std::string_view name) const;

  // A number written as a whole number (optional minus and digits, no
  // fraction or exponent) that fits a signed 64-bit integer; none otherwise.
  std::optional<std::int64_t> AsInt64() const;

  // The elements of an array, in order; empty for any other kind.
  std::vector<JsonValue> Elements() const;

 private:
  JsonValue(std::shared_ptr<const JsonDocument> document, std::uint32_t node);

  // Keeps the whole document alive, so a value stays usable on its own.
  std::shared_ptr<const JsonDocument> document_;
  std::uint32_t node_ = 0;

  friend std::optional<JsonValue> ParseJsonObject(std::string_view text);
};

// Parses one JSON text whose top level is an object; none when the text is
// not valid JSON by the rules above or its top level is not an object.
std::optional<JsonValue> ParseJsonObject(std::string_view text);
