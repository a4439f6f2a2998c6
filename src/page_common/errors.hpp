#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "core/error_codes.hpp"
#include "core/json.hpp"

namespace pw {

// The page pipeline's failures. Each carries the step inside its stage where
// it happened and a map of details (an empty object when none were given);
// what() is the text form: "[step] message", or the message alone when there
// is no step.
class MangaTranslationError : public CodedError {
 public:
  explicit MangaTranslationError(std::string message,
                                 std::optional<std::string> step = std::nullopt,
                                 Json details = Json::object(),
                                 ErrorCode code = ErrorCode::engine_failed);

  const std::string& message() const { return message_; }
  const std::optional<std::string>& step() const { return step_; }
  const Json& details() const { return details_; }

 private:
  std::string message_;
  std::optional<std::string> step_;
  Json details_;
};

#define PW_PIPELINE_ERROR(Name)                         \
  class Name : public MangaTranslationError {           \
   public:                                              \
    using MangaTranslationError::MangaTranslationError; \
  };

PW_PIPELINE_ERROR(DetectionError)
PW_PIPELINE_ERROR(CroppingError)
PW_PIPELINE_ERROR(OCRError)
PW_PIPELINE_ERROR(TranslationError)
PW_PIPELINE_ERROR(InpaintingError)
PW_PIPELINE_ERROR(PipelineCancelledError)
PW_PIPELINE_ERROR(ConfigurationError)

#undef PW_PIPELINE_ERROR

// A failed call to a web service, with its HTTP status when there was one.
class APIError : public MangaTranslationError {
 public:
  explicit APIError(std::string message, std::optional<std::string> step = std::nullopt,
                    Json details = Json::object(), std::optional<int> status_code = std::nullopt);
  const std::optional<int>& status_code() const { return status_code_; }

 private:
  std::optional<int> status_code_;
};

}  // namespace pw
