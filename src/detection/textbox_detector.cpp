/*
 * Runs an ONNX model over a page to find text boxes. The constructor settles which model file to
 * use, opens a session on CUDA or the CPU and stores it in runtime_ only once loading has fully
 * succeeded. detect then takes the page through bgr_page, make_input_blob, the session and
 * postprocess_candidates. After unload there is no session, and detect reports that as an
 * inference error like its other failures.
 */
#include "detection/textbox_detector.hpp"

#include <dlfcn.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "core/layout.hpp"
#include "page_common/errors.hpp"
#include "page_common/image_codec.hpp"

namespace pw {

namespace {

constexpr const char* kCudaProvider = "CUDAExecutionProvider";
constexpr const char* kCpuProvider = "CPUExecutionProvider";

// The providers as a bracketed, quoted list: ['CUDAExecutionProvider', ...].
std::string provider_list(const std::vector<std::string>& providers) {
  std::string text = "[";
  for (const auto& provider : providers) {
    if (text.size() > 1) text += ", ";
    text += "'" + provider + "'";
  }
  return text + "]";
}

Ort::SessionOptions session_options(const config::DetectionConfig& settings) {
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  options.SetIntraOpNumThreads(settings.intra_op_num_threads);
  options.SetInterOpNumThreads(settings.inter_op_num_threads);
  // Only the exact text "PARALLEL" selects parallel execution; anything else runs sequentially.
  options.SetExecutionMode(settings.execution_mode == "PARALLEL" ? ExecutionMode::ORT_PARALLEL
                                                                 : ExecutionMode::ORT_SEQUENTIAL);
  return options;
}

// The runtime lists CUDA whenever it was built with it, also when the
// provider's library was not shipped beside it (as in the CPU package we use);
// asking for it then only makes the runtime print an error of its own.
bool cuda_library_present() {
  Dl_info info{};
  // Looks up which binary on disk contains the runtime's entry point, since the provider library
  // is expected in that same folder. If the lookup fails, CUDA counts as absent.
  if (dladdr(reinterpret_cast<void*>(&OrtGetApiBase), &info) == 0 || !info.dli_fname) return false;
  std::error_code ec;
  // The error_code form reports an unreadable path as false instead of throwing.
  return std::filesystem::exists(
      std::filesystem::path(info.dli_fname).parent_path() / "libonnxruntime_providers_cuda.so", ec);
}

// Asks for the CUDA provider. The runtime may list it without shipping its
// library, so failing here is normal: the session then runs on the CPU.
bool append_cuda(Ort::SessionOptions& options) {
  try {
    OrtCUDAProviderOptions cuda{};
    options.AppendExecutionProvider_CUDA(cuda);
    return true;
  } catch (const Ort::Exception& e) {
    config::log_print("CUDA execution provider could not be enabled (" + std::string(e.what()) +
                      "); falling back to CPU.");
    return false;
  }
}

}  // namespace

// Members are destroyed in reverse order, so env must stay declared before session, which depends
// on it. The names are kept as owned strings because each run passes pointers to their text.
struct TextboxDetector::Runtime {
  Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "TextboxDetector"};
  Ort::Session session{nullptr};
  std::string input_name;
  std::string output_name;
};

std::filesystem::path default_detector_model_path() {
  return installed_layout().models_dir / "detection" / "model-v8-1l.onnx";
}

std::filesystem::path quantized_model_path(const std::filesystem::path& model_path) {
  const std::string name = model_path.filename().string();
  std::string quantized;
  // Copies the text before each ".onnx" and adds the replacement, then resumes five characters on,
  // past the match. For "model-v8-1l.onnx" the match is at 11, and the next round starts at 16,
  // finds nothing and appends an empty tail. A name without ".onnx" comes back unchanged.
  for (std::size_t at = 0;;) {
    const std::size_t found = name.find(".onnx", at);
    quantized += name.substr(at, found - at);
    if (found == std::string::npos) break;
    quantized += ".quant.onnx";
    at = found + 5;
  }
  return model_path.parent_path() / quantized;
}

TextboxDetector::TextboxDetector(std::optional<std::string> source_lang,
                                 std::optional<std::filesystem::path> model_path,
                                 std::optional<std::string> in_lang,
                                 const config::DetectionConfig& settings)
    : settings_(settings), source_lang_(source_lang ? std::move(source_lang) : std::move(in_lang)) {
  const std::filesystem::path requested = model_path ? *model_path : default_detector_model_path();
  // The requested file must exist even when its quantized sibling would be the one loaded. This
  // check sits outside the try block below, so its model_missing code is not replaced by the
  // general load error.
  if (!std::filesystem::exists(requested)) {
    throw DetectionError("ONNX model not found at '" + requested.string() +
                             "'. Place model-v8-1l.onnx in the models/detection/ directory.",
                         "model_load", Json{{"model_path", requested.string()}},
                         ErrorCode::model_missing);
  }
  const std::filesystem::path quantized = quantized_model_path(requested);
  if (std::filesystem::exists(quantized)) {
    config::log_print("Found quantized model at " + quantized.string() +
                      ", using it for better CPU performance.");
    model_path_ = quantized;
  } else {
    config::log_print("Warning: Quantized model not found at " + quantized.string() +
                      ". Using FP32 model. Run the quantization tool on the FP32 model to create "
                      "it for faster CPU inference.");
    model_path_ = requested;
  }

  try {
    // Built in a local first, so runtime_ never holds a half-initialised session.
    auto runtime = std::make_unique<Runtime>();
    const auto available = Ort::GetAvailableProviders();
    const bool cuda_listed =
        std::find(available.begin(), available.end(), kCudaProvider) != available.end();
    Ort::SessionOptions options = session_options(settings_);
    // The library check runs only when CUDA is listed, and append_cuda only when both hold, so a
    // CPU-only installation never asks for the provider.
    const bool cuda_installed = cuda_listed && cuda_library_present();
    if (cuda_listed && !cuda_installed)
      config::log_print("CUDA execution provider is not installed; using CPU.");
    const bool cuda = cuda_installed && append_cuda(options);
    // This list only feeds the log line; what the session really uses is set in options.
    std::vector<std::string> providers;
    if (cuda) providers.push_back(kCudaProvider);
    providers.push_back(kCpuProvider);

    config::log_print("Loading ONNX model from: " + model_path_.string());
    config::log_print("Using execution providers: " + provider_list(providers));
    try {
      runtime->session = Ort::Session(runtime->env, model_path_.c_str(), options);
    } catch (const Ort::Exception& e) {
      // Without CUDA there is nothing to fall back to, so the error goes on to the outer handler.
      if (!cuda) throw;
      // The provider was accepted but could not start (no device, say).
      config::log_print("CUDA execution provider failed to start (" + std::string(e.what()) +
                        "); falling back to CPU.");
      // Needs fresh options, because the earlier ones still carry the CUDA provider.
      runtime->session =
          Ort::Session(runtime->env, model_path_.c_str(), session_options(settings_));
    }
    // Checked before the names are read, since both lookups below ask for index 0.
    if (runtime->session.GetInputCount() == 0 || runtime->session.GetOutputCount() == 0)
      throw std::runtime_error("the model has no input or no output");
    Ort::AllocatorWithDefaultOptions allocator;
    // The returned name is freed at the end of this statement, so it is copied into a string here.
    runtime->input_name = runtime->session.GetInputNameAllocated(0, allocator).get();
    runtime->output_name = runtime->session.GetOutputNameAllocated(0, allocator).get();
    runtime_ = std::move(runtime);
  } catch (const std::exception& e) {
    throw DetectionError("Failed to load ONNX model from " + model_path_.string() + ": " + e.what(),
                         "model_load", Json{{"model_path", model_path_.string()}});
  }
  config::log_print("TextboxDetector initialized.");
}

// Defined here, where Runtime is a complete type, as unique_ptr needs to delete it.
TextboxDetector::~TextboxDetector() = default;

void TextboxDetector::unload() {
  runtime_.reset();
}

DetectionResult TextboxDetector::detect(const PageImage& page) const {
  try {
    // Caught at the end of this method and rethrown as a DetectionError at step "inference".
    if (!runtime_) throw std::logic_error("the detector has been unloaded");
    const cv::Mat image = bgr_page(page);
    const int size = settings_.img_size;
    std::vector<float> blob = make_input_blob(image, size);

    const std::array<int64_t, 4> shape{1, 3, size, size};
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor wraps the blob's memory without copying it, so blob must stay alive and unresized
    // until Run returns.
    Ort::Value input = Ort::Value::CreateTensor<float>(memory, blob.data(), blob.size(),
                                                       shape.data(), shape.size());
    const char* input_names[] = {runtime_->input_name.c_str()};
    const char* output_names[] = {runtime_->output_name.c_str()};
    auto outputs =
        runtime_->session.Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);

    const Ort::TensorTypeAndShapeInfo info = outputs.at(0).GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> dims = info.GetShape();
    // postprocess_candidates reads 5 x N floats without checks of its own, so the shape and type
    // are verified first. A negative N would become a huge count when cast; N = 0 is accepted and
    // gives an empty result.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 3 ||
        dims[0] != 1 || dims[1] != 5 || dims[2] < 0) {
      throw std::runtime_error("the model output is not a 1 x 5 x N float tensor");
    }
    // Passing the size of the image before resizing is what brings the boxes back to page pixels.
    return postprocess_candidates(outputs[0].GetTensorData<float>(),
                                  static_cast<std::size_t>(dims[2]), image.size(), settings_);
  } catch (const DetectionError&) {
    // Passed on untouched, so that it keeps its own step and details instead of being wrapped
    // again below.
    throw;
  } catch (const std::exception& e) {
    throw DetectionError(std::string("Error in textbox detection: ") + e.what(), "inference",
                         Json{{"traceback", describe_exception(e)}});
  }
}

}  // namespace pw
