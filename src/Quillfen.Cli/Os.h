// The few things that differ between operating systems. Everything that would
// change for a Windows build lives behind this header.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Os {

// The platform's line break: LF here, CR LF on Windows.
std::string_view LineBreak();

// Full path of the running executable, or none when the platform cannot tell.
std::optional<std::string> ExecutablePath();

// Fills the buffer from the operating system's secure random source.
// Returns false when the source failed.
bool FillRandom(void* buffer, std::size_t size);

// The value of an environment variable, or none when it is unset.
std::optional<std::string> GetEnv(const char* name);

// The hashed directory of trusted CA certificates, or empty when the system
// has none (the TLS library's defaults then apply).
std::string DefaultCaDirectory();

// printf's "%.*f" of value into the buffer, with "." for the decimal point
// whatever the process's locale. The result is snprintf's: the length of
// the whole text, or negative when it failed or no C locale could be made.
int FormatFixed(double value, int decimals, char* buffer, std::size_t size);

// Makes the console take UTF-8 bytes as they are. A no-op here.
void PrepareConsole();

// Which of the standard streams were closed when the process started.
struct ClosedStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Opens the null device on each of the standard descriptors (0, 1, 2) that
// is closed, so that no file or socket opened later takes its number and
// receives what was meant for the stream. Called first thing, before
// anything is opened. None when the null device cannot be opened.
std::optional<ClosedStreams> ReopenClosedStandardStreams();

}  // namespace Os
