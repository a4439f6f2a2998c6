// The offline backend on a GGUF model: load time, generation speed with 2
// and 4 threads, and resident memory before loading, once loaded and after
// unloading. With --anchor, the generation speed of llama.cpp's own
// completion tool on the same model, prompt and threads, in the same run.
//
//   build/offline_bench [--anchor llama-completion] [model.gguf]
//   (default model: the 80 MB test fixture)

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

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

const std::string TEXT = "The quick brown fox jumps over the lazy dog.";

// Generation tokens per second (the prompt read excluded) over a few
// translations of the same text.
double tokens_per_second(pw::OfflineTranslator& translator) {
  int tokens = 0;
  double seconds = 0;
  for (int i = 0; i < 3; ++i) {
    translator.translate(TEXT);
    tokens += translator.generated_tokens();
    seconds += translator.generation_seconds();
  }
  return tokens / seconds;
}

// llama.cpp's completion tool on the same prompt: its own "eval time" figure.
double anchor_tokens_per_second(const std::string& tool, const std::string& model,
                                const std::string& prompt, int threads, int tokens) {
  const std::string prompt_file = "/tmp/pw-offline-bench-prompt.txt";
  std::ofstream(prompt_file) << prompt;
  const std::string command = tool + " -m '" + model + "' -f " + prompt_file +
                              " -n " + std::to_string(tokens) + " -t " + std::to_string(threads) +
                              " -tb " + std::to_string(threads) +
                              " -c 4096 --temp 0.3 -no-cnv --no-display-prompt 2>&1 </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  std::string output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  std::remove(prompt_file.c_str());
  const std::regex eval(R"(:\s+eval time =.*?([0-9.]+) tokens per second)");
  std::smatch match;
  if (!std::regex_search(output, match, eval)) {
    std::fprintf(stderr, "no eval time in the tool's output:\n%s\n", output.c_str());
    return 0;
  }
  return std::stod(match[1]);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  std::string anchor_tool;
  std::string model = PW_TEST_MODELS_DIR "/mid-llama.gguf";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--anchor" && i + 1 < argc)
      anchor_tool = argv[++i];
    else
      model = argv[i];
  }
  std::printf("model %s\n", model.c_str());

  const double before = resident_mb();
  pw::OfflineTranslator translator("auto", "en", model, {.max_new_tokens = 128});
  const auto start = Clock::now();
  if (!translator.activate()) return 1;
  const double load_seconds = seconds_since(start);
  translator.translate(TEXT);  // first-run allocations
  const double two_threads = tokens_per_second(translator);
  const std::string prompt = translator.format_prompt(TEXT);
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
  if (!anchor_tool.empty()) {
    const double anchor =
        anchor_tokens_per_second(anchor_tool, model, prompt, translator.threads(), 128);
    std::printf("anchor, llama.cpp completion tool: %.1f tokens/s with %d threads; ratio %.3f "
                "(target >= 0.95)\n",
                anchor, translator.threads(), two_threads / anchor);
  }
  std::printf("resident memory: %.1f MB before load, %.1f MB loaded, %.1f MB after unload\n",
              before, loaded, unloaded);
}
