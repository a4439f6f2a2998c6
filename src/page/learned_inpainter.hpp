#pragma once

// A learned inpainter the person places at models/inpainting/inpainter.onnx:
// a model that takes an image and a mask and returns the image with the
// masked part painted in. It runs on crops around each text at the page's
// own resolution.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "typeset/text_cleaning.hpp"

namespace Ort {
struct Session;
}

namespace pw {

// What the model must look like, for errors and the models README.
inline constexpr const char* INPAINTING_MODEL_SHAPE =
    "inputs image (float, 1 x 3 x H x W, RGB from 0 to 1) and mask (float, 1 x 1 x H x W, 1 on "
    "the text), output the image (float, 1 x 3 x H x W, from 0 to 1 or 0 to 255)";

// A model file that cannot be loaded or does not have the expected shape.
class InpaintingModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::filesystem::path inpainting_model_path(const std::filesystem::path& models_dir);

class LearnedInpainter final : public typeset::MaskPainter {
 public:
  // Throws InpaintingModelError naming the file and the expected shape.
  explicit LearnedInpainter(const std::filesystem::path& model);
  ~LearnedInpainter() override;
  LearnedInpainter(const LearnedInpainter&) = delete;
  LearnedInpainter& operator=(const LearnedInpainter&) = delete;

  // Paints the text in crop by crop (crops of the model's size, 512 x 512 for
  // a model of any size, with a margin of ground around the text), pasting
  // back only the text's pixels. Logs and returns false when the model fails.
  bool paint(cv::Mat& page, const cv::Mat& page_mask, const typeset::TextMask& text) const override;

  const std::filesystem::path& file() const { return file_; }
  cv::Size crop_size() const { return crop_; }

 private:
  // One crop of the page and its mask through the model; the painted crop.
  cv::Mat run(const cv::Mat& crop, const cv::Mat& mask) const;

  std::filesystem::path file_;
  std::unique_ptr<Ort::Session> session_;
  std::string image_input_;
  std::string mask_input_;
  std::string output_;
  cv::Size crop_{512, 512};
};

// The model in `models_dir` when one is placed and loads; none when absent,
// or when it cannot be used (logged, with the built-in inpainter named as
// the one that cleans instead).
std::shared_ptr<const LearnedInpainter> load_learned_inpainter(
    const std::filesystem::path& models_dir);

}  // namespace pw
