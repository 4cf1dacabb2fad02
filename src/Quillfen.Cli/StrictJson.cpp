#include "StrictJson.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace {

// The root stands at depth 0 in nlohmann's callback, so a container opening
// at depth 64 would be the 65th level.
constexpr int kMaxDepth = 64;

struct TooDeep {};

}  // namespace

JsonValue::JsonValue() = default;

JsonValue::JsonValue(std::shared_ptr<const nlohmann::json> document, const nlohmann::json* node)
    : document_(std::move(document)), node_(node) {}

JsonValue::Kind JsonValue::kind() const {
  if (node_ == nullptr) return Kind::Null;
  switch (node_->type()) {
    case nlohmann::json::value_t::boolean:
      return Kind::Boolean;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return Kind::Number;
    case nlohmann::json::value_t::string:
      return Kind::String;
    case nlohmann::json::value_t::array:
      return Kind::Array;
    case nlohmann::json::value_t::object:
      return Kind::Object;
    default:
      return Kind::Null;
  }
}

std::optional<JsonValue> JsonValue::Member(std::string_view name) const {
  if (node_ == nullptr || !node_->is_object()) return std::nullopt;
  // find on a const object never inserts, unlike operator[].
  const nlohmann::json& object = *node_;
  const auto it = object.find(std::string(name));
  if (it == object.end()) return std::nullopt;
  return JsonValue(document_, &*it);
}

std::optional<std::string> JsonValue::AsString() const {
  if (node_ == nullptr || !node_->is_string()) return std::nullopt;
  return node_->get_ref<const std::string&>();
}

std::optional<std::string> JsonValue::StringMember(std::string_view name) const {
  const auto member = Member(name);
  if (!member) return std::nullopt;
  return member->AsString();
}

std::optional<std::int64_t> JsonValue::AsInt64() const {
  if (node_ == nullptr) return std::nullopt;
  // nlohmann stores every non-negative integer literal as unsigned, and its
  // get<> conversions wrap silently, so check the range by hand.
  if (node_->is_number_unsigned()) {
    const auto value = node_->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (node_->is_number_integer()) return node_->get<std::int64_t>();
  return std::nullopt;
}

std::vector<JsonValue> JsonValue::Elements() const {
  std::vector<JsonValue> out;
  if (node_ == nullptr || !node_->is_array()) return out;
  out.reserve(node_->size());
  for (const auto& element : *node_) out.push_back(JsonValue(document_, &element));
  return out;
}

std::optional<JsonValue> ParseJsonObject(std::string_view text) {
  // nlohmann stops reading at a NUL as if the input ended there.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;

  // Rejecting in the callback keeps the parse iterative and bounded; dump,
  // copy and == on the result are recursive. A leading UTF-8 byte-order mark
  // is skipped by nlohmann, which is harmless for text we already decoded.
  const nlohmann::json::parser_callback_t limitDepth =
      [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxDepth) {
          throw TooDeep{};
        }
        return true;
      };
  try {
    auto parsed = std::make_shared<nlohmann::json>(
        nlohmann::json::parse(text.data(), text.data() + text.size(), limitDepth));
    if (!parsed->is_object()) return std::nullopt;
    std::shared_ptr<const nlohmann::json> document = std::move(parsed);
    const nlohmann::json* root = document.get();
    return JsonValue(std::move(document), root);
  } catch (...) {
    // Syntax errors, a number too large for a double (1e400), and TooDeep.
    return std::nullopt;
  }
}
