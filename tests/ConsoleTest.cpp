#include "Console.h"

#include <gtest/gtest.h>

#include <string>

#include "TerminalControls.h"
#include "TestNames.h"
#include "Utf16Text.h"

namespace {

struct SafeCase {
  std::string name;
  std::string text;
  std::string shown;
};

class TerminalSafeTest : public testing::TestWithParam<SafeCase> {};

TEST_P(TerminalSafeTest, ShowsControlCharactersInCaretForm) {
  const SafeCase& c = GetParam();
  EXPECT_EQ(Console::TerminalSafe(c.text), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalSafeTest,
    testing::Values(
        SafeCase{"Empty", "", ""},
        SafeCase{"TextStays", "caf\xC3\xA9 \xC2\xB7 \xE2\x86\x92 \xE2\x80\x94 \xF0\x9F\x98\x80",
                 "caf\xC3\xA9 \xC2\xB7 \xE2\x86\x92 \xE2\x80\x94 \xF0\x9F\x98\x80"},
        // The C0 controls, in order; TAB and LF stay.
        SafeCase{"Nul", std::string("a\0b", 3), "a^@b"},
        SafeCase{"BellBackspace", "\x07\x08", "^G^H"},
        SafeCase{"TabAndLineFeedStay", "a\tb\nc", "a\tb\nc"},
        SafeCase{"VerticalTabFormFeed", "\x0B\x0C", "^K^L"},
        SafeCase{"Escape", "\x1B[2J", "^[[2J"},
        SafeCase{"LastC0", "\x1C\x1D\x1E\x1F", "^\\^]^^^_"},
        SafeCase{"Delete", "a\x7F", "a^?"},
        // A CR is kept only where it ends a line with LF.
        SafeCase{"CarriageReturnLineFeedStays", "a\r\nb", "a\r\nb"},
        SafeCase{"LoneCarriageReturn", "pending\rapproved", "pending^Mapproved"},
        SafeCase{"CarriageReturnAtTheEnd", "a\r", "a^M"},
        SafeCase{"TwoCarriageReturnsThenLineFeed", "a\r\r\n", "a^M\r\n"},
        SafeCase{"LineFeedThenCarriageReturn", "a\n\rb", "a\n^Mb"},
        // C1 in UTF-8 (C2 80 to C2 9F).
        SafeCase{"FirstC1", "\xC2\x80", "^[@"},
        SafeCase{"NextLine", "a\xC2\x85" "b", "a^[Eb"},
        SafeCase{"ControlSequenceIntroducer", "\xC2\x9B" "31m", "^[[31m"},
        SafeCase{"OperatingSystemCommand", "\xC2\x9D" "0;title\xC2\x9C", "^[]0;title^[\\"},
        SafeCase{"LastC1", "\xC2\x9F", "^[_"},
        SafeCase{"NoBreakSpaceStays", "\xC2\xA0", "\xC2\xA0"},
        // Continuation bytes 80 to 9F in longer sequences are no C1.
        SafeCase{"ThreeByteWithLowContinuations", "\xE2\x80\x9B", "\xE2\x80\x9B"},
        SafeCase{"FourByteWithLowContinuations", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        SafeCase{"HyperlinkAndTitle", "\x1B]8;;http://x\x07link\x1B]8;;\x07\x1B]0;t\x1B\\",
                 "^[]8;;http://x^Glink^[]8;;^G^[]0;t^[\\"},
        // Bytes outside well-formed UTF-8: 80 to 9F as an 8-bit terminal reads
        // them, the others as they are.
        SafeCase{"StrayCsiByte", "a\x9B" "31m", "a^[[31m"},
        SafeCase{"StrayHighBytesPass", "\xA0\xFE\xFF", "\xA0\xFE\xFF"},
        SafeCase{"OverlongNul", "\xC0\x80", "\xC0^[@"},
        SafeCase{"LeadByteCutOff", "a\xC2", "a\xC2"},
        SafeCase{"LeadByteBeforeEscape", "\xC2\x1B", "\xC2^["},
        SafeCase{"TruncatedThreeByte", "\xE2\x82", "\xE2^[B"},
        SafeCase{"Surrogate", "\xED\xA0\x80", "\xED\xA0^[@"},
        SafeCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", "\xF4^[P^[@^[@"}),
    testsupport::CaseName());

using testsupport::HoldsControl;

// Every pair of bytes after a marker, and again at the end of the text.
TEST(TerminalSafeAnyBytesTest, NoPairOfBytesLeavesAControl) {
  ASSERT_TRUE(HoldsControl("\x1B") && HoldsControl("\r") && HoldsControl("\xC2\x9B") &&
              HoldsControl("\x9B") && !HoldsControl("\xE2\x80\x9B\r\n"));
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string pair{static_cast<char>(first), static_cast<char>(second)};
      for (const std::string& text : {"x" + pair, pair + "x\n", pair}) {
        const std::string shown = Console::TerminalSafe(text);
        ASSERT_FALSE(HoldsControl(shown)) << first << " " << second;
      }
    }
  }
}

}  // namespace
