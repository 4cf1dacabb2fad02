// Line-by-line console output: every write is the text and the platform's line
// break, as one write.
#pragma once

#include <string_view>

namespace Console {

void Out(std::string_view text);
void Error(std::string_view text);

}  // namespace Console
