/*
 * Builds the pipeline exceptions, composing the what() text once at construction while keeping
 * message, step and details separately readable.
 */
#include "page_common/errors.hpp"

namespace pw {

namespace {

std::string text_form(const std::string& message, const std::optional<std::string>& step) {
  // An empty step counts as no step, which avoids a "[] " prefix.
  return step && !step->empty() ? "[" + *step + "] " + message : message;
}

}  // namespace

// The base is initialised before the members, so text_form reads message and step before they are
// moved from.
MangaTranslationError::MangaTranslationError(std::string message, std::optional<std::string> step,
                                             Json details, ErrorCode code)
    : CodedError(code, text_form(message, step)),
      message_(std::move(message)),
      step_(std::move(step)),
      details_(details.is_null() ? Json::object() : std::move(details)) {}

APIError::APIError(std::string message, std::optional<std::string> step, Json details,
                   std::optional<int> status_code)
    : MangaTranslationError(std::move(message), std::move(step), std::move(details)),
      status_code_(status_code) {}

}  // namespace pw
