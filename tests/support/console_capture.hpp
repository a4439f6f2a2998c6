#pragma once

#include <gtest/gtest.h>

#include <string>

namespace pw::test {

// Runs `body` with standard output (the pipeline console) captured and
// returns what it printed. The capture ends also when `body` throws.
template <typename Body>
std::string console(Body body) {
  testing::internal::CaptureStdout();
  try {
    body();
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

}  // namespace pw::test
