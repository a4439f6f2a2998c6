#pragma once

#include "core/layout.hpp"

namespace pw {

constexpr const char* HOST = "localhost";
constexpr unsigned short PORT = 8765;
constexpr unsigned short HTTP_PORT = 8766;

// Runs the back end until it is interrupted; returns the process exit code.
int run_application(const Layout& layout);

}  // namespace pw
