/*
 * Builds JSON replies: message_of starts one with its type, and the set_error overloads all end in
 * the one that writes `error` and `code`, while error_message puts its text under `message`
 * instead.
 */
#include "core/replies.hpp"

namespace pw {

Json message_of(const char* type) {
  Json message = Json::object();
  message["type"] = type;
  return message;
}

void set_error(Json& reply, const std::string& text, ErrorCode code) {
  reply["error"] = text;
  reply["code"] = code_name(code);
}

void set_error(Json& reply, const Refusal& refusal) {
  set_error(reply, refusal.text, refusal.code);
}

void set_error(Json& reply, const std::exception& failure, ErrorCode fallback) {
  set_error(reply, failure.what(), code_of(failure, fallback));
}

Json error_message(const std::string& text, ErrorCode code) {
  Json message = message_of("error");
  message["message"] = text;
  message["code"] = code_name(code);
  return message;
}

}  // namespace pw
