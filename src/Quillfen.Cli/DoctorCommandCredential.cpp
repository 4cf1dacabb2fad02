// The "credential" check: what kind of bearer credential VEK_ACCESS_TOKEN
// holds, shown masked, and the payload of a JWT for the token checks.
#include <string>
#include <string_view>
#include <vector>

#include "Base64Url.h"
#include "BuildInfo.h"
#include "DoctorCommand.h"
#include "Utf16Text.h"

namespace Quillfen::Cli {

namespace {

constexpr std::string_view kSourceTag = "  [env VEK_ACCESS_TOKEN]";

// Every part between dots, empty ones included: "a..b" has three.
std::vector<std::string_view> SplitAtDots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

DoctorCommand::CredentialKind DoctorCommand::ClassifyCredential(
    const std::optional<std::string>& credential) {
  if (!credential || Utf16Text::IsBlank(*credential)) return CredentialKind::Missing;
  // ASCII bytes are single UTF-16 units and a stray byte never decodes to
  // ASCII, so comparing the first four bytes compares the first four units.
  if (std::string_view(*credential).starts_with(BuildInfo::kLiveApiKeyPrefix.substr(0, 4))) {
    return CredentialKind::ApiKey;
  }
  JsonValue payload;
  if (TryReadJwtPayload(*credential, payload)) return CredentialKind::Jwt;
  return CredentialKind::Unrecognized;
}

bool DoctorCommand::TryReadJwtPayload(std::string_view credential, JsonValue& payload) {
  payload = JsonValue();
  const std::vector<std::string_view> parts = SplitAtDots(credential);
  if (parts.size() != 3) return false;
  const std::optional<std::string> bytes = Base64Url::Decode(parts[1]);
  if (!bytes) return false;
  // The parsed value shares ownership of its document, so it outlives both
  // the decoded bytes and the credential text.
  std::optional<JsonValue> parsed = ParseJsonObject(*bytes);
  if (!parsed) return false;
  payload = std::move(*parsed);
  return true;
}

// Short credentials show nothing; longer ones show just enough to tell two
// apart. A cut never splits a surrogate pair: that side shows one unit less.
std::string DoctorCommand::Redact(std::string_view credential) {
  const std::u16string units = Utf16Text::FromUtf8(credential);
  const std::size_t n = units.size();
  if (n <= 12) return std::string(n, '*');

  std::size_t headLength = 6;
  if (Utf16Text::IsHighSurrogate(units[headLength - 1])) --headLength;
  std::size_t tailStart = n - 4;
  if (Utf16Text::IsLowSurrogate(units[tailStart])) ++tailStart;

  const std::u16string_view view(units);
  return Utf16Text::ToUtf8(view.substr(0, headLength)) + "\u2026" +
         Utf16Text::ToUtf8(view.substr(tailStart)) + " (" + std::to_string(n) + " chars)";
}

DoctorCommand::Check DoctorCommand::CredentialCheck(CredentialKind kind,
                                                    const std::optional<std::string>& credential) {
  const std::string prefix(BuildInfo::kLiveApiKeyPrefix);
  if (kind == CredentialKind::Missing) {
    return {CheckStatus::Fail, "credential", "VEK_ACCESS_TOKEN is not set",
            "Export an " + prefix +
                " API key, or an access token from a console session. This CLI does not "
                "persist a browser login."};
  }

  const std::string shown = Redact(credential.value_or(std::string()));
  const std::string source(kSourceTag);
  switch (kind) {
    case CredentialKind::ApiKey:
      return {CheckStatus::Ok, "credential",
              prefix + " API key " + shown + source +
                  " \u2014 scopes are held server-side; the authenticated call below settles them",
              ""};
    case CredentialKind::Jwt:
      return {CheckStatus::Ok, "credential", "JWT " + shown + source, ""};
    default:
      return {CheckStatus::Warn, "credential", "unrecognized credential " + shown + source,
              "Expected an " + prefix + " key or a JWT. Sending it anyway."};
  }
}

}  // namespace Quillfen::Cli
