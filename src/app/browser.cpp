#include "app/browser.hpp"

#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace pw {

void open_browser_later(std::string url, std::chrono::milliseconds delay) {
  std::thread([url = std::move(url), delay] {
    std::this_thread::sleep_for(delay);
    // The URL is passed as one argument, never through a shell.
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) {
      spdlog::debug("Could not open a browser at {}: {}", url, std::strerror(error));
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
}

}  // namespace pw
