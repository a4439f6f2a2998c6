#pragma once

// The one way replies are built: a message of a type, to which the caller
// appends members in reply order, and the error members every error and
// refusal carries (its text and its code).

#include <string>

#include "core/error_codes.hpp"
#include "core/json.hpp"

namespace pw {

// Why a request was refused or failed: its text and code; empty when it was not.
struct Refusal {
  std::string text;
  ErrorCode code = ErrorCode::internal;
  bool empty() const { return text.empty(); }
};

// {"type": type}.
Json message_of(const char* type);

// Sets `error` to `text` and `code` to the code's name.
void set_error(Json& reply, const std::string& text, ErrorCode code);
void set_error(Json& reply, const Refusal& refusal);
// The same for a failure: its text, and its own code or `fallback`.
void set_error(Json& reply, const std::exception& failure, ErrorCode fallback);

// The router's `error` reply: {"type": "error", "message": text, "code": ...}.
Json error_message(const std::string& text, ErrorCode code);

}  // namespace pw
