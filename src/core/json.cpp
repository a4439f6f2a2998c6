/*
 * Turns messages into JSON text and back, replacing invalid UTF-8 and reporting malformed input
 * without throwing a parse exception.
 */
#include "core/json.hpp"

namespace pw {

std::string dump_message(const Json& message) {
  return message.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

std::optional<Json> parse_message(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace pw
