/*
 * Turns text boxes and a page into one crop per surviving box. The JSON overload of crop reads the
 * records and settings, then hands over to the typed overload, which fills in defaults, decodes
 * the page if needed and converts margins to pixels. From there single_crop calls clean_boxes to
 * filter, widen and merge, and cuts the crops from the result. Both overloads run inside
 * reporting_failures, so callers see standard exceptions as CroppingError.
 */
#include "page/textbox_cropper.hpp"

#include <algorithm>

#include "page_common/errors.hpp"
#include "page_common/image_codec.hpp"
#include "page_common/settings.hpp"

namespace pw {

// source_lang wins when both are given; in_lang is used only when source_lang is absent.
TextboxCropper::TextboxCropper(std::optional<std::string> source_lang,
                               std::optional<std::string> in_lang)
    : source_lang_(source_lang ? std::move(source_lang) : std::move(in_lang)) {
  config::log_print("Textbox Cropper initialized for local processing.");
}

std::vector<Box> boxes_of_records(const Json& boxes) {
  if (!boxes.is_array()) throw BoxConversionError("The boxes must be a list, got " + boxes.dump());
  std::vector<Box> read;
  read.reserve(boxes.size());
  for (const Json& record : boxes) read.push_back(BoxDictLike(record).box());
  return read;
}

std::vector<Box> clean_json(const Json& boxes, int height, int width, int x_margin, int y_margin,
                            int size_thresh, std::optional<double> overlap_thresh) {
  return clean_boxes(boxes_of_records(boxes), height, width, x_margin, y_margin, size_thresh,
                     overlap_thresh);
}

std::vector<Box> clean_boxes(const std::vector<Box>& boxes, int height, int width, int x_margin,
                             int y_margin, int size_thresh, std::optional<double> overlap_thresh) {
  std::vector<Box> kept;
  for (const Box& box : boxes) {
    // The size is tested before margins are added, so widening can't rescue a speck. With a
    // threshold of 10, a side of 10 is dropped and 11 is kept.
    if (box.width() <= size_thresh || box.height() <= size_thresh) continue;
    kept.push_back(Box{std::max(box.x1 - x_margin, 0), std::max(box.y1 - y_margin, 0),
                       std::min(box.x2 + x_margin, width - 1),
                       std::min(box.y2 + y_margin, height - 1)});
  }
  if (!overlap_thresh) return kept;
  std::vector<Box> merged = box_merger(kept, *overlap_thresh);
  // A merged box can reach boxes it did not overlap before, so passes repeat. Each repeat needs a
  // strictly smaller count, which guarantees an end: 5, 3, 3 stops after the third count.
  for (std::size_t before = kept.size(); merged.size() < before;) {
    before = merged.size();
    merged = box_merger(merged, *overlap_thresh);
  }
  return merged;
}

std::vector<Box> box_merger(const std::vector<Box>& boxes, double thresh) {
  std::vector<Box> result;
  for (const Box& box : boxes) {
    // Takes the first match, not the best one, and compares with boxes already grown in this pass,
    // so input order affects the result. An IoU equal to the threshold does not merge.
    auto target = std::find_if(result.begin(), result.end(),
                               [&](const Box& kept) { return compute_iou(kept, box) > thresh; });
    // The union replaces the kept box in place, so it holds the earlier box's position in the
    // order.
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
                                                              const std::vector<Box>& boxes,
                                                              int x_margin, int y_margin,
                                                              double iou_thresh) {
  std::vector<Box> cleaned =
      clean_boxes(boxes, page.rows, page.cols, x_margin, y_margin, kMinTextboxSide, iou_thresh);
  std::vector<cv::Mat> crops;
  crops.reserve(cleaned.size());
  for (const Box& box : cleaned) crops.push_back(do_crop(page, box));
  return {std::move(crops), std::move(cleaned)};
}

namespace {

// A failure inside the stage, as the stage reports it.
template <class Work>
CropOutput reporting_failures(const Work& work) {
  try {
    return work();
  } catch (const CroppingError&) {
    // Passed on unchanged, since the JSON overload calls the typed one inside its own wrapper and
    // would otherwise prefix the message twice.
    throw;
  } catch (const std::exception& e) {
    throw CroppingError(std::string("Error in crop: ") + e.what(), "crop",
                        Json{{"error", e.what()}});
  }
}

}  // namespace

CropOutput TextboxCropper::crop(const PageImage& page, const Json& boxes,
                                const Json& params) const {
  return reporting_failures([&] {
    // A missing or non-numeric setting yields nullopt, so the configured default applies instead
    // of an error.
    auto setting = [&params](const char* key) -> std::optional<double> {
      if (params.is_object() && params.contains(key) && params[key].is_number())
        return params[key].get<double>();
      return std::nullopt;
    };
    return crop(page, boxes_of_records(boxes),
                CropParams{setting("iou_thresh"), setting("x_margin"), setting("y_margin")});
  });
}

CropOutput TextboxCropper::crop(const PageImage& page, const std::vector<Box>& boxes,
                                const CropParams& params) const {
  return reporting_failures([&] {
    const double iou_thresh = params.iou_thresh.value_or(config::processing.crop_iou_thresh);
    const double x_margin = params.x_margin.value_or(config::processing.crop_x_margin);
    const double y_margin = params.y_margin.value_or(config::processing.crop_y_margin);

    const cv::Mat image = std::holds_alternative<cv::Mat>(page)
                              ? std::get<cv::Mat>(page)
                              : decode_img(std::get<std::string>(page), cv::IMREAD_COLOR);
    if (image.empty()) throw std::invalid_argument("the page is not an image");
    const int longest = std::max(image.rows, image.cols);
    // Margins are fractions of the longer side on both axes, rounded down: 0.005 of 1500 gives 7
    // pixels.
    const int x_pixels = static_cast<int>(x_margin * longest);
    const int y_pixels = static_cast<int>(y_margin * longest);

    auto [crops, cleaned] = single_crop(image, boxes, x_pixels, y_pixels, iou_thresh);
    CropOutput output;
    output.crops = std::move(crops);
    // These are the widened, merged boxes, so there may be fewer than were passed in.
    for (const Box& box : cleaned) output.crop_boxes.push_back(box.xyxy());
    return output;
  });
}

}  // namespace pw
