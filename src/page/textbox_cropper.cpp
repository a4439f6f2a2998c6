#include "page/textbox_cropper.hpp"

#include <algorithm>

#include "pipeline/errors.hpp"
#include "pipeline/image_codec.hpp"
#include "pipeline/settings.hpp"

namespace pw {

TextboxCropper::TextboxCropper(std::optional<std::string> source_lang,
                               std::optional<std::string> in_lang)
    : source_lang_(source_lang ? std::move(source_lang) : std::move(in_lang)) {
  config::log_print("Textbox Cropper initialized for local processing.");
}

std::vector<Box> clean_json(const Json& boxes, int height, int width, int x_margin, int y_margin,
                            int size_thresh, std::optional<double> overlap_thresh) {
  if (!boxes.is_array()) throw BoxConversionError("The boxes must be a list, got " + boxes.dump());
  std::vector<Box> kept;
  for (const Json& record : boxes) {
    const Box box = BoxDictLike(record).box();
    if (box.width() <= size_thresh || box.height() <= size_thresh) continue;
    kept.push_back(Box{std::max(box.x1 - x_margin, 0), std::max(box.y1 - y_margin, 0),
                       std::min(box.x2 + x_margin, width - 1),
                       std::min(box.y2 + y_margin, height - 1)});
  }
  if (!overlap_thresh) return kept;
  std::vector<Box> merged = box_merger(kept, *overlap_thresh);
  for (std::size_t before = kept.size(); merged.size() < before;) {
    before = merged.size();
    merged = box_merger(merged, *overlap_thresh);
  }
  return merged;
}

std::vector<Box> box_merger(const std::vector<Box>& boxes, double thresh) {
  std::vector<Box> result;
  for (const Box& box : boxes) {
    auto target = std::find_if(result.begin(), result.end(),
                               [&](const Box& kept) { return compute_iou(kept, box) > thresh; });
    if (target != result.end()) {
      *target = merge_box(*target, box);
    } else {
      result.push_back(box);
    }
  }
  return result;
}

cv::Mat do_crop(const cv::Mat& page, const Box& box) {
  return crop_cv2(page, box);
}

std::pair<std::vector<cv::Mat>, std::vector<Box>> single_crop(const cv::Mat& page,
                                                              const Json& boxes, int x_margin,
                                                              int y_margin, double iou_thresh) {
  std::vector<Box> cleaned =
      clean_json(boxes, page.rows, page.cols, x_margin, y_margin, kMinTextboxSide, iou_thresh);
  std::vector<cv::Mat> crops;
  crops.reserve(cleaned.size());
  for (const Box& box : cleaned) crops.push_back(do_crop(page, box));
  return {std::move(crops), std::move(cleaned)};
}

CropOutput TextboxCropper::crop(const PageImage& page, const Json& boxes,
                                const Json& params) const {
  try {
    auto setting = [&params](const char* key, double fallback) {
      return params.is_object() && params.contains(key) && params[key].is_number()
                 ? params[key].get<double>()
                 : fallback;
    };
    const double iou_thresh = setting("iou_thresh", config::processing.crop_iou_thresh);
    const double x_margin = setting("x_margin", config::processing.crop_x_margin);
    const double y_margin = setting("y_margin", config::processing.crop_y_margin);

    const cv::Mat image = std::holds_alternative<cv::Mat>(page)
                              ? std::get<cv::Mat>(page)
                              : decode_img(std::get<std::string>(page), cv::IMREAD_COLOR);
    if (image.empty()) throw std::invalid_argument("the page is not an image");
    const int longest = std::max(image.rows, image.cols);
    const int x_pixels = static_cast<int>(x_margin * longest);
    const int y_pixels = static_cast<int>(y_margin * longest);

    auto [crops, cleaned] = single_crop(image, boxes, x_pixels, y_pixels, iou_thresh);
    CropOutput output;
    output.crops = std::move(crops);
    for (const Box& box : cleaned) output.crop_boxes.push_back(box.xyxy());
    return output;
  } catch (const CroppingError&) {
    throw;
  } catch (const std::exception& e) {
    throw CroppingError(std::string("Error in crop: ") + e.what(), "crop",
                        Json{{"error", e.what()}});
  }
}

}  // namespace pw
