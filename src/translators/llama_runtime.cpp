/*
 * Process-wide groundwork for llama.cpp: a one-time start with its log redirected, a cheap look at
 * a model file before loading, and the thread count for inference.
 */
#include "translators/llama_runtime.hpp"

#include <llama.h>
#include <sched.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace pw {

namespace {

// llama.cpp hands its log over in pieces; a line is logged once it is whole.
void forward_log(ggml_log_level level, const char* text, void*) {
  // Kept per thread, so pieces logged by several threads at once do not mix and the buffer needs
  // no lock.
  thread_local std::string line;
  (void)level;
  line += text ? text : "";
  std::size_t end;
  while ((end = line.find('\n')) != std::string::npos) {
    if (end > 0) spdlog::debug("llama.cpp: {}", line.substr(0, end));
    line.erase(0, end + 1);
  }
}

}  // namespace

void ensure_llama_runtime() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Set before the backend starts, so messages from its start-up are forwarded too.
    llama_log_set(forward_log, nullptr);
    llama_backend_init();
  });
}

void check_gguf_header(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  if (!file.read(magic, sizeof magic))
    throw std::runtime_error("the file is too short to be a GGUF model");
  if (std::string_view(magic, 4) != "GGUF")
    throw std::runtime_error("the file is not a GGUF model (its first bytes are not 'GGUF')");
}

int inference_threads(int wanted) {
  int cores = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  // With 16 wanted and 4 processors allowed the result is 4; with no known count it is 16. A
  // wanted value of zero or less becomes 1.
  return std::max(1, cores > 0 ? std::min(wanted, cores) : wanted);
}

}  // namespace pw
