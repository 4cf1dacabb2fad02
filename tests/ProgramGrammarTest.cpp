/*
 * Pins how a command line is read, in two stages. The first table runs Program::Parse, which
 * settles version and help, takes out the options, then sorts the rest into a refusal, the doctor
 * or the service. The second runs Program::MatchForm on lists like those a Service result leaves,
 * and expects a status, cancel or create form, or Invalid. The last test compares the whole usage
 * text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BuildTexts.h"
#include "DoctorCommand.h"
#include "Os.h"
#include "Program.h"
#include "TestNames.h"

namespace {

using Args = std::vector<std::string>;
using Kind = Program::Parsed::Kind;

const std::string kVersionLine = "vek " + std::string(Quillfen::Cli::DoctorCommand::Version);
const std::string kChannelRefusal = "--channel needs a value: email or slack.";

// One row for Parse. The test compares only the fields that belong to kind, so a value put in
// another field goes unnoticed; the three builders below leave those fields empty.
struct ParseCase {
  const char* name;
  Args args;
  Kind kind;
  std::string text;  // Version, Help, Refusal
  Args rest;         // Doctor, Service
  bool jsonOutput = false;
  std::optional<std::string> channel;
};

ParseCase Message(const char* name, Args args, Kind kind, std::string text) {
  return {name, std::move(args), kind, std::move(text), {}, false, std::nullopt};
}

// Here rest is what follows the verb: doctor --help x leaves --help x, so the doctor gets its own
// options, without the --json and --channel that Parse removes.
ParseCase Doctor(const char* name, Args args, Args rest) {
  return {name, std::move(args), Kind::Doctor, "", std::move(rest), false, std::nullopt};
}

// Here rest keeps the verb at its head, unlike in the doctor rows, because the form is still to be
// matched on it. A channel of nullopt means the option was absent, which differs from an empty
// value.
ParseCase Service(const char* name, Args args, Args rest, bool jsonOutput = false,
                  std::optional<std::string> channel = std::nullopt) {
  return {name,       std::move(args),   Kind::Service, "", std::move(rest),
          jsonOutput, std::move(channel)};
}

// The verb appears in both commands, so org expects vek org to be answered with vek-ops org.
std::string Moved(const std::string& verb) {
  return "`vek " + verb + "` is now `vek-ops " + verb +
         "` \u2014 build it with ./scripts/install-vek.sh.";
}

std::string Retired(const std::string& verb) { return "`vek " + verb + "` is now `vek inform`."; }

class ProgramParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ProgramParseTest, FollowsTheFixedOrder) {
  const ParseCase& c = GetParam();
  const Program::Parsed parsed = Program::Parse(c.args);
  // A wrong kind ends the test here, since the switch would otherwise compare fields that the
  // actual result has no reason to fill.
  ASSERT_EQ(parsed.kind, c.kind);
  switch (c.kind) {
    case Kind::Version:
    case Kind::Help:
      EXPECT_EQ(parsed.text, c.text);
      EXPECT_FALSE(parsed.toError);
      EXPECT_EQ(parsed.exitCode, 0);
      break;
    case Kind::Refusal:
      EXPECT_EQ(parsed.text, c.text);
      EXPECT_TRUE(parsed.toError);
      // Refusals exit with 2, apart from the 1 that ProgramTest.cpp expects when a call fails.
      EXPECT_EQ(parsed.exitCode, 2);
      break;
    case Kind::Doctor:
      EXPECT_EQ(parsed.args, c.rest);
      break;
    case Kind::Service:
      EXPECT_EQ(parsed.args, c.rest);
      EXPECT_EQ(parsed.jsonOutput, c.jsonOutput);
      EXPECT_EQ(parsed.channelOption, c.channel);
      break;
  }
}

// Order decides several rows. --json is removed before --channel takes its value, so inform
// --channel --json word gives channel word, while inform --channel --json leaves --channel last
// and is refused. That refusal comes even before doctor or a moved verb is looked at. With --json
// alone the list becomes empty only after the help check, so the result is Service and not Help.
// Verbs match in exact case and only in first place.
INSTANTIATE_TEST_SUITE_P(
    Steps, ProgramParseTest,
    testing::Values(
        // Version and help look at the first argument only, before any option.
        Message("VersionLong", {"--version"}, Kind::Version, kVersionLine),
        Message("VersionShortIgnoresTheRest", {"-V", "--help", "org"}, Kind::Version, kVersionLine),
        Message("NoArguments", {}, Kind::Help, Program::UsageText()),
        Message("HelpShort", {"-h"}, Kind::Help, Program::UsageText()),
        Message("HelpLongIgnoresTheRest", {"--help", "-V"}, Kind::Help, Program::UsageText()),
        Service("VersionNotFirst", {"status", "--version"}, {"status", "--version"}),
        Service("HelpNotFirst", {"inform", "--help"}, {"inform", "--help"}),
        Service("JsonThenHelp", {"--json", "--help"}, {"--help"}, true),
        Service("JsonAlone", {"--json"}, {}, true),
        Service("CapitalVersionIsNone", {"-v"}, {"-v"}),

        // --json and --channel: the first of each, from anywhere.
        Service("JsonAnywhere", {"status", "--json", "x"}, {"status", "x"}, true),
        Service("SecondJsonStays", {"inform", "--json", "--json"}, {"inform", "--json"}, true),
        Service("ChannelAnywhere", {"inform", "bob", "--channel", "slack", "hi"},
                {"inform", "bob", "hi"}, false, "slack"),
        Service("ChannelValueUnchecked", {"--channel", "--pager", "inform", "hi"}, {"inform", "hi"},
                false, "--pager"),
        Service("ChannelEmptyValue", {"--channel", "", "inform", "hi"}, {"inform", "hi"}, false,
                ""),
        Service("SecondChannelStays", {"--channel", "a", "--channel", "b", "inform"},
                {"--channel", "b", "inform"}, false, "a"),
        Service("JsonRemovedBeforeChannel", {"inform", "--channel", "--json", "word"}, {"inform"},
                true, "word"),
        Message("ChannelLast", {"inform", "hi", "--channel"}, Kind::Refusal, kChannelRefusal),
        Message("ChannelLastOnceJsonRemoved", {"inform", "--channel", "--json"}, Kind::Refusal,
                kChannelRefusal),
        Message("ChannelLastBeforeDoctor", {"doctor", "--channel"}, Kind::Refusal, kChannelRefusal),
        Message("ChannelLastBeforeMovedVerb", {"org", "--channel"}, Kind::Refusal, kChannelRefusal),

        // Moved verbs, the doctor, retired verbs, in that order.
        Message("MovedOrg", {"org", "list"}, Kind::Refusal, Moved("org")),
        Message("MovedPerson", {"person"}, Kind::Refusal, Moved("person")),
        Message("MovedAfterJson", {"--json", "org"}, Kind::Refusal, Moved("org")),
        Doctor("Doctor", {"doctor"}, {}),
        Doctor("DoctorArgs", {"doctor", "--help", "x"}, {"--help", "x"}),
        Doctor("DoctorOptionsRemoved", {"doctor", "--json", "--channel", "slack"}, {}),
        Message("RetiredSend", {"send", "x"}, Kind::Refusal, Retired("send")),
        Message("RetiredMsg", {"msg"}, Kind::Refusal, Retired("msg")),
        Message("RetiredTell", {"tell"}, Kind::Refusal, Retired("tell")),
        Message("RetiredNotify", {"notify", "a", "b"}, Kind::Refusal, Retired("notify")),
        Service("VerbNotFirst", {"inform", "org"}, {"inform", "org"}),
        Service("CapitalMovedIsNone", {"Org"}, {"Org"}),
        Service("CapitalRetiredIsNone", {"Send", "x"}, {"Send", "x"}),
        Service("CapitalDoctorIsNone", {"Doctor"}, {"Doctor"})),
    testsupport::CaseName());

using FormKind = Program::Form::Kind;

// One row for MatchForm. A recipient of {} means none was given; InformEmptyOperands holds an
// empty string instead, for an operand that was given but is empty, and the two must stay
// distinct.
struct FormCase {
  const char* name;
  Args list;
  FormKind kind;
  std::string id;
  std::string intent;
  std::optional<std::string> recipient;
  std::string prompt;
};

class ProgramMatchFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(ProgramMatchFormTest, FirstMatchingRowWins) {
  const FormCase& c = GetParam();
  const Program::Form form = Program::MatchForm(c.list);
  ASSERT_EQ(form.kind, c.kind);
  // These fields are compared for Invalid too, so a rejected list must leave all four empty.
  EXPECT_EQ(form.id, c.id);
  EXPECT_EQ(form.intent, c.intent);
  EXPECT_EQ(form.recipient, c.recipient);
  EXPECT_EQ(form.prompt, c.prompt);
}

// The number of operands picks the reading: inform hi is a prompt, inform me hi a recipient and a
// prompt, and three operands fit no form. request approval follows the same pattern with the
// intent approveReject. Words that look like options are plain operands at this stage, so
// --version can be an id and --help a message, yet --help alone is Invalid; that is the list Parse
// leaves of --json --help.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProgramMatchFormTest,
    testing::Values(
        FormCase{"StatusA", {"status", "req_1"}, FormKind::Status, "req_1", "", {}, ""},
        FormCase{"StatusOfAnOptionLikeId",
                 {"status", "--version"},
                 FormKind::Status,
                 "--version",
                 "",
                 {},
                 ""},
        FormCase{"CancelB", {"cancel", "a b"}, FormKind::Cancel, "a b", "", {}, ""},
        FormCase{"InformMessageC", {"inform", "hi"}, FormKind::Create, "", "notify", {}, "hi"},
        FormCase{
            "InformRecipientC", {"inform", "me", "hi"}, FormKind::Create, "", "notify", "me", "hi"},
        FormCase{"InformEmptyOperands", {"inform", "", ""}, FormKind::Create, "", "notify", "", ""},
        FormCase{"InformHelpIsAMessage",
                 {"inform", "--help"},
                 FormKind::Create,
                 "",
                 "notify",
                 {},
                 "--help"},
        FormCase{"ApprovalD",
                 {"request", "approval", "bob", "ok?"},
                 FormKind::Create,
                 "",
                 "approveReject",
                 "bob",
                 "ok?"},
        FormCase{"ApprovalShortE",
                 {"request", "approval", "x"},
                 FormKind::Create,
                 "",
                 "approveReject",
                 {},
                 "x"},
        FormCase{"Empty", {}, FormKind::Invalid, "", "", {}, ""},
        FormCase{"HelpAfterJson", {"--help"}, FormKind::Invalid, "", "", {}, ""},
        FormCase{"StatusWithoutId", {"status"}, FormKind::Invalid, "", "", {}, ""},
        FormCase{"StatusTwoIds", {"status", "a", "b"}, FormKind::Invalid, "", "", {}, ""},
        FormCase{"CancelWithoutId", {"cancel"}, FormKind::Invalid, "", "", {}, ""},
        FormCase{"InformAlone", {"inform"}, FormKind::Invalid, "", "", {}, ""},
        FormCase{"InformThree", {"inform", "a", "b", "c"}, FormKind::Invalid, "", "", {}, ""},
        FormCase{
            "ApprovalWithoutPrompt", {"request", "approval"}, FormKind::Invalid, "", "", {}, ""},
        FormCase{"ApprovalThreeOperands",
                 {"request", "approval", "a", "b", "c"},
                 FormKind::Invalid,
                 "",
                 "",
                 {},
                 ""},
        FormCase{
            "RequestOtherWord", {"request", "foo", "a", "b"}, FormKind::Invalid, "", "", {}, ""},
        FormCase{"CapitalVerb", {"Status", "x"}, FormKind::Invalid, "", "", {}, ""},
        FormCase{"CapitalMovedVerb", {"Org", "x"}, FormKind::Invalid, "", "", {}, ""}),
    testsupport::CaseName());

TEST(ProgramUsageTextTest, ExactTextOfTwentySevenLines) {
  const std::string text = Program::UsageText();
  // The count below looks for single line feeds, so the test stops where the platform's line break
  // is something else.
  ASSERT_EQ(Os::LineBreak(), "\n");
  // The returned text has no final line break, which Main adds when printing, so one is added here
  // to match the expected text.
  EXPECT_EQ(text + "\n", testsupport::UsageText());
  // 26 breaks make 27 lines, as the last line ends without one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 26);
}

}  // namespace
