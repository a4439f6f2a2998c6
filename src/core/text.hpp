#pragma once

#include <string>
#include <string_view>

namespace pw {

// Lower-cases every code point of a UTF-8 string (simple Unicode mapping).
// Bytes that are not valid UTF-8 are kept as they are.
std::string to_lower_utf8(std::string_view text);

}  // namespace pw

namespace pw {

// Decodes %XX escapes (a '+' stays a '+'); malformed escapes are kept as they are.
std::string percent_decode(std::string_view text);

}  // namespace pw
