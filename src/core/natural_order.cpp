/*
 * Cuts a name into text and number parts in strict alternation, so that comparing two keys meets
 * text with text and number with number at each index.
 */
#include "core/natural_order.hpp"

#include <cctype>

#include "core/text.hpp"

namespace pw {

std::vector<NaturalKeyPart> natural_sort_key(const std::string& name) {
  std::vector<NaturalKeyPart> key;
  std::string text;
  std::size_t i = 0;
  while (i < name.size()) {
    if (std::isdigit(static_cast<unsigned char>(name[i]))) {
      // Pushed even when empty, which keeps numbers at odd indexes: "12a" gives "", 12, "a".
      key.emplace_back(to_lower_utf8(text));
      text.clear();
      unsigned long long number = 0;
      for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i)
        number = number * 10 + static_cast<unsigned>(name[i] - '0');  // wraps on absurd lengths
      key.emplace_back(number);
    } else {
      text += name[i++];
    }
  }
  key.emplace_back(to_lower_utf8(text));
  return key;
}

}  // namespace pw
