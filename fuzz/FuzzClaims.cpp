// The token claim readers and checks on arbitrary payload bytes.
#include <chrono>
#include <set>
#include <string>

#include "DoctorCommand.h"
#include "FuzzCommon.h"

using Quillfen::Cli::DoctorCommand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto payload = ParseJsonObject(AsText(data, size));
  if (!payload) return 0;

  const auto claims = DoctorCommand::IssuerCheck(*payload);
  FUZZ_CHECK(claims.Status == DoctorCommand::CheckStatus::Ok);
  FUZZ_CHECK(claims.Detail.rfind("iss=", 0) == 0);
  // Array elements are kept only when they are non-empty strings.
  const auto aud = payload->Member("aud");
  if (aud && aud->kind() == JsonValue::Kind::Array) {
    for (const auto& audience : DoctorCommand::ReadAudience(*payload)) {
      FUZZ_CHECK(!audience.empty());
    }
  }

  const auto expiry = DoctorCommand::ReadExpiry(*payload);
  // A fixed instant keeps runs repeatable: 2025-01-31 12:00:00 UTC.
  const DoctorCommand::Instant now{std::chrono::seconds(1738324800)};
  const auto expiryCheck = DoctorCommand::EvaluateExpiry(expiry, now);
  if (expiry) {
    // "(YYYY-MM-DD HH:MM:SSZ)" closes every detail with an instant.
    const auto& detail = expiryCheck.Detail;
    FUZZ_CHECK(detail.size() >= 22 && detail.back() == ')' && detail[detail.size() - 2] == 'Z');
    FUZZ_CHECK(detail[detail.size() - 22] == '(' && detail[detail.size() - 17] == '-');
  } else {
    FUZZ_CHECK(expiryCheck.Detail == "no exp claim");
  }

  const auto scopes = DoctorCommand::ReadScopes(*payload);
  std::set<std::string> seen;
  for (const auto& scope : scopes) {
    FUZZ_CHECK(!scope.empty() && scope.find(' ') == std::string::npos);
    FUZZ_CHECK(seen.insert(scope).second);
  }
  FUZZ_CHECK(DoctorCommand::EvaluateScopes(scopes).Status != DoctorCommand::CheckStatus::Fail);
  return 0;
}
