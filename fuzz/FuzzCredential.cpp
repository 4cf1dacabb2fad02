// Credential classification, JWT payload reading and redaction on arbitrary bytes.
#include <string>

#include "Base64Url.h"
#include "DoctorCommand.h"
#include "FuzzCommon.h"

using Quillfen::Cli::DoctorCommand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string credential(AsText(data, size));
  const auto kind = DoctorCommand::ClassifyCredential(credential);

  JsonValue payload;
  const bool isJwt = DoctorCommand::TryReadJwtPayload(credential, payload);
  // These two checks bind only the Jwt and Unrecognized kinds. A credential of another kind may or
  // may not have a readable payload.
  if (kind == DoctorCommand::CredentialKind::Jwt) FUZZ_CHECK(isJwt && payload.IsObject());
  if (kind == DoctorCommand::CredentialKind::Unrecognized) FUZZ_CHECK(!isJwt);

  const std::string shown = DoctorCommand::Redact(credential);
  FUZZ_CHECK(Utf16Text::IsValidUtf8(shown));
  const std::size_t units = Utf16Text::Length(credential);
  // Redact's mask is measured in the units Utf16Text::Length counts, not in bytes: "abcd" has to
  // come out as "****".
  if (units <= 12) {
    // A short credential shows nothing of itself.
    FUZZ_CHECK(shown == std::string(units, '*'));
  } else {
    FUZZ_CHECK(shown.find(" (" + std::to_string(units) + " chars)") != std::string::npos);
  }

  const auto check = DoctorCommand::CredentialCheck(kind, credential);
  FUZZ_CHECK(check.Name == "credential");
  // Both sides are booleans, so this holds in both directions: a missing credential must fail, and
  // an unrecognized one must not.
  FUZZ_CHECK((check.Status == DoctorCommand::CheckStatus::Fail) ==
             (kind == DoctorCommand::CredentialKind::Missing));

  (void)Base64Url::Decode(credential);
  // The result is dropped: only returning without a crash matters here.
  return 0;
}
