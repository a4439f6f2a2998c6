/*
 * Holds one function-local static environment, built thread-safely on first call.
 */
#include "ocr/onnx_environment.hpp"

namespace pw {

Ort::Env& onnx_environment() {
  static Ort::Env environment(ORT_LOGGING_LEVEL_WARNING, "pagewright");
  return environment;
}

}  // namespace pw
