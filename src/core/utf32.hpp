#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pw {

// UTF-8 to code points and back. Ill-formed UTF-8 bytes, and code points
// that cannot be encoded, become U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
std::vector<std::u32string> to_u32(const std::vector<std::string>& words);

}  // namespace pw
