/*
 * Reads crops with a local encoder and decoder run by ONNX Runtime. The constructor checks the
 * files, loads the configuration and the tokenizer, then opens both sessions. For each crop, read
 * calls prepare to build the pixel tensor, runs the encoder once, and runs the decoder repeatedly
 * on the growing token list until the end token or the length limit. recognize loops over the
 * crops and turns a failure into an empty text. After close the sessions and tokenizer are gone,
 * and read throws.
 */
#include "ocr/manga_ocr_ort.hpp"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "core/files.hpp"
#include "core/layout.hpp"
#include "core/text.hpp"
#include "ocr/onnx_environment.hpp"
#include "page_common/errors.hpp"
#include "page_common/image_codec.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// The constructor refuses to start unless each of these exists in the model folder.
constexpr const char* kFiles[] = {"encoder_model.onnx", "decoder_model.onnx", "tokenizer.json",
                                  "preprocessor_config.json", "generation_config.json"};

// The object check matters because the callers look up keys with value() and contains(), which
// need an object.
Json read_config(const fs::path& path) {
  Json config = Json::parse(read_file(path));
  if (!config.is_object()) throw std::runtime_error(path.string() + " does not hold a JSON object");
  return config;
}

// An integer from a number or a text of digits, as configuration files give them.
long long as_integer(const Json& value, const std::string& name) {
  if (value.is_number_integer()) return value.get<long long>();
  // A fraction is cut off, not rounded: 224.7 gives 224.
  if (value.is_number_float()) return static_cast<long long>(value.get<double>());
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    std::size_t used = 0;
    try {
      const long long number = std::stoll(text, &used);
      // stoll stops at the first character that is no digit, so the whole text must have been
      // used: "224" passes, while "224px" uses 3 of 5 characters and falls through to the error
      // below. Texts with no number or one out of range get there through the catch.
      if (used == text.size()) return number;
    } catch (const std::exception&) {
    }
  }
  throw std::runtime_error("invalid value for '" + name + "': " + value.dump());
}

// An absent key gives 0.5 for each channel. A key that is present must hold exactly three numbers,
// so a null or a single number is an error and does not fall back to the default.
std::array<float, 3> three_numbers(const Json& config, const char* key) {
  std::array<float, 3> values{0.5f, 0.5f, 0.5f};
  if (!config.contains(key)) return values;
  const Json& list = config[key];
  if (!list.is_array() || list.size() != 3)
    throw std::runtime_error(std::string("invalid value for '") + key + "': " + list.dump());
  for (std::size_t i = 0; i < 3; ++i) {
    if (!list[i].is_number())
      throw std::runtime_error(std::string("invalid value for '") + key + "': " + list.dump());
    values[i] = list[i].get<float>();
  }
  return values;
}

// The runtime hands out the name in memory owned by a smart pointer. Returning a std::string
// copies it before that pointer frees it.
std::string first_name(bool input, Ort::Session& session) {
  Ort::AllocatorWithDefaultOptions allocator;
  auto name = input ? session.GetInputNameAllocated(0, allocator)
                    : session.GetOutputNameAllocated(0, allocator);
  return name.get();
}

}  // namespace

fs::path default_ocr_model_dir() {
  return installed_layout().models_dir / "ocr_model";
}

std::vector<fs::path> missing_ocr_model_files(const fs::path& model_dir) {
  std::vector<fs::path> missing;
  for (const char* name : kFiles) {
    // The error_code form makes a path that cannot be examined count as missing instead of
    // throwing.
    std::error_code ec;
    if (!fs::exists(model_dir / name, ec)) missing.push_back(model_dir / name);
  }
  return missing;
}

MangaOcrOrtOCR::MangaOcrOrtOCR(Json settings, fs::path model_dir)
    : model_dir_(std::move(model_dir)), settings_(std::move(settings)) {
  // All missing files are gathered first, so that one error names the full list.
  Json missing = Json::array();
  for (const fs::path& file : missing_ocr_model_files(model_dir_)) missing.push_back(file.string());
  if (!missing.empty())
    throw OCRError("MangaOcrOrt model files are missing", "engine_init",
                   Json{{"missing_files", missing}}, ErrorCode::model_missing);

  const Json preprocessor = read_config(model_dir_ / "preprocessor_config.json");
  // A "size" that is not an object leaves the 224 x 224 defaults of the class in place; an object
  // lacking one side gets 224 for that side.
  if (const Json size = preprocessor.value("size", Json::object()); size.is_object()) {
    width_ = static_cast<int>(as_integer(size.value("width", Json(224)), "size.width"));
    height_ = static_cast<int>(as_integer(size.value("height", Json(224)), "size.height"));
  }
  // Without an entry the code is 2, which selects bilinear.
  filter_ = resample_filter_from_code(
      static_cast<int>(as_integer(preprocessor.value("resample", Json(2)), "resample")));
  mean_ = three_numbers(preprocessor, "image_mean");
  std_ = three_numbers(preprocessor, "image_std");
  // Tabulates scaling and normalising for the 256 possible sample values, so prepare needs one
  // lookup per sample. It must run after mean_ and std_ are read. With both at 0.5, sample 0
  // becomes -1 and sample 255 becomes about 1.
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      normalised_[c][v] =
          (static_cast<float>(v) * static_cast<float>(1.0 / 255.0) - mean_[c]) / std_[c];
  const Json generation = read_config(model_dir_ / "generation_config.json");
  start_token_ =
      as_integer(generation.value("decoder_start_token_id", Json(2)), "decoder_start_token_id");
  end_token_ = as_integer(generation.value("eos_token_id", Json(3)), "eos_token_id");
  max_length_ = as_integer(generation.value("max_length", Json(300)), "max_length");

  const fs::path tokenizer_path = model_dir_ / "tokenizer.json";
  try {
    tokenizer_ = std::make_unique<Tokenizer>(Tokenizer::from_file(tokenizer_path));
  } catch (const std::exception& e) {
    throw OCRError(std::string("Failed to load MangaOcrOrt tokenizer: ") + e.what(), "engine_init",
                   Json{{"tokenizer_path", tokenizer_path.string()}, {"error", e.what()}});
  }

  const fs::path encoder_path = model_dir_ / "encoder_model.onnx";
  const fs::path decoder_path = model_dir_ / "decoder_model.onnx";
  try {
    Ort::SessionOptions options;
    // One runtime thread per core, at most four: more threads than cores
    // make the runtime's spinning workers wait for each other.
    options.SetIntraOpNumThreads(
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    encoder_ = std::make_unique<Ort::Session>(onnx_environment(), encoder_path.c_str(), options);
    decoder_ = std::make_unique<Ort::Session>(onnx_environment(), decoder_path.c_str(), options);
    // These names are taken from the graphs, so they may differ between exports. The decoder's two
    // input names, by contrast, are fixed in read, and a decoder graph must use them.
    encoder_input_ = first_name(true, *encoder_);
    encoder_output_ = first_name(false, *encoder_);
    decoder_output_ = first_name(false, *decoder_);
  } catch (const std::exception& e) {
    encoder_.reset();
    decoder_.reset();
    throw OCRError(std::string("Failed to load MangaOcrOrt ONNX sessions: ") + e.what(),
                   "engine_init",
                   Json{{"encoder_path", encoder_path.string()},
                        {"decoder_path", decoder_path.string()},
                        {"error", e.what()}});
  }
  config::log_print("OCR Processor initialized with MangaOcrOrt model: " + model_dir_.string());
}

// Defined here because the header only forward-declares Ort::Session, and unique_ptr needs the
// complete type to delete it.
MangaOcrOrtOCR::~MangaOcrOrtOCR() = default;

// Resetting the pointers is also what marks the object as closed, since read tests them before
// use.
void MangaOcrOrtOCR::close() {
  encoder_.reset();
  decoder_.reset();
  tokenizer_.reset();
}

std::vector<float> MangaOcrOrtOCR::prepare(const OcrCrop& crop) const {
  std::vector<float> tensor;
  prepare(crop, tensor);
  return tensor;
}

void MangaOcrOrtOCR::prepare(const OcrCrop& crop, std::vector<float>& tensor) const {
  // The crop is resized in its own BGR order (channels are resized
  // independently) and turned to RGB by the plane each channel goes to.
  thread_local cv::Mat converted, sized;
  // Points at the converted copy unless the crop already has three channels; then it is redirected
  // to the crop itself and no copy is made. The thread_local buffers above give each thread its
  // own pair, which lets this const method run concurrently.
  const cv::Mat* bgr = &converted;
  if (const auto* text = std::get_if<std::string>(&crop)) {
    converted = decode_img(*text, cv::IMREAD_COLOR);
    if (converted.empty())
      throw OCRError("Failed to decode OCR image", "process_single",
                     Json{{"input_type", "base64 text"}});
  } else {
    const cv::Mat& image = std::get<cv::Mat>(crop);
    if (image.empty())
      throw OCRError("Failed to decode OCR image", "process_single",
                     Json{{"input_type", "empty image"}});
    if (image.channels() == 3)
      bgr = &image;
    else
      cv::cvtColor(image, converted,
                   image.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
  }
  resample_image(*bgr, cv::Size(width_, height_), filter_, sized);
  // Samples in one colour plane, for example 224 * 224 = 50176, so the tensor holds 150528 floats.
  const std::size_t plane = static_cast<std::size_t>(width_) * height_;
  tensor.resize(3 * plane);
  for (int c = 0; c < 3; ++c) {
    const float* value = normalised_[c].data();
    float* out = tensor.data() + c * plane;
    for (int y = 0; y < height_; ++y) {
      // The offset 2 - c reverses the channel order: plane 0 (red) reads byte 2 of each BGR pixel,
      // plane 1 byte 1 and plane 2 (blue) byte 0. The row pointer is fetched anew for each y, so
      // row padding in the image does no harm.
      const unsigned char* row = sized.ptr<unsigned char>(y) + (2 - c);
      for (int x = 0; x < width_; ++x) *out++ = value[row[3 * x]];
    }
  }
}

std::string MangaOcrOrtOCR::read(const OcrCrop& crop) const {
  try {
    if (!encoder_ || !decoder_ || !tokenizer_) throw std::runtime_error("the model is not loaded");
    // The tensor created below wraps this buffer without copying it, so the buffer must stay alive
    // and unchanged until the encoder has run.
    thread_local std::vector<float> pixels;
    prepare(crop, pixels);
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // Height comes before width, matching the row-by-row layout that prepare writes.
    const std::array<int64_t, 4> pixel_shape{1, 3, height_, width_};
    Ort::Value pixel_tensor = Ort::Value::CreateTensor<float>(
        memory, pixels.data(), pixels.size(), pixel_shape.data(), pixel_shape.size());
    const char* encoder_inputs[] = {encoder_input_.c_str()};
    const char* encoder_outputs[] = {encoder_output_.c_str()};
    std::vector<Ort::Value> encoded = encoder_->Run(Ort::RunOptions{nullptr}, encoder_inputs,
                                                    &pixel_tensor, 1, encoder_outputs, 1);

    std::vector<int64_t> tokens{start_token_};
    std::vector<Ort::Value> inputs;
    // Slot 0 is an empty placeholder that each step fills with the token tensor. Slot 1 keeps the
    // encoder's output, which is computed once and used by all steps.
    inputs.emplace_back(nullptr);
    inputs.push_back(std::move(encoded.front()));
    const char* decoder_inputs[] = {"input_ids", "encoder_hidden_states"};
    const char* decoder_outputs[] = {decoder_output_.c_str()};
    // The limit counts decoder runs, so the list can reach max_length_ tokens plus the start
    // token.
    for (std::int64_t step = 0; step < max_length_; ++step) {
      const std::array<int64_t, 2> id_shape{1, static_cast<int64_t>(tokens.size())};
      // Rebuilt at every step because the list has grown and push_back may have moved its storage;
      // the tensor only borrows the pointer.
      inputs[0] = Ort::Value::CreateTensor<int64_t>(memory, tokens.data(), tokens.size(),
                                                    id_shape.data(), id_shape.size());
      std::vector<Ort::Value> outputs = decoder_->Run(Ort::RunOptions{nullptr}, decoder_inputs,
                                                      inputs.data(), 2, decoder_outputs, 1);
      Ort::TensorTypeAndShapeInfo info = outputs.front().GetTensorTypeAndShapeInfo();
      const std::vector<int64_t> shape = info.GetShape();
      // Checked before the pointer arithmetic below, which relies on three dimensions and on at
      // least one position and one score.
      if (shape.size() != 3 || shape[2] <= 0 || shape[1] <= 0)
        throw std::runtime_error("the decoder's scores are not shaped 1 x length x vocabulary");
      // The decoder scores every position of the prefix, but only the last one predicts the next
      // token. With length 4 and a vocabulary of 6000, its scores start at 3 * 6000 = 18000.
      const float* scores = outputs.front().GetTensorData<float>() + (shape[1] - 1) * shape[2];
      const auto best = std::max_element(scores, scores + shape[2]) - scores;  // lowest on ties
      // Leaves before the push, so the end token is not part of what gets decoded.
      if (best == end_token_) break;
      tokens.push_back(best);
    }
    const std::string text = tokenizer_->decode(tokens, true);
    return std::string(trim_unicode(text));
  } catch (const OCRError&) {
    // Passed on unchanged, so that the details prepare attached to a decoding failure survive the
    // general handler below.
    throw;
  } catch (const std::exception& e) {
    throw OCRError(std::string("Failed to process image with MangaOcrOrt: ") + e.what(),
                   "process_single");
  }
}

std::vector<std::string> MangaOcrOrtOCR::recognize(const std::vector<OcrCrop>& crops) {
  if (crops.empty()) {
    config::log_print("No images provided for OCR.");
    return {};
  }
  const std::string total = std::to_string(crops.size());
  config::log_print("Starting OCR for " + total + " images using MangaOcrOrt...");
  std::vector<std::string> texts;
  texts.reserve(crops.size());
  for (std::size_t i = 0; i < crops.size(); ++i) {
    const std::string item = std::to_string(i + 1) + "/" + total;
    config::log_print("Processing item " + item + "...");
    try {
      texts.push_back(read(crops[i]));
      config::log_print("Item " + item + " processed.");
    } catch (const std::exception& e) {
      config::log_print("Error processing item " + item + ": " + e.what());
      // An empty text holds the place of the failed crop, keeping text i matched to crop i.
      texts.emplace_back();
    }
  }
  return texts;
}

}  // namespace pw
