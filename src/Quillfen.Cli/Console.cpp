#include "Console.h"

#include <cstdio>
#include <string>

#include "Os.h"

namespace Console {
namespace {

void WriteLine(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append(Os::LineBreak());
  std::fwrite(line.data(), 1, line.size(), stream);
}

}  // namespace

void Out(std::string_view text) { WriteLine(stdout, text); }

std::string JoinLines(std::span<const std::string> lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.append(Os::LineBreak());
    text.append(lines[i]);
  }
  return text;
}

void Error(std::string_view text) {
  // Keep the two streams in order when both go to one terminal.
  std::fflush(stdout);
  WriteLine(stderr, text);
}

}  // namespace Console
