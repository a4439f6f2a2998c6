#pragma once

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace pw {

// Member order of outgoing messages is the order in which members are added.
using Json = nlohmann::ordered_json;

// Serialises a message: compact JSON with every non-ASCII character written as
// \uXXXX (surrogate pairs above U+FFFF). Invalid UTF-8 becomes U+FFFD instead of failing.
std::string dump_message(const Json& message);

// Parses an incoming frame; nullopt when it is not JSON.
std::optional<Json> parse_message(std::string_view text);

// Whether `value` converts to T without overflow (integers: after truncation).
template <class T>
bool fits(double value) {
  if constexpr (std::is_integral_v<T>) {
    const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double lower = std::is_signed_v<T> ? -upper : 0.0;
    return value > lower - 1.0 && value < upper;
  } else {
    return !std::isfinite(value) || std::fabs(value) <= std::numeric_limits<T>::max();
  }
}

// Reads a member with a default when it is absent or of another type. A
// number that the type cannot hold (1e99 for an int) also gives the default:
// converting it would be undefined behaviour.
template <class T>
T json_value(const Json& object, const char* key, T fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    if (it->is_number_float() && !fits<T>(it->template get<double>())) return fallback;
  }
  try {
    return it->template get<T>();
  } catch (const Json::exception&) {
    return fallback;
  }
}

}  // namespace pw
