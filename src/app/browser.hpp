#pragma once

#include <chrono>
#include <string>

namespace pw {

// Opens `url` in the desktop's default browser after `delay`, from a detached
// thread. Without a browser opener the launch is skipped (logged at debug level).
void open_browser_later(std::string url, std::chrono::milliseconds delay);

}  // namespace pw
