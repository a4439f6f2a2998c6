#pragma once

#include <string>
#include <variant>
#include <vector>

namespace pw {

// A file name as alternating runs of text (lower case) and numbers (by value),
// starting and ending with a text run that may be empty: "Page10.png" sorts
// after "page2.png".
using NaturalKeyPart = std::variant<std::string, unsigned long long>;
std::vector<NaturalKeyPart> natural_sort_key(const std::string& name);

}  // namespace pw
