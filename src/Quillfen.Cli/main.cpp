#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Console.h"
#include "ExitStatus.h"
#include "Os.h"
#include "Program.h"

namespace {

void ReportInternalError(const char* what) noexcept {
  try {
    std::string text = "internal error";
    if (what != nullptr) text.append(": ").append(what);
    Console::Diagnostic(text);
  } catch (...) {
    // Nothing more can be said.
  }
}

int Run(int argc, char** argv) noexcept {
  // Nothing escapes: an unexpected failure still ends with a line and 1.
  try {
    Os::PrepareConsole();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return Program::Main(std::move(args));
  } catch (const std::exception& e) {
    ReportInternalError(e.what());
  } catch (...) {
    ReportInternalError(nullptr);
  }
  return ExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file or a socket: one would take the number of a
  // closed standard stream, and the lines meant for it would go there.
  const std::optional<Os::ClosedStreams> closed = Os::ReopenClosedStandardStreams();
  if (!closed) {
    Console::Diagnostic(
        "a standard stream is closed and the null device cannot be opened in its place");
    return ExitFailure;
  }
  Console::MarkClosedAtStart(closed->output, closed->error);
  // The one place where the run's output is flushed and checked, whatever
  // the command was.
  return Console::FinishRun(Run(argc, argv));
}
