#pragma once

#include <spdlog/spdlog.h>

namespace pw {

// Configures the process log: standard error, INFO and up, lines such as
// "2024-03-09 07:05:01,042 [INFO] message" in local time.
void configure_logging();

}  // namespace pw
