#pragma once

#include <string>
#include <string_view>

namespace pw {

// Standard base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// Skips characters outside the alphabet; throws std::invalid_argument when
// the closing = signs do not fit the data ("Incorrect padding").
std::string base64_decode(std::string_view text);
// The text without a leading data URL prefix ("data:image/png;base64,").
std::string_view strip_data_url_prefix(std::string_view text);

}  // namespace pw
