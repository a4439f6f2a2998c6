#pragma once

#include <onnxruntime_cxx_api.h>

namespace pw {

// The process's ONNX Runtime environment, created on first use.
Ort::Env& onnx_environment();

}  // namespace pw
