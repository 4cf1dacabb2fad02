// Names each case of a parameterised table after its `name` field.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace testsupport {

struct CaseName {
  template <class T>
  std::string operator()(const testing::TestParamInfo<T>& info) const {
    return info.param.name;
  }
};

}  // namespace testsupport
