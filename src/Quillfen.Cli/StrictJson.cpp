#include "StrictJson.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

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

using Json = nlohmann::json;
using Kind = JsonValue::Kind;
using Node = JsonDocument::Node;

constexpr int kMaxDepth = 64;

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

// Whether the number is at least 1e308 in magnitude. That takes in every
// number that strtod, which nlohmann's lexer uses, takes to infinity (from
// about 1.7976931348623158e308 on), and a few below it that are no 64-bit
// integer either, which is all a reader sees of them. It is decided on the
// digits alone: a floating-point conversion here would bring libm into
// every run.
bool ReachesInfinity(std::string_view number) {
  const std::string_view mantissa = number.substr(0, number.find_first_of("eE"));
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;  // zero
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  // The first nonzero digit's place: 1 for the units, 0 for the tenths.
  const std::int64_t place = first < point ? static_cast<std::int64_t>(point - first)
                                           : static_cast<std::int64_t>(point + 1) -
                                                 static_cast<std::int64_t>(first);
  // Anything beyond the cap outweighs any place a 32-bit text can have.
  constexpr std::int64_t kCap = std::int64_t{1} << 40;
  std::int64_t exponent = 0;
  if (mantissa.size() < number.size()) {
    const std::string_view digits = number.substr(mantissa.size() + 1);
    for (const char c : digits) {
      if (IsDigit(c) && exponent < kCap) exponent = exponent * 10 + (c - '0');
    }
    if (!digits.empty() && digits.front() == '-') exponent = -exponent;
  }
  return place + exponent > 308;
}

// nlohmann's lexer refuses two things the grammar allows: an escaped unpaired
// surrogate and a number beyond the range of a double. This pass rewrites
// just those tokens before it reads the text, and copies the text only when
// it finds one. It touches nothing but a complete \uXXXX escape inside a
// string and a complete number token outside one, so a text that is invalid
// for any other reason stays invalid.
class Mender {
 public:
  explicit Mender(std::string_view text) : text_(text) {}

  // The text for nlohmann; a view of this object's copy once a token was
  // rewritten.
  std::string_view Mend();

 private:
  // From just after a string's opening quote to just after its closing one.
  std::size_t SkipString(std::size_t at);
  // From the first byte of a number to just after it.
  std::size_t SkipNumber(std::size_t at);
  // Four hexadecimal digits at `at`, or -1.
  int HexAt(std::size_t at) const;
  void Replace(std::size_t from, std::size_t to, std::string_view with);

  std::string_view text_;
  std::string mended_;
  std::size_t copied_ = 0;  // text_ before this is in mended_
  bool changed_ = false;
};

std::string_view Mender::Mend() {
  std::size_t at = 0;
  while (at < text_.size()) {
    const char c = text_[at];
    if (c == '"') {
      at = SkipString(at + 1);
    } else if (c == '-' || IsDigit(c)) {
      at = SkipNumber(at);
    } else {
      ++at;
    }
  }
  if (!changed_) return text_;
  mended_.append(text_.substr(copied_));
  return mended_;
}

std::size_t Mender::SkipString(std::size_t at) {
  while (at < text_.size() && text_[at] != '"') {
    if (text_[at] != '\\') {
      ++at;
      continue;
    }
    const int unit = text_.substr(at + 1, 1) == "u" ? HexAt(at + 2) : -1;
    if (unit < 0) {
      at += 2;  // any other escape, valid or not, is for the lexer to judge
      continue;
    }
    const auto half = static_cast<char16_t>(unit);
    if (Utf16Text::IsHighSurrogate(half) && text_.substr(at + 6, 2) == "\\u") {
      const int low = HexAt(at + 8);
      if (low >= 0 && Utf16Text::IsLowSurrogate(static_cast<char16_t>(low))) {
        at += 12;  // a proper pair
        continue;
      }
    }
    // An unpaired half has no character of its own: it costs its string one
    // replacement character, not the whole text its validity.
    if (Utf16Text::IsHighSurrogate(half) || Utf16Text::IsLowSurrogate(half)) {
      Replace(at, at + 6, "\\ufffd");
    }
    at += 6;
  }
  return std::min(at + 1, text_.size());
}

// The token ends where nlohmann's lexer ends it, at the first byte that
// cannot continue it; one cut short is left for the lexer to refuse.
std::size_t Mender::SkipNumber(std::size_t at) {
  const std::size_t start = at;
  const auto next = [&](char one, char other) {
    if (at == text_.size() || (text_[at] != one && text_[at] != other)) return false;
    ++at;
    return true;
  };
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text_.size() && IsDigit(text_[at])) ++at;
    return at > from;
  };
  next('-', '-');
  if (!next('0', '0') && !digits()) return at;
  if (next('.', '.') && !digits()) return at;
  const bool exponent = next('e', 'E');
  if (exponent) {
    next('+', '-');
    if (!digits()) return at;
  }
  const std::string_view number = text_.substr(start, at - start);
  // Without an exponent, fewer than 309 digits stay below 1e308. Any finite
  // stand-in will do: it is still read as a number that is no 64-bit integer,
  // and JsonValue shows nothing more of a number.
  if ((exponent || number.size() > 308) && ReachesInfinity(number)) {
    Replace(start, at, number[0] == '-' ? "-1e308" : "1e308");
  }
  return at;
}

int Mender::HexAt(std::size_t at) const {
  if (at + 4 > text_.size()) return -1;
  int value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = HexValue(text_[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void Mender::Replace(std::size_t from, std::size_t to, std::string_view with) {
  if (!changed_) mended_.reserve(text_.size());
  changed_ = true;
  mended_.append(text_.substr(copied_, from - copied_));
  mended_.append(with);
  copied_ = to;
}

// Records nlohmann's events as the compact document. Returning false ends
// the parse as a failure; that is how the depth limit and the rule that only
// an object is a document are kept.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(JsonDocument& document) : document_(document) {}

  bool null() override { return Scalar(Kind::Null, 0, 0); }
  bool boolean(bool value) override { return Scalar(Kind::Boolean, value ? 1 : 0, 0); }
  bool number_integer(number_integer_t value) override {
    return Number(static_cast<std::uint64_t>(value), true);
  }
  bool number_unsigned(number_unsigned_t value) override {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value <= kMax ? Number(value, true) : Number(0, false);
  }
  // A fraction, an exponent or a whole number beyond 64 bits.
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
    return Number(0, false);
  }
  bool string(string_t& value) override {
    if (depth_ == 0) return false;
    AddString(value);
    Completed();
    return true;
  }
  bool binary(binary_t& /*value*/) override { return false; }  // not in JSON text
  bool start_object(std::size_t /*elements*/) override { return Open(Kind::Object); }
  bool key(string_t& name) override {
    AddString(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t /*elements*/) override { return Open(Kind::Array); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const Json::exception& /*error*/) override {
    return false;
  }

 private:
  struct Container {
    std::uint32_t node;
    std::uint32_t count;
  };

  std::uint32_t Add(Kind kind, std::uint32_t a, std::uint32_t b, bool fitsInt64 = false) {
    const auto index = static_cast<std::uint32_t>(document_.nodes.size());
    document_.nodes.push_back(Node{a, b, static_cast<std::uint8_t>(kind), fitsInt64});
    return index;
  }
  void AddString(const std::string& text) {
    Add(Kind::String, static_cast<std::uint32_t>(document_.strings.size()),
        static_cast<std::uint32_t>(text.size()));
    document_.strings.append(text);
  }
  // A value is done: it counts as one more element or member of its container.
  void Completed() {
    if (depth_ > 0) ++open_[static_cast<std::size_t>(depth_ - 1)].count;
  }
  bool Scalar(Kind kind, std::uint32_t a, std::uint32_t b, bool fitsInt64 = false) {
    if (depth_ == 0) return false;
    Add(kind, a, b, fitsInt64);
    Completed();
    return true;
  }
  bool Number(std::uint64_t bits, bool fitsInt64) {
    return Scalar(Kind::Number, static_cast<std::uint32_t>(bits),
                  static_cast<std::uint32_t>(bits >> 32), fitsInt64);
  }
  bool Open(Kind kind) {
    if ((depth_ == 0 && kind != Kind::Object) || depth_ == kMaxDepth) return false;
    open_[static_cast<std::size_t>(depth_++)] = Container{Add(kind, 0, 0), 0};
    return true;
  }
  bool Close() {
    const Container& top = open_[static_cast<std::size_t>(--depth_)];
    Node& node = document_.nodes[top.node];
    node.a = static_cast<std::uint32_t>(document_.nodes.size());
    node.b = top.count;
    Completed();
    return true;
  }

  JsonDocument& document_;
  std::array<Container, kMaxDepth> open_{};
  int depth_ = 0;
};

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
  // Positions are kept in 32 bits; mending never lengthens a text.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // nlohmann stops reading at a NUL as if the input ended there.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;

  Mender mender(text);
  const std::string_view readable = mender.Mend();
  auto document = std::make_shared<JsonDocument>();
  // Every value takes at least one character and a separator from the next,
  // so this is room enough; reserved pages that stay unused cost nothing, and
  // no vector has to be copied as it grows. Strings unescape to at most their
  // written length.
  document->nodes.reserve(readable.size() / 2 + 2);
  document->strings.reserve(readable.size());
  // nlohmann skips a UTF-8 byte-order mark as the very first bytes.
  Builder builder(*document);
  if (!Json::sax_parse(readable.data(), readable.data() + readable.size(), &builder,
                       Json::input_format_t::json, /*strict=*/true)) {
    return std::nullopt;
  }
  return JsonValue(std::move(document), 0);
}
