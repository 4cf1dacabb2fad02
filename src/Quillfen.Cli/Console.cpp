#include "Console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ExitStatus.h"
#include "Os.h"

namespace Console {
namespace {

struct Streams {
  bool outClosedAtStart = false;
  bool errorClosedAtStart = false;
  int outError = 0;  // errno of the first failed write to standard output
  bool errorFailed = false;
};

Streams state;

// The length of the well-formed UTF-8 sequence that text begins with; 0 when
// it begins with none.
std::size_t SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the second byte's range; the others are 80 to BF
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void AppendCaret(std::string& out, unsigned char control) {
  out.push_back('^');
  out.push_back(control == 0x7F ? '?' : static_cast<char>(control + 0x40));
}

// A C1 control, given by its code point's low byte (0x80 to 0x9F): ESC's
// caret form and the character it stands for in 7-bit form.
void AppendC1(std::string& out, unsigned char control) {
  out.append("^[");
  out.push_back(static_cast<char>(control - 0x40));
}

// 0, or the errno of a write that did not take every byte. A buffered
// stream may take the bytes and fail to pass older ones on: that shows in
// its error flag.
int Write(std::FILE* stream, std::string_view bytes) {
  errno = 0;
  const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  if (whole && !std::ferror(stream)) return 0;
  return errno != 0 ? errno : EIO;
}

void NoteOutFailure(int error) {
  if (error != 0 && state.outError == 0) state.outError = error;
}

std::string WithLineBreak(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append(Os::LineBreak());
  return line;
}

void WriteOut(std::string_view text) {
  if (state.outClosedAtStart) {
    NoteOutFailure(EBADF);
    return;
  }
  NoteOutFailure(Write(stdout, WithLineBreak(text)));
}

void WriteError(std::string_view text) {
  if (state.errorClosedAtStart) {
    state.errorFailed = true;
    return;
  }
  if (Write(stderr, WithLineBreak(TerminalSafe(text))) != 0) state.errorFailed = true;
}

void WriteDiagnostic(std::string_view what) {
  std::string line = "vek: ";
  line.append(what);
  WriteError(line);
}

void FlushOut() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteOutFailure(errno != 0 ? errno : EIO);
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      const bool kept = byte == '\t' || byte == '\n' ||
                        (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
      if (kept) {
        safe.push_back(text[i]);
      } else {
        AppendCaret(safe, byte);
      }
      ++i;
    } else if (byte < 0x80) {
      safe.push_back(text[i]);
      ++i;
    } else if (const std::size_t length = SequenceLength(text.substr(i)); length > 0) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (byte == 0xC2 && second <= 0x9F) {
        AppendC1(safe, second);
      } else {
        safe.append(text.substr(i, length));
      }
      i += length;
    } else {
      if (byte <= 0x9F) {
        AppendC1(safe, byte);
      } else {
        safe.push_back(text[i]);
      }
      ++i;
    }
  }
  return safe;
}

void Out(std::string_view text) { WriteOut(TerminalSafe(text)); }

void OutRaw(std::string_view text) { WriteOut(text); }

void Error(std::string_view text) {
  // Keep the two streams in order when both go to one terminal.
  FlushOut();
  WriteError(text);
}

void Diagnostic(std::string_view what) noexcept {
  try {
    FlushOut();
    WriteDiagnostic(what);
  } catch (...) {
    // Only making the line can fail; nothing more can be said.
  }
}

void MarkClosedAtStart(bool out, bool error) {
  state.outClosedAtStart = out;
  state.errorClosedAtStart = error;
}

int FinishRun(int exitCode) noexcept {
  FlushOut();
  if (state.outError != 0 && !state.errorFailed) {
    try {
      // Standard output was flushed just above: nothing is left to flush first.
      WriteDiagnostic("writing standard output failed: " +
                      std::string(std::strerror(state.outError)));
    } catch (...) {
      state.errorFailed = true;
    }
  }
  const bool lost = state.outError != 0 || state.errorFailed;
  return lost && exitCode == ExitSuccess ? ExitFailure : exitCode;
}

std::string JoinLines(std::span<const std::string> lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.append(Os::LineBreak());
    text.append(lines[i]);
  }
  return text;
}

}  // namespace Console
