#pragma once

// What went wrong, as a client decides on it: every error and refusal reply
// carries one of these names in its `code` member beside the text it shows.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pw {

enum class ErrorCode {
  bad_request,         // a member missing or of the wrong kind, an unknown option
  invalid_json,        // the message is not a JSON object
  unknown_type,        // no handler for the message's type
  not_found,           // the named file, folder or job target does not exist
  path_outside,        // the path leaves the workspace
  unsupported_type,    // a file of a kind this request does not take
  empty_input,         // nothing to translate in it
  exists,              // the name is taken
  not_loaded,          // the engine or module the request needs is not loaded
  busy,                // something else holds what the request needs
  cancelled,           // stopped on request
  unknown_job,         // no running job by that name
  model_missing,       // a model file is missing or cannot be read
  engine_unsupported,  // the engine cannot do this (a language pair it refuses)
  rate_limited,        // the engine's service asks us to slow down
  too_large,           // the input exceeds a limit
  engine_unreachable,  // no connection to the engine's service
  engine_failed,       // any other failure of an engine
  internal,            // anything else
};

// The code's name in replies ("not_found").
const char* code_name(ErrorCode code);
std::optional<ErrorCode> code_named(std::string_view name);

// A failure that knows its code; thrown where the cause is known best.
class CodedError : public std::runtime_error {
 public:
  CodedError(ErrorCode code, const std::string& text) : std::runtime_error(text), code_(code) {}
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

// The code of a failure: its own when it carries one (a cancellation is
// `cancelled`), else `fallback`.
ErrorCode code_of(const std::exception& error, ErrorCode fallback);

}  // namespace pw
