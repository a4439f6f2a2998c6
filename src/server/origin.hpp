#pragma once

#include <string_view>

namespace pw {

// True for an http origin whose host is localhost or 127.0.0.1, with or without
// a port ("http://localhost:3000"). Pages from anywhere else are not ours.
bool is_local_http_origin(std::string_view origin);

}  // namespace pw
