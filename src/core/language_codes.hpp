#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw {

// Code to English display name, in the order of the Google page's list.
const std::vector<std::pair<std::string, std::string>>& language_code_to_name_table();

// A stable code for a code or an English name ("Japanese", " JA " -> "ja");
// unknown values come back trimmed with their case kept; an absent or blank
// value gives `fallback`.
std::string normalize_language_code(std::optional<std::string_view> value,
                                    std::string_view fallback = "auto");

// The English name for a code or a name ("auto" -> "Japanese"); unknown values
// come back trimmed; an absent or blank value gives `fallback`.
std::string language_code_to_name(std::optional<std::string_view> value,
                                  std::string_view fallback = "");

}  // namespace pw
