// The offline backend on a GGUF model: load time, generation speed with 2
// and 4 threads, and resident memory before loading, once loaded and after
// unloading.
//
//   build/offline_bench [model.gguf]   (default: the 55 MB test fixture)

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "translators/offline_translator.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Tokens per second over a few translations.
double tokens_per_second(pw::OfflineTranslator& translator) {
  int tokens = 0;
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    translator.translate("The quick brown fox jumps over the lazy dog, sentence " +
                         std::to_string(i) + ".");
    tokens += translator.generated_tokens();
  }
  return tokens / seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  const std::string model = argc > 1 ? argv[1] : PW_TEST_MODELS_DIR "/mid-llama.gguf";
  std::printf("model %s\n", model.c_str());

  const double before = resident_mb();
  pw::OfflineTranslator translator("auto", "en", model, {.max_new_tokens = 128});
  const auto start = Clock::now();
  if (!translator.activate()) return 1;
  const double load_seconds = seconds_since(start);
  const double two_threads = tokens_per_second(translator);
  const double loaded = resident_mb();
  translator.unload();
  const double unloaded = resident_mb();

  pw::OfflineTranslator four("auto", "en", model,
                             {.threads = 4, .cap_threads_at_cores = false, .max_new_tokens = 128});
  four.activate();
  const double four_threads = tokens_per_second(four);
  four.unload();

  std::printf("load: %.2f s (threads used by default: %d)\n", load_seconds, translator.threads());
  std::printf(
      "generation: %.1f tokens/s with %d threads, %.1f tokens/s with 4 threads (ratio %.3f)\n",
      two_threads, translator.threads(), four_threads, four_threads / two_threads);
  std::printf("resident memory: %.1f MB before load, %.1f MB loaded, %.1f MB after unload\n",
              before, loaded, unloaded);
}
