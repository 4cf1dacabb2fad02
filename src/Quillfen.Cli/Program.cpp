// The main flow: grammar, environment, the one service call, its answer.
#include "Program.h"

#include <exception>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include "BuildInfo.h"
#include "CliJson.h"
#include "Console.h"
#include "CreateRequestBody.h"
#include "DoctorCommand.h"
#include "ExitStatus.h"
#include "FixedDecimal.h"
#include "Guid.h"
#include "HttpClient.h"
#include "Os.h"
#include "TextDecoding.h"
#include "Url.h"
#include "Utf16Text.h"

namespace {

// Sent as an absolute path, which replaces the path of the base address, so a path inside
// VEK_API_URL has no effect on these requests.
constexpr std::string_view kRequestsPath = "/v1/requests";
// 24 hours, the same for every created request.
constexpr std::int32_t kExpiresInMinutes = 1440;

// Returns the exit code so that a caller can report and leave in one statement.
int Refuse(std::string_view text) {
  Console::Error(text);
  return ExitUsage;
}

// Everything from the environment on; the state owns the client, which goes
// with it when the run ends.
int RunService(Program::RunState& state, const Program::Parsed& parsed) {
  const auto envUrl = Os::GetEnv("VEK_API_URL");
  // A variable that is set but empty counts as unset, so the default address applies.
  const std::string apiUrl =
      envUrl && !envUrl->empty() ? *envUrl : std::string(BuildInfo::kDefaultApiBaseUrl);
  const auto credential = Os::GetEnv("VEK_ACCESS_TOKEN");
  // Checked before the address and the arguments: when several are wrong, the missing credential
  // is the one reported.
  if (!credential || Utf16Text::IsBlank(*credential)) {
    return Refuse("VEK_ACCESS_TOKEN is required. Browser login is not persisted by this MVP CLI.");
  }
  // HttpClient requires an absolute URL in normal form, so it gets the normalized text. The
  // refusal quotes the original setting instead, passed through RedactPassword because a URL can
  // carry a password.
  const auto base = Url::NormalizeAbsolute(apiUrl);
  if (!base || !Url::IsHttpUrl(*base)) {
    return Refuse("VEK_API_URL is not an absolute http or https URL: " +
                  Url::RedactPassword(apiUrl));
  }
  state.http = std::make_unique<HttpClient>(*base);
  // A line break would end the header early and let the rest pass as
  // headers of its own. The value is never shown.
  if (!state.http->SetDefaultHeader("Authorization", "Bearer " + *credential)) {
    return Refuse("VEK_ACCESS_TOKEN holds a line break or NUL character and cannot be sent.");
  }

  // An unknown verb is noticed only now, so `vek foo` without a token reports the token and not
  // the arguments.
  const Program::Form form = Program::MatchForm(parsed.args);
  std::string_view method;
  std::string path;
  HttpResult result;
  switch (form.kind) {
    case Program::Form::Kind::Status:
      method = "GET";
      // The id is whatever was typed, so it is encoded before it becomes one segment of the path.
      // The encoded path is also what a failure message shows.
      path = std::string(kRequestsPath) + "/" + Url::EncodePathSegment(form.id);
      result = state.http->Get(path);
      break;
    case Program::Form::Kind::Cancel:
      method = "POST";
      path = std::string(kRequestsPath) + "/" + Url::EncodePathSegment(form.id) + "/cancel";
      result = state.http->PostEmpty(path);
      break;
    case Program::Form::Kind::Create:
      method = "POST";
      path = std::string(kRequestsPath);
      // Set before the call, so it is true even when the request fails.
      state.created = true;
      result = state.CreateAsync(form.intent, form.recipient, form.prompt);
      break;
    case Program::Form::Kind::Invalid:
      return Refuse("Invalid arguments. Run vek --help.");
  }

  // Only a call that got no answer ends here. A 404 or 500 is still an HttpResponse and goes on to
  // the code below.
  if (const auto* failure = std::get_if<HttpFailure>(&result)) {
    Console::Error(Program::DescribeFailure(method, path, *failure, state.http->Timeout()));
    return ExitFailure;
  }
  auto& response = std::get<HttpResponse>(result);
  const std::string body = TextDecoding::DecodeBody(response.body, response.contentType);
  // Only the text is used from here on: the bytes go before it is parsed.
  std::string().swap(response.body);
  // A redirect status such as 302 counts as failure. With --json the body goes to the same output
  // either way, so the exit code alone tells success from failure.
  const bool success = response.status >= 200 && response.status <= 299;
  if (parsed.jsonOutput) {
    // Scripts read it: the body as it came, control characters and all.
    Console::OutRaw(body);
    return success ? ExitSuccess : ExitFailure;
  }
  if (success) {
    Console::Out(state.RenderRequest(body));
    return ExitSuccess;
  }
  Console::Error(Program::RenderProblem(body, response.status));
  return ExitFailure;
}

// Version, help, refusals and the doctor end here without a RunState; only a service command
// creates one and needs the credential.
int Run(std::vector<std::string> args) {
  Program::Parsed parsed = Program::Parse(std::move(args));
  switch (parsed.kind) {
    case Program::Parsed::Kind::Version:
    case Program::Parsed::Kind::Help:
    case Program::Parsed::Kind::Refusal:
      if (parsed.toError) {
        Console::Error(parsed.text);
      } else {
        Console::Out(parsed.text);
      }
      return parsed.exitCode;
    case Program::Parsed::Kind::Doctor:
      // A default stop_token has no stop source: it is never cancelled.
      return Quillfen::Cli::DoctorCommand::RunAsync(parsed.args, std::stop_token{});
    case Program::Parsed::Kind::Service:
      break;
  }
  Program::RunState state;
  // Moved out before parsed is passed on, so RunService must take the channel from the state and
  // not from parsed.
  state.channelOption = std::move(parsed.channelOption);
  return RunService(state, parsed);
}

}  // namespace

// An exception becomes one diagnostic and ExitFailure. By the time a handler runs, unwinding has
// already destroyed the RunState and its client.
int Program::Main(std::vector<std::string> args) {
  try {
    return Run(std::move(args));
  } catch (const std::exception& e) {
    Console::Diagnostic(e.what());
  } catch (...) {
    Console::Diagnostic("unexpected failure");
  }
  return ExitFailure;
}

// Blocks until the exchange ends, despite its name. http must already be set, which RunService
// does before matching the form. Each call makes a new idempotency key, so running the same
// command twice sends two different keys.
HttpResult Program::RunState::CreateAsync(std::string_view intent,
                                          const std::optional<std::string>& recipient,
                                          std::string_view prompt) {
  const CreateRequestBody body(recipient, channelOption, std::string(intent), std::string(prompt),
                               CreateRequestBody::TextList{}, kExpiresInMinutes);
  const std::string json = CliJson::Default().Serialize(body);
  const std::optional<std::string> key = Guid::NewHex();
  // Nothing is sent without a key. The Transport kind lets the caller print this like a network
  // failure: "vek: POST /v1/requests failed: " and this message.
  if (!key) {
    return HttpFailure{HttpFailure::Kind::Transport, "the system's secure random source failed"};
  }
  return http->Post(kRequestsPath, "application/json; charset=utf-8", json,
                    {{"Idempotency-Key", *key}});
}

// A transport failure ends with its own message. A time-out ends with the limit in seconds, not
// the time measured: 100000 ms gives "vek: GET /v1/requests/42 timed out after 100.00s".
std::string Program::DescribeFailure(std::string_view method, std::string_view path,
                                     const HttpFailure& failure,
                                     std::chrono::milliseconds timeout) {
  std::string text = "vek: ";
  text.append(method).append(" ").append(path);
  if (failure.kind == HttpFailure::Kind::Transport) {
    return text.append(" failed: ").append(failure.message);
  }
  // Two decimals, with "." whatever the locale.
  const double value = static_cast<double>(timeout.count()) / 1000.0;
  text.append(" timed out after ");
  // When the number cannot be formatted, the line is still written, with "?" in its place.
  text.append(FixedDecimal::Format(value, 2).value_or("?")).append("s");
  return text;
}
