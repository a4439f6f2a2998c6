#include "core/json.hpp"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(DumpMessage, KeepsMemberOrderAndEscapesNonAscii) {
  Json message = Json::object();
  message["type"] = "x";
  message["b"] = "caf\u00e9 \u65e5\u672c \U0001F600";
  message["a"] = 1;
  EXPECT_EQ(dump_message(message),
            R"({"type":"x","b":"caf\u00e9 \u65e5\u672c \ud83d\ude00","a":1})");
}

TEST(DumpMessage, ReplacesInvalidUtf8InsteadOfThrowing) {
  Json message = {{"name", std::string("bad\xff")}};
  EXPECT_EQ(dump_message(message), R"({"name":"bad\ufffd"})");
}

TEST(ParseMessage, AcceptsAnyJsonAndRefusesTheRest) {
  EXPECT_TRUE(parse_message(R"({"type":"refresh"})"));
  EXPECT_TRUE(parse_message("[1,2]"));
  EXPECT_FALSE(parse_message("{not json"));
  EXPECT_FALSE(parse_message(""));
}

}  // namespace
}  // namespace pw
