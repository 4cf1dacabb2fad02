// The body of POST /v1/requests: six values, set once by the constructor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The const members rule out assignment, and moving an object copies its strings, so build it in
// place or pass it by reference.
class CreateRequestBody {
 public:
  using OptionalText = std::optional<std::string>;
  using TextList = std::vector<OptionalText>;

  // Parameters are taken by value and moved, so a caller can hand over temporaries without a copy.
  // Nothing is validated here.
  CreateRequestBody(OptionalText recipient, OptionalText channel, std::string intent,
                    std::string prompt, std::optional<TextList> choices,
                    std::int32_t expiresInMinutes)
      : recipient_(std::move(recipient)),
        channel_(std::move(channel)),
        intent_(std::move(intent)),
        prompt_(std::move(prompt)),
        choices_(std::move(choices)),
        expires_in_minutes_(expiresInMinutes) {}

  const OptionalText& Recipient() const { return recipient_; }
  const OptionalText& Channel() const { return channel_; }
  const std::string& Intent() const { return intent_; }
  const std::string& Prompt() const { return prompt_; }
  // None and an empty list differ: CliJson leaves the member out for none and writes [] for an
  // empty list. An empty element inside the list becomes null.
  const std::optional<TextList>& Choices() const { return choices_; }
  std::int32_t ExpiresInMinutes() const { return expires_in_minutes_; }

 private:
  const OptionalText recipient_;
  const OptionalText channel_;
  const std::string intent_;
  const std::string prompt_;
  const std::optional<TextList> choices_;
  const std::int32_t expires_in_minutes_;
};
