#include "server/origin.hpp"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(LocalHttpOrigin, AcceptsOnlyHttpOnLocalhostOrLoopback) {
  auto check = [](const char* origin, bool expected) {
    EXPECT_EQ(is_local_http_origin(origin), expected) << origin;
  };
  check("http://localhost", true);
  check("http://localhost:8766", true);
  check("http://127.0.0.1:3000", true);
  check("HTTP://LocalHost:1", true);
  check("https://localhost", false);
  check("http://localhost.evil.com", false);
  check("http://evil.com", false);
  // Also a loopback address, yet refused: the host is matched exactly, not by range.
  check("http://127.0.0.2", false);
  check("http://localhost:", false);
  check("http://localhost:80/path", false);
  // Browsers send this word for pages without a usable origin.
  check("null", false);
  check("", false);
}

}  // namespace
}  // namespace pw
