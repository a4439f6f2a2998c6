#pragma once

#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "page_common/box.hpp"
#include "page_common/image_codec.hpp"

namespace pw {

// Writes one folder per processed page with a numbered subfolder for every
// pipeline step (page, boxes, crops, texts, bubbles, cleaned background,
// final page) and a README, for tuning by eye. Not shared between pages.
class DebugVisualizer {
 public:
  static inline const cv::Scalar COLOR_DETECTED{255, 0, 0};
  static inline const cv::Scalar COLOR_CROP{0, 255, 0};
  static inline const cv::Scalar COLOR_BUBBLE{0, 0, 255};

  explicit DebugVisualizer(std::filesystem::path debug_folder = "./debug");

  // The run folder (named by the local time) and its eight step folders.
  std::filesystem::path create_debug_session();

  // Everything at once; returns the run folder. Images may be rasters or
  // base64 text; absent texts, bubbles and background are skipped.
  std::filesystem::path save_all_debug_images(
      const PageImage& image, const std::vector<Box>& detected_boxes,
      const std::vector<Box>& crop_boxes, const std::vector<Box>& bubble_boxes,
      const std::vector<cv::Mat>& crops, const PageImage& final_image,
      const std::optional<std::vector<std::string>>& og_text = std::nullopt,
      const std::optional<std::vector<std::string>>& trans_text = std::nullopt,
      const std::optional<std::vector<PageImage>>& en_bubbles = std::nullopt,
      const std::optional<PageImage>& cleaned_img = std::nullopt,
      const cv::Mat& text_mask = cv::Mat());

  void save_original_image(const PageImage& image);
  void save_detection_results(const PageImage& image, const std::vector<Box>& detected_boxes,
                              const std::vector<Box>& crop_boxes,
                              const std::vector<Box>& bubble_boxes);
  void save_crops(const std::vector<cv::Mat>& crops);
  void save_ocr_results(const PageImage& image, const std::vector<std::string>& texts,
                        const std::vector<Box>& crop_boxes);
  void save_translation_results(const std::vector<std::string>& og_text,
                                const std::vector<std::string>& trans_text);
  void save_text_bubbles(const std::vector<PageImage>& bubbles,
                         const std::vector<Box>& bubble_boxes);
  void save_cleaned_background(const PageImage& cleaned, const std::vector<Box>& bubble_boxes);
  // The text found under the blocks, white on black, page-sized.
  void save_text_mask(const cv::Mat& mask);
  void save_final_result(const PageImage& final_image);
  void write_readme();

  // Draws the boxes onto `image` in place and returns it.
  static cv::Mat& draw_boxes(cv::Mat& image, const std::vector<Box>& boxes, const cv::Scalar& color,
                             int thickness = 2);

  const std::filesystem::path& debug_folder() const { return debug_folder_; }
  const std::optional<std::filesystem::path>& current_session_folder() const {
    return current_session_folder_;
  }

 private:
  std::filesystem::path step(const std::string& name) const;

  std::filesystem::path debug_folder_;
  std::optional<std::filesystem::path> current_session_folder_;
  std::map<std::string, std::filesystem::path> step_folders_;
};

}  // namespace pw
