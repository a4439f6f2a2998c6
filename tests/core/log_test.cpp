/*
 * Captures standard error and compares it with the exact line format, down to the milliseconds
 * after a comma.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace pw {
namespace {

TEST(ProcessLog, WritesTimestampLevelAndMessageToStandardError) {
  configure_logging();
  testing::internal::CaptureStderr();
  spdlog::info("Watching: {}", "/tmp/files");
  spdlog::warn("careful");
  spdlog::debug("hidden below INFO");
  const std::string output = testing::internal::GetCapturedStderr();
  const std::regex line(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[INFO\] Watching: /tmp/files\n)"
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[WARNING\] careful\n)");
  // regex_match must cover the whole output, so a debug line that slipped through would fail here.
  EXPECT_TRUE(std::regex_match(output, line)) << output;
}

}  // namespace
}  // namespace pw
