// The process exit codes vek ends with. Scripts tell a refusal from a
// mistake in the command line by them, so each keeps its number.
#pragma once

enum ExitStatus : int {
  ExitSuccess = 0,
  // The service refused, a doctor check failed, or a call or the output failed.
  ExitFailure = 1,
  // The command line or the configuration cannot be used.
  ExitUsage = 2,
};
