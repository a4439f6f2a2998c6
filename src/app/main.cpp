/*
 * Configures logging before run_application, which logs at once, and returns its exit code.
 */
#include "app/application.hpp"
#include "core/layout.hpp"
#include "core/log.hpp"

int main() {
  pw::configure_logging();
  return pw::run_application(pw::installed_layout());
}
