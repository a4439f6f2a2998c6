#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "page_common/box.hpp"
#include "page_common/image_codec.hpp"

namespace pw {

// What the crop stage hands on: one crop per crop box, in the same order.
// Crops are views into the page raster, not copies.
struct CropOutput {
  std::string message = "crop text boxes from image";
  int success = 1;
  std::vector<cv::Mat> crops;
  std::vector<std::array<int, 4>> crop_boxes;
};

// Overrides of the crop settings for one call.
struct CropParams {
  std::optional<double> iou_thresh;
  std::optional<double> x_margin;
  std::optional<double> y_margin;
};

// The crop stage: drops boxes too small to hold text, widens the rest by a
// margin proportional to the page size, merges boxes that overlap until no
// two overlap enough, and cuts one crop per remaining box.
class TextboxCropper {
 public:
  explicit TextboxCropper(std::optional<std::string> source_lang = std::nullopt,
                          std::optional<std::string> in_lang = std::nullopt);

  // `boxes` is a list of {"xyxy": [x1, y1, x2, y2]} records in reading order;
  // `params` may override "iou_thresh", "x_margin" and "y_margin". Throws
  // CroppingError.
  CropOutput crop(const PageImage& page, const Json& boxes,
                  const Json& params = Json::object()) const;
  // The same for boxes already read, as the page processor hands them on.
  CropOutput crop(const PageImage& page, const std::vector<Box>& boxes,
                  const CropParams& params = {}) const;
  CropOutput do_cropping(const PageImage& page, const Json& boxes,
                         const Json& params = Json::object()) const {
    return crop(page, boxes, params);
  }

  const std::optional<std::string>& source_lang() const { return source_lang_; }
  const std::optional<std::string>& in_lang() const { return source_lang_; }

 private:
  std::optional<std::string> source_lang_;
};

// The size threshold: a box must be wider and taller than this to be kept.
inline constexpr int kMinTextboxSide = 10;

// Size filter, margins (clamped to width - 1 and height - 1), and merging
// passes until the count stops falling when `overlap_thresh` is given.
std::vector<Box> clean_json(const Json& boxes, int height, int width, int x_margin = 0,
                            int y_margin = 0, int size_thresh = kMinTextboxSide,
                            std::optional<double> overlap_thresh = std::nullopt);
std::vector<Box> clean_boxes(const std::vector<Box>& boxes, int height, int width, int x_margin = 0,
                             int y_margin = 0, int size_thresh = kMinTextboxSide,
                             std::optional<double> overlap_thresh = std::nullopt);
// Box records ({"xyxy": [...]}, or the other shapes a box record may take) as boxes.
std::vector<Box> boxes_of_records(const Json& boxes);

// One merge pass: each box merges into the first kept box whose IoU with it
// exceeds `thresh`, else it is kept as it is.
std::vector<Box> box_merger(const std::vector<Box>& boxes, double thresh);

// (crops, cleaned boxes).
std::pair<std::vector<cv::Mat>, std::vector<Box>> single_crop(const cv::Mat& page,
                                                              const std::vector<Box>& boxes,
                                                              int x_margin = 0, int y_margin = 0,
                                                              double iou_thresh = 0.1);

// Rows y1..y2-1 and columns x1..x2-1 of the page, sharing its pixels.
cv::Mat do_crop(const cv::Mat& page, const Box& box);

}  // namespace pw
