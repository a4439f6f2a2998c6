// Model files offered to the offline translator: the header check we run
// before llama.cpp, and llama.cpp's own GGUF reader (metadata and tensor
// descriptions, no tensor data) on whatever the check lets through.

#include <gguf.h>

#include <cstdint>

#include "fuzz_support.hpp"
#include "translators/llama_runtime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto model = pw::fuzz::scratch_dir() / "model.gguf";
  pw::fuzz::write_file(model, pw::fuzz::as_text(data, size));
  try {
    pw::check_gguf_header(model);
  } catch (const std::runtime_error&) {
    return 0;
  }
  gguf_init_params params{};
  params.no_alloc = true;
  params.ctx = nullptr;
  if (gguf_context* context = gguf_init_from_file(model.c_str(), params)) gguf_free(context);
  return 0;
}
