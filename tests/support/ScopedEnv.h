// Environment variables changed for one scope and restored after it.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace testsupport {

// Sets the variable, or unsets it when value is null.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* value) const {
    if (value != nullptr) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// libcurl would send loopback traffic to a proxy named in the environment.
class NoProxy {
  ScopedEnv http_{"http_proxy", nullptr};
  ScopedEnv https_{"https_proxy", nullptr};
  ScopedEnv httpsUpper_{"HTTPS_PROXY", nullptr};
  ScopedEnv all_{"all_proxy", nullptr};
  ScopedEnv allUpper_{"ALL_PROXY", nullptr};
};

}  // namespace testsupport
