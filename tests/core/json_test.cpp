/*
 * Pins how messages are written, parsed and read. Output is plain ASCII in insertion order, bad
 * input is reported through the result, and a number that does not fit falls back to the caller's
 * default.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(DumpMessage, KeepsMemberOrderAndEscapesNonAscii) {
  Json message = Json::object();
  message["type"] = "x";
  // The last character lies beyond U+FFFF, so JSON writes it as the surrogate pair d83d de00.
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

// The range check follows the requested type: -1.5 is cut to -1 for int but gives the default 7
// for size_t, and 1e300 fits double but not float.
TEST(JsonValue, NumbersTheTypeCannotHoldGiveTheDefault) {
  const Json object = {{"big", 1e99},   {"negative", -1.5}, {"fraction", 2.9},
                       {"nan_text", "x"}, {"huge_float", 1e300}, {"int_max", 2147483647.0}};
  EXPECT_EQ(json_value<std::size_t>(object, "big", 7), 7u);
  EXPECT_EQ(json_value<std::size_t>(object, "negative", 7), 7u);
  EXPECT_EQ(json_value<int>(object, "negative", 7), -1);
  EXPECT_EQ(json_value<int>(object, "fraction", 7), 2);
  EXPECT_EQ(json_value<int>(object, "int_max", 7), 2147483647);
  EXPECT_EQ(json_value<int>(object, "big", 7), 7);
  EXPECT_EQ(json_value<int>(object, "nan_text", 7), 7);
  EXPECT_EQ(json_value<float>(object, "huge_float", 1.0f), 1.0f);
  EXPECT_EQ(json_value<double>(object, "huge_float", 1.0), 1e300);
}

}  // namespace
}  // namespace pw
