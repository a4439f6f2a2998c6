#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pw::typeset {

// Layout works on code points: every character of a line is measured and
// drawn by itself. Ill-formed UTF-8 bytes become U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
std::vector<std::u32string> to_u32(const std::vector<std::string>& words);

}  // namespace pw::typeset
