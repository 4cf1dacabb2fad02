// Line-by-line console output: every write is the text and the platform's line
// break, as one write.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace Console {

void Out(std::string_view text);
void Error(std::string_view text);

// The lines joined by the platform's line break, with none after the last:
// the write adds that one.
std::string JoinLines(std::span<const std::string> lines);

}  // namespace Console
