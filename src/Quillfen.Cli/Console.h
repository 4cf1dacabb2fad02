// Line-by-line console output: every write is the text and the platform's line
// break, as one write. Every write is checked; a run whose output was lost
// does not end as a success (FinishRun).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace Console {

// The text with every control character in caret notation, so that nothing
// from outside can move the cursor, retitle or clear a terminal, or print one
// line over another: U+0000 to U+001F become "^@" to "^_", U+007F "^?", and a
// C1 control U+0080 to U+009F becomes "^[" and the character 0x40 below it
// (U+009B gives "^[["). TAB and LF stay, and so does a CR that LF directly
// follows. Any bytes are taken: a byte 0x80 to 0x9F outside a well-formed
// UTF-8 sequence is what an 8-bit terminal reads as C1, and is shown as one;
// other stray bytes pass as they are.
std::string TerminalSafe(std::string_view text);

// Standard output and standard error, in the terminal-safe form: the text
// mode of every path.
void Out(std::string_view text);
void Error(std::string_view text);

// Standard error, one diagnostic line: "vek: " and what went wrong, in the
// terminal-safe form. Never throws, so that failure paths can end with it;
// a line that cannot be made is not written.
void Diagnostic(std::string_view what) noexcept;

// Standard output, exactly as given (--json).
void OutRaw(std::string_view text);

// The streams that were closed when the process started (they are on
// /dev/null now): output meant for them is lost, so writing it fails.
void MarkClosedAtStart(bool out, bool error);

// Once, at the very end of the run: flushes standard output and settles the
// exit code. After a failed write 0 becomes 1 (1 and 2 stay), and a failed
// write to standard output is reported in one line on standard error while
// that stream still works.
int FinishRun(int exitCode) noexcept;

// The lines joined by the platform's line break, with none after the last:
// the write adds that one.
std::string JoinLines(std::span<const std::string> lines);

}  // namespace Console
