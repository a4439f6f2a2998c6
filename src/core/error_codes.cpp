/*
 * Translates between error codes, their names in replies and C++ exceptions. One table serves both
 * directions of the naming, so a name written by code_name() is read back by code_named() as the
 * same code.
 */
#include "core/error_codes.hpp"

#include <array>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

namespace pw {

namespace {

// A new code needs a row here and a larger size; a row left unfilled would hold a null name, which
// code_named() would compare as text.
constexpr std::array<std::pair<ErrorCode, const char*>, 19> kNames{{
    {ErrorCode::bad_request, "bad_request"},
    {ErrorCode::invalid_json, "invalid_json"},
    {ErrorCode::unknown_type, "unknown_type"},
    {ErrorCode::not_found, "not_found"},
    {ErrorCode::path_outside, "path_outside"},
    {ErrorCode::unsupported_type, "unsupported_type"},
    {ErrorCode::empty_input, "empty_input"},
    {ErrorCode::exists, "exists"},
    {ErrorCode::not_loaded, "not_loaded"},
    {ErrorCode::busy, "busy"},
    {ErrorCode::cancelled, "cancelled"},
    {ErrorCode::unknown_job, "unknown_job"},
    {ErrorCode::model_missing, "model_missing"},
    {ErrorCode::engine_unsupported, "engine_unsupported"},
    {ErrorCode::rate_limited, "rate_limited"},
    {ErrorCode::too_large, "too_large"},
    {ErrorCode::engine_unreachable, "engine_unreachable"},
    {ErrorCode::engine_failed, "engine_failed"},
    {ErrorCode::internal, "internal"},
}};

}  // namespace

const char* code_name(ErrorCode code) {
  for (const auto& [value, name] : kNames)
    if (value == code) return name;
  return "internal";
}

std::optional<ErrorCode> code_named(std::string_view name) {
  for (const auto& [value, text] : kNames)
    if (name == text) return value;
  return std::nullopt;
}

// The exception's own code wins. A system_error for an aborted operation becomes `cancelled`,
// while one for, say, a refused connection gets the caller's fallback.
ErrorCode code_of(const std::exception& error, ErrorCode fallback) {
  if (const auto* coded = dynamic_cast<const CodedError*>(&error)) return coded->code();
  if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error);
      system && system->code() == boost::asio::error::operation_aborted)
    return ErrorCode::cancelled;
  return fallback;
}

}  // namespace pw
