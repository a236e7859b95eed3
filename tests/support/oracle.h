// Tests that compare with an outside tool (objdump, pefile, llvm-ml) skip where the tool is not
// installed, so that a developer can run the rest; under CI (CI set in the environment) a missing
// tool fails the test instead, so that CI cannot pass by skipping.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace zentrik::testing {

inline bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace zentrik::testing

/// Skips the test, or under CI fails it, when `available` is false; `message` (a stream
/// expression) says what is missing.
#define ZENTRIK_REQUIRE_ORACLE(available, message)                                      \
  do {                                                                                  \
    if (!(available)) {                                                                 \
      if (::zentrik::testing::running_under_ci()) {                                     \
        GTEST_FAIL() << message << " (under CI every oracle test must run)";            \
      } else {                                                                          \
        GTEST_SKIP() << message;                                                        \
      }                                                                                 \
    }                                                                                   \
  } while (0)
