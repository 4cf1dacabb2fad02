#include "StrictJson.h"

#include <array>
#include <cstdint>
#include <limits>

#include "Utf16Text.h"

// The values of one document in document order, each container followed by
// what it holds (an object's as name, value, name, value, ...). Twelve bytes
// a value and one buffer for all strings keep a wide document small: a
// megabyte of "[{},{},...]" costs a few megabytes, not tens.
struct JsonDocument {
  struct Node {
    // String: offset into `strings`. Number: low half of its 64-bit value.
    // Container: index of the first node after its contents.
    std::uint32_t a = 0;
    // String: length. Number: high half. Container: elements or members.
    std::uint32_t b = 0;
    std::uint8_t kindCode = 0;  // a JsonValue::Kind, in one byte
    bool fitsInt64 = false;  // numbers only

    JsonValue::Kind kind() const { return static_cast<JsonValue::Kind>(kindCode); }
  };

  std::vector<Node> nodes;
  std::string strings;
};

namespace {

using Kind = JsonValue::Kind;
using Node = JsonDocument::Node;

constexpr int kMaxDepth = 64;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr char32_t kReplacement = 0xFFFD;

bool IsContainer(const Node& node) {
  return node.kind() == Kind::Array || node.kind() == Kind::Object;
}

// The node after a value and everything inside it.
std::uint32_t After(const std::vector<Node>& nodes, std::uint32_t index) {
  return IsContainer(nodes[index]) ? nodes[index].a : index + 1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at `at` (no overlongs, no
// encoded surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) -> unsigned {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  const auto within = [](unsigned value, unsigned low, unsigned high) {
    return value >= low && value <= high;
  };
  const unsigned lead = byte(0);
  if (within(lead, 0xC2, 0xDF)) return within(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (within(lead, 0xE0, 0xEF)) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return within(byte(1), low, high) && within(byte(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (within(lead, 0xF0, 0xF4)) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return within(byte(1), low, high) && within(byte(2), 0x80, 0xBF) &&
                   within(byte(3), 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One pass over the text that checks the grammar and records the values.
// It keeps its own stack of open containers, at most 64 deep, so no input can
// make it recurse.
class Reader {
 public:
  Reader(std::string_view text, JsonDocument& document) : text_(text), document_(document) {}

  // True when the whole text is one object and nothing but white space
  // follows it.
  bool ReadObject();

 private:
  struct Open {
    std::uint32_t node;
    std::uint32_t count;
  };

  bool More() const { return at_ < text_.size(); }
  char Current() const { return text_[at_]; }
  void SkipWhiteSpace();

  std::uint32_t Add(Kind kind, std::uint32_t a, std::uint32_t b, bool fitsInt64 = false);
  // A value is done: it counts as one more element or member of its container.
  void Completed();
  void Close();

  bool ReadScalar();
  bool ReadWord(std::string_view word, Kind kind);
  bool ReadNumber();
  bool ReadString();
  bool ReadEscape(std::string& out);
  // Four hexadecimal digits at `at`, or -1.
  int HexAt(std::size_t at) const;

  std::string_view text_;
  std::size_t at_ = 0;
  JsonDocument& document_;
  std::array<Open, kMaxDepth> open_{};
  int depth_ = 0;
};

void Reader::SkipWhiteSpace() {
  while (More()) {
    const char c = Current();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++at_;
  }
}

std::uint32_t Reader::Add(Kind kind, std::uint32_t a, std::uint32_t b, bool fitsInt64) {
  const auto index = static_cast<std::uint32_t>(document_.nodes.size());
  document_.nodes.push_back(Node{a, b, static_cast<std::uint8_t>(kind), fitsInt64});
  return index;
}

void Reader::Completed() {
  if (depth_ > 0) ++open_[static_cast<std::size_t>(depth_ - 1)].count;
}

void Reader::Close() {
  const Open& top = open_[static_cast<std::size_t>(--depth_)];
  Node& node = document_.nodes[top.node];
  node.a = static_cast<std::uint32_t>(document_.nodes.size());
  node.b = top.count;
  Completed();
}

bool Reader::ReadObject() {
  if (text_.starts_with(kUtf8Bom)) at_ = kUtf8Bom.size();
  SkipWhiteSpace();
  // Any other top level is refused by every reader, so it is refused here
  // before any work.
  if (!More() || Current() != '{') return false;

  enum class Due { Value, FirstMember, Member, FirstElement, CommaOrClose };
  Due due = Due::Value;
  while (true) {
    SkipWhiteSpace();
    switch (due) {
      case Due::FirstMember:
        if (More() && Current() == '}') {
          ++at_;
          Close();
          due = Due::CommaOrClose;
          break;
        }
        [[fallthrough]];
      case Due::Member:
        if (!More() || Current() != '"' || !ReadString()) return false;
        SkipWhiteSpace();
        if (!More() || Current() != ':') return false;
        ++at_;
        due = Due::Value;
        break;
      case Due::FirstElement:
        if (More() && Current() == ']') {
          ++at_;
          Close();
          due = Due::CommaOrClose;
          break;
        }
        [[fallthrough]];
      case Due::Value: {
        if (!More()) return false;
        const char c = Current();
        if (c == '{' || c == '[') {
          if (depth_ == kMaxDepth) return false;
          const std::uint32_t node = Add(c == '{' ? Kind::Object : Kind::Array, 0, 0);
          open_[static_cast<std::size_t>(depth_++)] = Open{node, 0};
          ++at_;
          due = c == '{' ? Due::FirstMember : Due::FirstElement;
          break;
        }
        if (!ReadScalar()) return false;
        Completed();
        due = Due::CommaOrClose;
        break;
      }
      case Due::CommaOrClose: {
        // The root has closed: only white space may follow, and a NUL is none.
        if (depth_ == 0) return !More();
        if (!More()) return false;
        const bool inObject =
            document_.nodes[open_[static_cast<std::size_t>(depth_ - 1)].node].kind() ==
            Kind::Object;
        if (Current() == ',') {
          ++at_;
          due = inObject ? Due::Member : Due::Value;
        } else if (Current() == (inObject ? '}' : ']')) {
          ++at_;
          Close();
        } else {
          return false;
        }
        break;
      }
    }
  }
}

bool Reader::ReadScalar() {
  switch (Current()) {
    case '"':
      return ReadString();
    case 't':
      return ReadWord("true", Kind::Boolean);
    case 'f':
      return ReadWord("false", Kind::Boolean);
    case 'n':
      return ReadWord("null", Kind::Null);
    default:
      return ReadNumber();
  }
}

bool Reader::ReadWord(std::string_view word, Kind kind) {
  if (text_.substr(at_, word.size()) != word) return false;
  at_ += word.size();
  Add(kind, word == "true" ? 1 : 0, 0);
  return true;
}

// RFC 8259's number grammar, whatever the magnitude: 1e400 and a 310-digit
// integer are numbers too. Only a whole number that fits 64 bits keeps a value.
bool Reader::ReadNumber() {
  const bool negative = Current() == '-';
  if (negative) ++at_;
  if (!More() || !IsDigit(Current())) return false;

  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (Current() == '0') {
    ++at_;  // no leading zeros: a digit after it ends the number
  } else {
    for (; More() && IsDigit(Current()); ++at_) {
      const auto digit = static_cast<std::uint64_t>(Current() - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) magnitude = magnitude * 10 + digit;
    }
  }
  const auto digits = [&] {
    const std::size_t from = at_;
    while (More() && IsDigit(Current())) ++at_;
    return at_ > from;
  };
  bool whole = true;
  if (More() && Current() == '.') {
    ++at_;
    whole = false;
    if (!digits()) return false;
  }
  if (More() && (Current() == 'e' || Current() == 'E')) {
    ++at_;
    whole = false;
    if (More() && (Current() == '+' || Current() == '-')) ++at_;
    if (!digits()) return false;
  }

  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const bool fits = whole && !overflow && magnitude <= (negative ? kMax + 1 : kMax);
  const std::uint64_t bits = fits && negative ? 0 - magnitude : (fits ? magnitude : 0);
  Add(Kind::Number, static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32),
      fits);
  return true;
}

bool Reader::ReadString() {
  ++at_;  // the opening quote
  std::string& out = document_.strings;
  const std::size_t offset = out.size();
  while (true) {
    if (!More()) return false;
    const auto c = static_cast<unsigned char>(Current());
    if (c == '"') {
      ++at_;
      break;
    }
    if (c == '\\') {
      if (!ReadEscape(out)) return false;
    } else if (c < 0x20) {
      return false;  // control characters, NUL included, must be escaped
    } else if (c < 0x80) {
      // A run of plain ASCII in one go.
      std::size_t end = at_ + 1;
      while (end < text_.size()) {
        const auto next = static_cast<unsigned char>(text_[end]);
        if (next < 0x20 || next >= 0x80 || next == '"' || next == '\\') break;
        ++end;
      }
      out.append(text_.substr(at_, end - at_));
      at_ = end;
    } else {
      const std::size_t length = Utf8SequenceLength(text_, at_);
      if (length == 0) return false;
      out.append(text_.substr(at_, length));
      at_ += length;
    }
  }
  Add(Kind::String, static_cast<std::uint32_t>(offset),
      static_cast<std::uint32_t>(out.size() - offset));
  return true;
}

int Reader::HexAt(std::size_t at) const {
  if (at + 4 > text_.size()) return -1;
  int value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = HexValue(text_[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool Reader::ReadEscape(std::string& out) {
  if (at_ + 1 >= text_.size()) return false;
  const char escaped = text_[at_ + 1];
  at_ += 2;
  switch (escaped) {
    case '"':
    case '\\':
    case '/':
      out.push_back(escaped);
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  const int unit = HexAt(at_);
  if (unit < 0) return false;
  at_ += 4;
  char32_t cp = static_cast<char32_t>(unit);
  if (Utf16Text::IsHighSurrogate(static_cast<char16_t>(unit)) &&
      text_.substr(at_, 2) == "\\u") {
    // Only a low half right after it makes a pair; anything else is read on
    // its own, so a bad escape there still fails the text.
    const int low = HexAt(at_ + 2);
    if (low >= 0 && Utf16Text::IsLowSurrogate(static_cast<char16_t>(low))) {
      at_ += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
    }
  }
  // An unpaired half has no character of its own: it costs that string one
  // replacement character, not the whole text its validity.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
  AppendUtf8(out, cp);
  return true;
}

}  // namespace

JsonValue::JsonValue() = default;

JsonValue::JsonValue(std::shared_ptr<const JsonDocument> document, std::uint32_t node)
    : document_(std::move(document)), node_(node) {}

JsonValue::Kind JsonValue::kind() const {
  if (document_ == nullptr) return Kind::Null;
  return document_->nodes[node_].kind();
}

std::optional<JsonValue> JsonValue::Member(std::string_view name) const {
  if (!IsObject()) return std::nullopt;
  const std::vector<Node>& nodes = document_->nodes;
  const std::string_view strings = document_->strings;
  // The last of duplicate names wins, so every member is looked at.
  std::optional<std::uint32_t> found;
  for (std::uint32_t i = node_ + 1; i < nodes[node_].a; i = After(nodes, i + 1)) {
    if (strings.substr(nodes[i].a, nodes[i].b) == name) found = i + 1;
  }
  if (!found) return std::nullopt;
  return JsonValue(document_, *found);
}

std::optional<std::string> JsonValue::AsString() const {
  if (kind() != Kind::String) return std::nullopt;
  const Node& node = document_->nodes[node_];
  return document_->strings.substr(node.a, node.b);
}

std::optional<std::string> JsonValue::StringMember(std::string_view name) const {
  const auto member = Member(name);
  if (!member) return std::nullopt;
  return member->AsString();
}

std::optional<std::int64_t> JsonValue::AsInt64() const {
  if (kind() != Kind::Number) return std::nullopt;
  const Node& node = document_->nodes[node_];
  if (!node.fitsInt64) return std::nullopt;
  const std::uint64_t bits = (static_cast<std::uint64_t>(node.b) << 32) | node.a;
  return static_cast<std::int64_t>(bits);
}

std::vector<JsonValue> JsonValue::Elements() const {
  std::vector<JsonValue> out;
  if (kind() != Kind::Array) return out;
  const std::vector<Node>& nodes = document_->nodes;
  out.reserve(nodes[node_].b);
  for (std::uint32_t i = node_ + 1; i < nodes[node_].a; i = After(nodes, i)) {
    out.push_back(JsonValue(document_, i));
  }
  return out;
}

std::optional<JsonValue> ParseJsonObject(std::string_view text) {
  // Positions are kept in 32 bits.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  auto document = std::make_shared<JsonDocument>();
  // Every value takes at least one character and a separator from the next,
  // so this is room enough; reserved pages that stay unused cost nothing, and
  // no vector has to be copied as it grows. Strings unescape to at most their
  // written length.
  document->nodes.reserve(text.size() / 2 + 2);
  document->strings.reserve(text.size());
  if (!Reader(text, *document).ReadObject()) return std::nullopt;
  return JsonValue(std::move(document), 0);
}
