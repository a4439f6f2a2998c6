#pragma once

// Reply builders of the manga messages.

#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/replies.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

// "2026-12-15T08:05:01.042000+00:00" (the fraction left out when zero).
std::string utc_timestamp();

namespace manga {

bool active_backend_loaded(const RegistryStatus& status);
std::string trimmed(const std::string& text);
// The English names of a job's languages (Japanese and English by default).
std::pair<std::string, std::string> language_names(const std::string& source,
                                                   const std::string& target);
Json error_reply(const std::string& job_id, const std::string& file_path, const std::string& stage,
                 const std::string& error, ErrorCode code);
// Which page of a folder batch a message is about.
Json page_fields(const std::string& image_path, int index, int total);
Json page_message(const char* type, const std::string& job_id, const std::string& image_path,
                  int index, int total);
Json folder_refusal(const std::string& job_id, const Refusal& refusal);
Json nullable(const std::optional<int>& value);

}  // namespace manga
}  // namespace pw
