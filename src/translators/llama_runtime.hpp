#pragma once

#include <filesystem>

namespace pw {

// Initialises llama.cpp once per process and sends its log to ours at debug
// level (it would otherwise write to the terminal). Thread-safe.
void ensure_llama_runtime();

// A clear reason for a file llama.cpp would only refuse with a log line:
// throws std::runtime_error unless the file starts like a GGUF model.
void check_gguf_header(const std::filesystem::path& path);

// The CPU threads inference may use: `wanted`, but never more than the
// processors this process may run on (more threads than cores make llama.cpp's
// spinning workers fight over them).
int inference_threads(int wanted);

}  // namespace pw
