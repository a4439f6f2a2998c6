/*
 * Paints text out of a page with an ONNX model. load_learned_inpainter looks for the model file
 * and builds a LearnedInpainter, whose constructor checks the model's inputs and output once and
 * fixes the crop size and port names used from then on. paint covers one text with crops of that
 * size, run sends each through the model, and only the text's own pixels are copied back to the
 * page. Failures do not leave this code as errors on that path: loading gives null and painting
 * gives false, so that the built-in inpainter can take over.
 */
#include "page/learned_inpainter.hpp"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "ocr/onnx_environment.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Ground kept around the text in each crop, so the model sees what to continue.
constexpr int kMargin = 64;

// One input or output of the model; a negative size in shape is one the model leaves open.
struct Port {
  std::string name;
  std::vector<int64_t> shape;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
};

Port port_of(Ort::Session& session, bool input, std::size_t index) {
  Ort::AllocatorWithDefaultOptions allocator;
  Port port;
  // The library returns the name in a buffer freed at the end of this statement, so it is copied
  // into the string at once.
  port.name = input ? session.GetInputNameAllocated(index, allocator).get()
                    : session.GetOutputNameAllocated(index, allocator).get();
  const Ort::TypeInfo info =
      input ? session.GetInputTypeInfo(index) : session.GetOutputTypeInfo(index);
  // A port that is no tensor keeps the undefined type, and the constructor's float check then
  // refuses it.
  if (info.GetONNXType() != ONNX_TYPE_TENSOR) return port;
  const auto tensor = info.GetTensorTypeAndShapeInfo();
  port.shape = tensor.GetShape();
  port.type = tensor.GetElementType();
  return port;
}

// For messages, such as "image (1 x 3 x ? x ?)" with open sizes as question marks.
std::string shape_text(const Port& port) {
  std::string text = port.name + " (";
  for (std::size_t i = 0; i < port.shape.size(); ++i)
    text +=
        (i ? " x " : "") + (port.shape[i] < 0 ? std::string("?") : std::to_string(port.shape[i]));
  return text + ")";
}

// The channels are the second of four axes; an open channel count is accepted.
bool channels_are(const Port& port, int64_t channels) {
  return port.shape.size() == 4 && (port.shape[1] == channels || port.shape[1] < 0);
}

// part has to be lowercase already. The cast to unsigned char matters because tolower is undefined
// for negative values.
bool lowercase_contains(std::string text, std::string_view part) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find(part) != std::string::npos;
}

// Crops of `size` that cover `bounds` on a page of `page` size, each holding
// its part of the text with a margin of ground: the part each one paints.
std::vector<std::pair<cv::Rect, cv::Rect>> crops_over(const cv::Rect& bounds, const cv::Size& size,
                                                      const cv::Size& page) {
  // At most a quarter of the crop on each side, so the step is at least half the crop and the
  // loops advance. For 512 the margin is 64 and the step 384; for 32 they are 8 and 16.
  const int margin_x = std::min(kMargin, size.width / 4);
  const int margin_y = std::min(kMargin, size.height / 4);
  const int step_x = size.width - 2 * margin_x;
  const int step_y = size.height - 2 * margin_y;
  std::vector<std::pair<cv::Rect, cv::Rect>> crops;
  for (int y = bounds.y; y < bounds.br().y; y += step_y)
    for (int x = bounds.x; x < bounds.br().x; x += step_x) {
      // The parts tile the bounds without overlap: bounds 500 wide with a step of 384 give parts
      // of 384 and 116.
      const cv::Rect part = cv::Rect(x, y, step_x, step_y) & bounds;  // painted by this crop
      // The crop centred on its part, moved back onto the page where it can be.
      cv::Rect crop(part.x + part.width / 2 - size.width / 2,
                    part.y + part.height / 2 - size.height / 2, size.width, size.height);
      // A part at x 100, 200 wide, would centre a 512 crop at -56, which is moved to 0. The inner
      // max keeps the upper limit from going below 0 on a page smaller than the crop.
      crop.x = std::clamp(crop.x, 0, std::max(0, page.width - size.width));
      crop.y = std::clamp(crop.y, 0, std::max(0, page.height - size.height));
      // On such a small page the crop is cut to the page, and paint fills up what is lacking.
      crops.emplace_back(crop & cv::Rect(0, 0, page.width, page.height), part);
    }
  return crops;
}

}  // namespace

fs::path inpainting_model_path(const fs::path& models_dir) {
  return models_dir / "inpainting" / "inpainter.onnx";
}

LearnedInpainter::LearnedInpainter(const fs::path& model) : file_(model) {
  const std::string expected = std::string(". Expected ") + INPAINTING_MODEL_SHAPE;
  try {
    Ort::SessionOptions options;
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1 and
    // stops at 4.
    options.SetIntraOpNumThreads(
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    session_ = std::make_unique<Ort::Session>(onnx_environment(), model.c_str(), options);
  } catch (const Ort::Exception& e) {
    throw InpaintingModelError("The inpainting model " + model.string() +
                               " cannot be loaded: " + e.what() + expected);
  }
  // Always throws, and the checks below rely on it: each one may assume that those before it
  // passed.
  const auto refuse = [&](const std::string& why) {
    throw InpaintingModelError("The inpainting model " + model.string() +
                               " cannot be used: " + why + expected);
  };
  // Checked before ports 0 and 1 are asked for.
  if (session_->GetInputCount() != 2 || session_->GetOutputCount() < 1)
    refuse("it has " + std::to_string(session_->GetInputCount()) + " inputs and " +
           std::to_string(session_->GetOutputCount()) + " outputs");
  std::array<Port, 2> inputs{port_of(*session_, true, 0), port_of(*session_, true, 1)};
  // The mask is the input named so, else the one with one channel, else the second.
  std::size_t mask = 1;
  if (lowercase_contains(inputs[0].name, "mask") && !lowercase_contains(inputs[1].name, "mask"))
    mask = 0;
  else if (!lowercase_contains(inputs[1].name, "mask") && channels_are(inputs[0], 1) &&
           !channels_are(inputs[1], 1))
    mask = 0;
  const Port& image = inputs[1 - mask];
  const Port& mask_port = inputs[mask];
  const Port output = port_of(*session_, false, 0);
  const std::string found = "found inputs " + shape_text(inputs[0]) + " and " +
                            shape_text(inputs[1]) + ", output " + shape_text(output);
  for (const Port* port : {&image, &mask_port, &output})
    if (port->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) refuse(found + ", not all float");
  // Also makes sure of four axes, which the reads of shape[2] and shape[3] below depend on.
  if (!channels_are(image, 3) || !channels_are(mask_port, 1) || !channels_are(output, 3))
    refuse(found);
  // A model of a fixed size gets crops of that size; any other 512 x 512.
  const int64_t height = image.shape[2];
  const int64_t width = image.shape[3];
  if (height > 0 && width > 0) {
    if (height < 32 || width < 32 || height > 4096 || width > 4096)
      refuse(found + ", a size it cannot paint with");
    crop_ = cv::Size(static_cast<int>(width), static_cast<int>(height));
  }
  for (int axis = 2; axis < 4; ++axis) {
    const int64_t expected_size = axis == 2 ? crop_.height : crop_.width;
    // An open mask size fits any image; a fixed one has to equal the crop, so a 256 mask beside a
    // 512 image is refused.
    if (mask_port.shape[static_cast<std::size_t>(axis)] > 0 &&
        mask_port.shape[static_cast<std::size_t>(axis)] != expected_size)
      refuse(found + ", image and mask of different sizes");
  }
  image_input_ = image.name;
  mask_input_ = mask_port.name;
  output_ = output.name;
}

// Defined here, where Ort::Session is a complete type, as deleting it requires.
LearnedInpainter::~LearnedInpainter() = default;

// crop and mask must both have exactly the size crop_, which paint ensures by padding; the result
// has that size too, in BGR. Errors go up to paint.
cv::Mat LearnedInpainter::run(const cv::Mat& crop, const cv::Mat& mask) const {
  const int w = crop_.width;
  const int h = crop_.height;
  const std::size_t plane = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::vector<float> image(3 * plane);
  std::vector<float> holes(plane);
  for (int y = 0; y < h; ++y) {
    const auto* pixel = crop.ptr<cv::Vec3b>(y);
    const uchar* hole = mask.ptr<uchar>(y);
    for (int x = 0; x < w; ++x) {
      // The model takes whole colour planes one after another. At 512 x 512, pixel x 3, y 2 is at
      // 1027 in each plane, so its green value is at 262144 + 1027.
      const std::size_t at =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      for (std::size_t c = 0; c < 3; ++c)  // BGR on the page, RGB for the model
        image[c * plane + at] = static_cast<float>(pixel[x][static_cast<int>(2 - c)]) / 255.0F;
      holes[at] = hole[x] ? 1.0F : 0.0F;
    }
  }
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 4> image_shape{1, 3, h, w};
  const std::array<int64_t, 4> mask_shape{1, 1, h, w};
  // The tensors use the two vectors' memory without copying it, so image and holes must stay alive
  // and unresized until Run returns.
  std::array<Ort::Value, 2> values{
      Ort::Value::CreateTensor<float>(memory, image.data(), image.size(), image_shape.data(), 4),
      Ort::Value::CreateTensor<float>(memory, holes.data(), holes.size(), mask_shape.data(), 4)};
  // Same order as values. Run matches inputs by name, so the model's own order of image and mask
  // does not matter.
  const std::array<const char*, 2> names{image_input_.c_str(), mask_input_.c_str()};
  const char* output_name = output_.c_str();
  std::vector<Ort::Value> outputs =
      session_->Run(Ort::RunOptions{nullptr}, names.data(), values.data(), 2, &output_name, 1);
  const auto info = outputs.at(0).GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> shape = info.GetShape();
  // Checked before the raw pointer is read, since an output with open sizes shows its real shape
  // only now.
  if (shape.size() != 4 || shape[1] != 3 || shape[2] != h || shape[3] != w)
    throw std::runtime_error("it returned an image of another shape");
  const float* painted = outputs[0].GetTensorData<float>();
  // Models answer from 0 to 1 or from 0 to 255: told by the ground they keep,
  // whose mean is the input's own on the one scale or the other.
  double kept_in = 0;
  double kept_out = 0;
  // Sums serve as well as means, as both cover the same pixels.
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t at = 0; at < plane; ++at)
      if (holes[at] == 0.0F) {
        kept_in += image[c * plane + at];
        kept_out += painted[c * plane + at];
      }
  const float largest = *std::max_element(painted, painted + 3 * plane);
  // A nearly black page may stay under 1.5 even on the byte scale: with means of 0.002 in and 0.5
  // out, 0.5 / 255 is far closer to 0.002 than 0.5 is, so bytes are chosen. Without any ground
  // both sums are 0 and only the largest value decides.
  const bool bytes_scale =
      largest > 1.5F || std::abs(kept_out / 255.0 - kept_in) < std::abs(kept_out - kept_in);
  const float scale = bytes_scale ? 1.0F : 255.0F;
  cv::Mat result(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    auto* pixel = result.ptr<cv::Vec3b>(y);
    for (int x = 0; x < w; ++x) {
      const std::size_t at =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      // saturate_cast rounds and holds values beyond the range at 0 or 255 instead of wrapping.
      for (std::size_t c = 0; c < 3; ++c)
        pixel[x][static_cast<int>(2 - c)] =
            cv::saturate_cast<uchar>(painted[c * plane + at] * scale);
    }
  }
  return result;
}

// page_mask marks the holes shown to the model, text.mask the pixels that may change. False means
// the model failed; parts painted before the failure stay on the page.
bool LearnedInpainter::paint(cv::Mat& page, const cv::Mat& page_mask,
                             const typeset::TextMask& text) const {
  if (text.empty()) return true;
  // From the mask's coordinates to the page's: a box at (5, 3) in an area at (100, 200) starts at
  // (105, 203).
  const cv::Rect bounds = cv::boundingRect(text.mask) + text.area.tl();
  try {
    for (const auto& [crop, part] : crops_over(bounds, crop_, page.size())) {
      // A page smaller than the model's size is mirrored out to it.
      cv::Mat image;
      cv::Mat mask;
      // Above 0 only where the page is smaller than the model's size: a crop 300 wide gets 212
      // more columns for 512.
      const int right = crop_.width - crop.width;
      const int bottom = crop_.height - crop.height;
      cv::copyMakeBorder(page(crop), image, 0, bottom, 0, right, cv::BORDER_REFLECT_101);
      // The mask is mirrored with it, so mirrored text is a hole, not ground.
      cv::copyMakeBorder(page_mask(crop), mask, 0, bottom, 0, right, cv::BORDER_REFLECT_101);
      const cv::Mat painted = run(image, mask);
      // Only this text's pixels in this crop's part change.
      const cv::Rect own = part & text.area;
      // A view into page, so the copy below writes to the page itself.
      cv::Mat target = page(own);
      // Each rectangle is shifted into its own image: a part at x 400 in a crop that starts at x
      // 144 is read from column 256.
      painted(cv::Rect(own.tl() - crop.tl(), own.size()))
          .copyTo(target, text.mask(own - text.area.tl()));
    }
  } catch (const std::exception& e) {
    config::log_print("The inpainting model " + file_.string() + " failed (" + e.what() +
                      "): the built-in inpainter cleans this block");
    return false;
  }
  return true;
}

std::shared_ptr<const LearnedInpainter> load_learned_inpainter(const fs::path& models_dir) {
  const fs::path path = inpainting_model_path(models_dir);
  std::error_code ec;
  // With an error code, a path that cannot be examined counts as no model instead of throwing.
  if (!fs::is_regular_file(path, ec)) return nullptr;
  try {
    auto inpainter = std::make_shared<const LearnedInpainter>(path);
    config::log_print("Inpainting model: " + path.string());
    return inpainter;
  } catch (const InpaintingModelError& e) {
    // The constructor's own messages already name the expected shape; only the general handler
    // below has to add it.
    config::log_print(std::string(e.what()) + ". The built-in inpainter cleans the pages.");
  } catch (const std::exception& e) {
    config::log_print("The inpainting model " + path.string() + " cannot be used: " + e.what() +
                      ". Expected " + INPAINTING_MODEL_SHAPE +
                      ". The built-in inpainter cleans the pages.");
  }
  return nullptr;
}

}  // namespace pw
