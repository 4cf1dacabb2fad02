// A clock that moves only when told to, for tests of the doctor's times:
// the current UTC time and the monotonic reading advance together.
#pragma once

#include <chrono>

#include "DoctorCommand.h"

namespace testsupport {

class FakeClock : public Quillfen::Cli::DoctorCommand::Clock {
 public:
  using Duration = Quillfen::Cli::DoctorCommand::Duration;
  using Instant = Quillfen::Cli::DoctorCommand::Instant;

  explicit FakeClock(Instant utc = Instant{}) : utc_(utc) {}

  Instant UtcNow() override { return utc_; }
  Duration Monotonic() override { return monotonic_; }

  void Advance(Duration by) {
    utc_ += by;
    monotonic_ += by;
  }

 private:
  Instant utc_;
  // Not zero: only a difference of two readings is a time that passed.
  Duration monotonic_ = std::chrono::hours(1);
};

}  // namespace testsupport
