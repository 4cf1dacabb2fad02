#include "CliJson.h"

#include <string_view>

namespace {

// The camelCase member names, fixed when the program is built. ASCII letters
// only, so the writer emits them as they stand.
constexpr std::string_view kRecipient = "recipient";
constexpr std::string_view kChannel = "channel";
constexpr std::string_view kIntent = "intent";
constexpr std::string_view kPrompt = "prompt";
constexpr std::string_view kChoices = "choices";
constexpr std::string_view kExpiresInMinutes = "expiresInMinutes";

}  // namespace

const CliJson& CliJson::Default() {
  static const CliJson instance;
  return instance;
}

std::string CliJson::Serialize(const CreateRequestBody& body) const {
  JsonWriter writer;
  CreateRequestBodySerializeHandler(writer, body);
  return writer.TakeUtf8();
}

void CliJson::CreateRequestBodySerializeHandler(JsonWriter& writer,
                                                const CreateRequestBody& body) const {
  writer.WriteStartObject();
  // Absent members are left out; an empty text is a value and is written.
  if (body.Recipient()) writer.WriteString(kRecipient, *body.Recipient());
  if (body.Channel()) writer.WriteString(kChannel, *body.Channel());
  writer.WriteString(kIntent, body.Intent());
  writer.WriteString(kPrompt, body.Prompt());
  if (body.Choices()) {
    writer.WritePropertyName(kChoices);
    StringArraySerializeHandler(writer, *body.Choices());
  }
  writer.WriteNumber(kExpiresInMinutes, body.ExpiresInMinutes());
  writer.WriteEndObject();
}

void CliJson::StringArraySerializeHandler(JsonWriter& writer,
                                          const CreateRequestBody::TextList& list) const {
  writer.WriteStartArray();
  for (const auto& element : list) {
    if (element) {
      writer.WriteStringValue(*element);
    } else {
      writer.WriteNullValue();
    }
  }
  writer.WriteEndArray();
}
