// The command line up to the point where the environment would be read, and
// the service forms; pure functions of the argument list.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BuildInfo.h"
#include "Console.h"
#include "DoctorCommand.h"
#include "ExitStatus.h"
#include "Program.h"

namespace {

using Parsed = Program::Parsed;
using Form = Program::Form;

// Builds a result that ends the run before any service work: Run writes the text to the chosen
// stream and returns the exit code. The other fields keep their defaults.
Parsed Message(Parsed::Kind kind, std::string text, bool toError, int exitCode) {
  Parsed parsed;
  parsed.kind = kind;
  parsed.text = std::move(text);
  parsed.toError = toError;
  parsed.exitCode = exitCode;
  return parsed;
}

Parsed Refusal(std::string text) {
  return Message(Parsed::Kind::Refusal, std::move(text), true, ExitUsage);
}

// Compares whole arguments, so "--channel=email" is not found as "--channel". Returns end() when
// there is no match; otherwise the iterator can be used to move from or erase the element.
std::vector<std::string>::iterator FindFirst(std::vector<std::string>& args,
                                             std::string_view word) {
  return std::find(args.begin(), args.end(), word);
}

Form Create(std::string intent, std::optional<std::string> recipient, std::string prompt) {
  Form form;
  form.kind = Form::Kind::Create;
  form.intent = std::move(intent);
  form.recipient = std::move(recipient);
  form.prompt = std::move(prompt);
  return form;
}

// Status and Cancel carry the same data and differ only in kind.
Form ById(Form::Kind kind, std::string id) {
  Form form;
  form.kind = kind;
  form.id = std::move(id);
  return form;
}

}  // namespace

// The order of the steps decides the meaning. Options are removed wherever they stand, so `vek
// --json status 42` leaves status and 42. Version and help are tested before that, so in `vek
// --json --help` the help word is not recognized and ends as an invalid service form.
Program::Parsed Program::Parse(std::vector<std::string> args) {
  // Only the first argument asks for version or help, before any option is
  // removed.
  if (!args.empty() && (args[0] == "--version" || args[0] == "-V")) {
    return Message(Parsed::Kind::Version,
                   "vek " + std::string(Quillfen::Cli::DoctorCommand::Version), false, ExitSuccess);
  }
  // No arguments at all is a request for help and succeeds. The empty test must come first, as it
  // guards args[0].
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    return Message(Parsed::Kind::Help, UsageText(), false, ExitSuccess);
  }

  Parsed parsed;
  // Only the first of each option is one; a second stays as an argument.
  if (const auto json = FindFirst(args, "--json"); json != args.end()) {
    parsed.jsonOutput = true;
    args.erase(json);
  }
  if (const auto channel = FindFirst(args, "--channel"); channel != args.end()) {
    // Must precede the dereference below, since a trailing --channel has nothing after it. As
    // --json is already gone, `--channel --json email` takes email as its value.
    if (channel + 1 == args.end()) return Refusal("--channel needs a value: email or slack.");
    // The value is moved out first because the erase destroys both the option and its value.
    parsed.channelOption = std::move(*(channel + 1));
    args.erase(channel, channel + 2);
  }

  // The list can be empty again, as after `vek --json`. It then goes on as a service command, and
  // MatchForm finds it invalid.
  if (!args.empty()) {
    // A reference into args, so it must not be read once args has been moved from or changed.
    const std::string& verb = args[0];
    if (verb == "org" || verb == "person") {
      return Refusal("`vek " + verb + "` is now `vek-ops " + verb +
                     "` \u2014 build it with ./scripts/install-vek.sh.");
    }
    if (verb == "doctor") {
      // The doctor runs without a credential: nothing of the environment is
      // read here.
      Parsed doctor;
      doctor.kind = Parsed::Kind::Doctor;
      // Starts after the verb, so `vek doctor --help` passes on just --help; Parse did not take it
      // as its own because it was not the first argument.
      doctor.args.assign(std::make_move_iterator(args.begin() + 1),
                         std::make_move_iterator(args.end()));
      return doctor;
    }
    // Old verbs are refused with the new name instead of being run. The word notify here is what a
    // user types; it is separate from the intent of the same spelling that MatchForm sets for
    // inform.
    static constexpr std::array<std::string_view, 4> kRetired = {"send", "msg", "tell", "notify"};
    if (std::find(kRetired.begin(), kRetired.end(), verb) != kRetired.end()) {
      return Refusal("`vek " + verb + "` is now `vek inform`.");
    }
  }

  parsed.kind = Parsed::Kind::Service;
  parsed.args = std::move(args);
  return parsed;
}

// A form matches only by its fixed words and exact number of arguments, so a message must be
// quoted as one. `vek inform hello world` sends "world" to recipient "hello", and a further word
// makes the form invalid.
Program::Form Program::MatchForm(const std::vector<std::string>& list) {
  const std::size_t n = list.size();
  if (n == 2 && list[0] == "status") return ById(Form::Kind::Status, list[1]);
  if (n == 2 && list[0] == "cancel") return ById(Form::Kind::Cancel, list[1]);
  if (n == 2 && list[0] == "inform") return Create("notify", std::nullopt, list[1]);
  if (n == 3 && list[0] == "inform") return Create("notify", list[1], list[2]);
  // The size test guards list[1]. The two fixed words count too: four arguments mean a recipient
  // and a prompt, three a prompt alone.
  const bool approval = n >= 2 && list[0] == "request" && list[1] == "approval";
  if (approval && n == 4) return Create("approveReject", list[2], list[3]);
  if (approval && n == 3) return Create("approveReject", std::nullopt, list[2]);
  return Form{};
}

std::string Program::UsageText() {
  // The size must follow the list: an extra line does not compile, while a missing one leaves an
  // empty string and so a blank line at the end.
  const std::array<std::string, 27> lines = {
      "Quillfen CLI",
      "Usage:",
      "  vek inform [--channel email|slack] <message>",
      "  vek inform [--channel email|slack] <recipient> <message>",
      "  vek request approval <recipient> <prompt>",
      "  vek status <request-id>",
      "  vek cancel <request-id>",
      "  vek doctor                    Diagnose config, credential and a",
      "                                 live call, stopping at the first",
      "                                 broken link (run `vek doctor --help`)",
      "  vek --version                 Print the version and exit",
      "",
      "`inform` is one-way: it tells a human something and expects nothing",
      "back (ADR 0057). It is the whole of Free \u2014 ten a day. Every type that",
      "asks for an answer begins on a paid plan (ADR 0048), and the verb that",
      "carries it is not settled yet, so it is still spelled `request",
      "approval`.",
      "",
      "Omit the recipient, or write \"me\", and it goes to you \u2014 the account",
      "owner (ADR 0051). --channel picks which of your own channels; a named",
      "recipient already carries its channel.",
      "",
      "Output is one line per fact; --json prints the raw response instead.",
      "",
      "Environment:",
      "  VEK_API_URL       API base URL (default: " + std::string(BuildInfo::kDefaultApiBaseUrl) +
          ")",
      "  VEK_ACCESS_TOKEN  OAuth access token, or an " + std::string(BuildInfo::kLiveApiKeyPrefix) +
          " API key",
  };
  return Console::JoinLines(lines);
}
