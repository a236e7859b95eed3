// Whole outputs compared byte for byte with files checked in beside the tests. Run a test with
// ZENTRIK_UPDATE_GOLDEN=1 to write the files anew, then review the change as a diff.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace zentrik::testing {

inline void expect_golden(const std::string& relative_path, const std::string& actual) {
  const std::string path = std::string(ZENTRIK_SOURCE_DIR) + "/tests/" + relative_path;
  if (std::getenv("ZENTRIK_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path << " (ZENTRIK_UPDATE_GOLDEN=1 writes it)";
  const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(actual, expected) << "differs from " << path;
}

}  // namespace zentrik::testing
