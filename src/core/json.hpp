#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

// Member order of outgoing messages is the order in which members are added.
using Json = nlohmann::ordered_json;

// Serialises a message: compact JSON with every non-ASCII character written as
// \uXXXX (surrogate pairs above U+FFFF). Invalid UTF-8 becomes U+FFFD instead of failing.
std::string dump_message(const Json& message);

// Parses an incoming frame; nullopt when it is not JSON.
std::optional<Json> parse_message(std::string_view text);

// Reads a member with a default when it is absent or of another type.
template <class T>
T json_value(const Json& object, const char* key, T fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  try {
    return it->template get<T>();
  } catch (const Json::exception&) {
    return fallback;
  }
}

}  // namespace pw
