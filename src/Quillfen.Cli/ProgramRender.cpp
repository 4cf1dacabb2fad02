// Turns the service's answers into the text vek prints. Neither renderer
// fails: a body that is no JSON object is shown as it came.
#include <optional>
#include <string>
#include <string_view>

#include "BuildInfo.h"
#include "Os.h"
#include "Program.h"
#include "StrictJson.h"

namespace {

constexpr std::string_view kDot = " \u00B7 ";
constexpr std::string_view kArrow = " \u2192 ";
constexpr std::string_view kDash = " \u2014 ";

}  // namespace

// Builds one line such as "accepted · r1 → ana · yes" from id "r1", status "accepted", recipient
// "ana" and a response whose outcome is "yes".
std::string Program::RunState::RenderRequest(std::string_view body) const {
  // StringMember returns copies, so these strings stay valid once the block below has let go of
  // the parsed document.
  std::string id;
  std::string status;
  std::string recipient;
  std::string suffix;
  {
    const std::optional<JsonValue> document = ParseJsonObject(body);
    if (!document) return std::string(body);
    // The fallback also covers a member of another type: an id of 7 prints as "(no id)", while an
    // empty string prints as empty.
    id = document->StringMember("id").value_or("(no id)");
    status = document->StringMember("status").value_or("(no status)");
    recipient = document->StringMember("recipient").value_or("(no recipient)");
    // StringMember finds nothing in a response that is not an object.
    if (const auto response = document->Member("response")) {
      if (const auto outcome = response->StringMember("outcome")) {
        suffix = std::string(kDot) + *outcome;
      }
    }
  }  // the document is released here

  std::string line = status;
  line.append(kDot).append(id).append(kArrow).append(recipient).append(suffix);
  if (!created) return line;
  line.append(Os::LineBreak());
  line.append("accepted is not delivered, and delivered is not read: vek status ");
  line.append(id);
  return line;
}

std::string Program::RenderProblem(std::string_view body, std::int32_t status) {
  const std::string statusText = std::to_string(status);
  std::string code;
  std::string detail;
  std::string resets;
  {
    const std::optional<JsonValue> document = ParseJsonObject(body);
    if (!document) {
      // The HTTP status appears in the text only here and in the fallback code below.
      std::string text = "vek: HTTP " + statusText;
      text.append(kDash).append(body);
      return text;
    }
    // A 401 without a string code becomes "http_401", which the hint test below matches; a body's
    // own code takes precedence over the status.
    code = document->StringMember("code").value_or("http_" + statusText);
    if (auto given = document->StringMember("detail")) {
      detail = std::move(*given);
    } else {
      // The title is read only when detail is absent or no string; an empty detail still counts as
      // given.
      detail = document->StringMember("title").value_or("no detail given");
    }
    if (const auto resetsAt = document->StringMember("resets_at")) {
      // The leading space and closing period let this follow the detail directly, or vanish when
      // there is no reset time.
      resets = " Resets " + *resetsAt + ".";
    }
  }  // the document is released here

  std::string hint;
  if (code == "http_401" || code == "unauthorized") {
    // Each hint brings its own line break, so a problem without one stays on its line.
    hint.append(Os::LineBreak());
    hint.append(
        "  The credential was refused. Check VEK_ACCESS_TOKEN, or issue a new key on the "
        "console's Agents page.");
  } else if (code == "plan_intent_unavailable") {
    hint.append(Os::LineBreak());
    hint.append(
        "  Free sends notifications only (vek inform). Asking a human for an answer begins on "
        "a paid plan: ");
    hint.append(BuildInfo::kPricingUrl);
  }

  std::string text = "vek: " + code;
  text.append(kDash).append(detail).append(resets).append(hint);
  return text;
}
