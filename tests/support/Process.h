// Runs a program as a child process and captures what it writes, for the
// tests that run the built binaries.
//
// The child gets exactly the environment passed in and nothing inherited
// (not SSL_CERT_FILE, not a proxy, not PATH), standard input from /dev/null,
// default signal dispositions, and no other descriptor of the test process.
// Both output streams are read whole while it runs. The wait is bounded: on
// time-out the child is killed and the result says so.
//
//   ProcessResult r = RunProcess("/path/to/prog", {"arg"}, {{"NAME", "value"}});
//   EXPECT_EQ(r.exitCode, 0) << Describe(r);
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using Environment = std::map<std::string, std::string>;

inline constexpr std::chrono::milliseconds kDefaultProcessTimeout{30'000};

struct ProcessResult {
  int exitCode = -1;   // -1 when the child did not exit on its own
  int termSignal = 0;  // the signal that ended it, 0 when none
  bool timedOut = false;
  std::string out;      // standard output, byte for byte
  std::string err;      // standard error, byte for byte
  std::string failure;  // why the program could not be run; empty when it ran
};

// Where the defaults above will not do: the child's output streams broken
// in one of the ways a careless environment breaks them.
struct ChildSetup {
  enum class Output {
    Captured,    // a pipe that is read whole
    DevFull,     // /dev/full: every write fails with ENOSPC
    Closed,      // no descriptor 1 at all
    ReaderGone,  // a pipe whose read end is closed before the child starts
  };
  Output out = Output::Captured;
  // Descriptors 0, 1 and 2 all closed; out is then not used and nothing is
  // captured.
  bool closeStandardStreams = false;
  // posix_spawn can pass an ignored SIGPIPE on but not set one, so this also
  // ignores it in the test process, as the stand-in's Start() does anyway.
  bool ignoreSigpipe = false;
};

// program is a path (no PATH search); args exclude the program name.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const Environment& environment,
                         std::chrono::milliseconds timeout = kDefaultProcessTimeout);
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const Environment& environment, const ChildSetup& setup,
                         std::chrono::milliseconds timeout = kDefaultProcessTimeout);

// The result in a few lines, for assertion messages.
std::string Describe(const ProcessResult& result);

}  // namespace testsupport
