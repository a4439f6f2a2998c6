/*
 * Writes the intermediate images and texts of a page run to disk in numbered step folders.
 * create_debug_session fills step_folders_, and the save methods find their target there through
 * step, so a session has to be started before them; save_all_debug_images does that itself and
 * then calls them in pipeline order. PageImage inputs go through to_raster, which turns either
 * form into a cv::Mat, before write_image encodes them. A failed decode or file write throws and
 * ends the run, while an image rejected with cv::Exception is merely left out.
 */
#include "page/debug_visualizer.hpp"

#include <ctime>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "core/utf32.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// These strings are both the folder names on disk and the keys of step_folders_. The literals
// passed to step must match them exactly, so renaming a step means changing both places.
constexpr const char* kSteps[] = {"1_original",           "2_text_detection", "3_cropping",
                                  "4_ocr_results",        "5_translation",    "6_text_bubbles",
                                  "7_cleaned_background", "8_final_result"};

// For the raster form the returned Mat shares its pixels with the caller's image, because copying
// a cv::Mat copies just the header. Anything that draws on the result must clone it first. The
// mode matters for the encoded text form alone.
cv::Mat to_raster(const PageImage& image, int mode = cv::IMREAD_COLOR) {
  if (const auto* raster = std::get_if<cv::Mat>(&image)) return *raster;
  cv::Mat decoded = decode_img(std::get<std::string>(image), mode);
  if (decoded.empty()) throw std::runtime_error("debug output: an image cannot be decoded");
  return decoded;
}

// Binary mode keeps encoded image bytes unchanged, since write_image sends its output through here
// too. A file that could not be opened leaves the stream in a failed state, so the check after the
// write catches that case as well.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("Could not write " + path.string());
}

// Encoded by the file's extension; images the encoder refuses are skipped.
void write_image(const fs::path& path, const cv::Mat& image) {
  std::string bytes;
  try {
    // The extension includes its dot, so substr(1) turns ".jpg" into "jpg". A path without an
    // extension would make substr throw std::out_of_range, which the handler below does not catch.
    bytes = encode_img(image, path.extension().string().substr(1));
  } catch (const cv::Exception&) {
    // Encoding comes before the file is opened, so a refused image leaves no empty file behind.
    return;
  }
  write_text(path, bytes);
}

// The underline's length is given by the caller and not measured from the title, so a changed
// title may need a new number.
std::string heading(const std::string& title, std::size_t rule) {
  return title + "\n" + std::string(rule, '=') + "\n\n";
}

std::string local_time_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the local struct instead of the static one std::localtime shares between
  // threads.
  localtime_r(&now, &local);
  char buffer[32];
  // The result has 19 characters plus the terminator, which fits the 32-byte buffer. Hyphens stand
  // in for colons, so the text can serve as a folder name.
  std::strftime(buffer, sizeof buffer, "%d-%m-%Y_%H-%M-%S", &local);
  return buffer;
}

}  // namespace

DebugVisualizer::DebugVisualizer(fs::path debug_folder) : debug_folder_(std::move(debug_folder)) {}

fs::path DebugVisualizer::create_debug_session() {
  const fs::path run = debug_folder_ / local_time_name();
  config::setup_output_folder(run);
  // Starting another session drops the former run's paths, so later saves go to the new folder.
  step_folders_.clear();
  for (const char* name : kSteps) step_folders_[name] = config::setup_output_folder(run / name);
  current_session_folder_ = run;
  return run;
}

// A misspelt step name ends in the same error as a missing session, because both show up as a key
// that is not in the map.
fs::path DebugVisualizer::step(const std::string& name) const {
  auto it = step_folders_.find(name);
  if (it == step_folders_.end()) throw std::runtime_error("No debug run has been started");
  return it->second;
}

// Returning the same image lets a call be passed straight to write_image. Callers that need the
// unmarked pixels afterwards must hand in a clone.
cv::Mat& DebugVisualizer::draw_boxes(cv::Mat& image, const std::vector<Box>& boxes,
                                     const cv::Scalar& color, int thickness) {
  for (const Box& box : boxes)
    cv::rectangle(image, cv::Point(box.x1, box.y1), cv::Point(box.x2, box.y2), color, thickness);
  return image;
}

void DebugVisualizer::save_original_image(const PageImage& image) {
  write_image(step("1_original") / "original.jpg", to_raster(image));
}

void DebugVisualizer::save_detection_results(const PageImage& image,
                                             const std::vector<Box>& detected_boxes,
                                             const std::vector<Box>& crop_boxes,
                                             const std::vector<Box>& bubble_boxes) {
  const cv::Mat page = to_raster(image);
  cv::Mat detected = page.clone();
  write_image(step("2_text_detection") / "detected_boxes.jpg",
              draw_boxes(detected, detected_boxes, COLOR_DETECTED));
  // Starts from a fresh clone of the page. Later boxes are painted over earlier ones, so where
  // outlines coincide the bubble colour hides the crop colour, and that hides the detected one.
  cv::Mat all = page.clone();
  draw_boxes(all, detected_boxes, COLOR_DETECTED);
  draw_boxes(all, crop_boxes, COLOR_CROP);
  draw_boxes(all, bubble_boxes, COLOR_BUBBLE);
  write_image(step("2_text_detection") / "all_boxes_visualization.jpg", all);
}

// File numbers are the crop indices: with crop 1 empty, crop_0 and crop_2 are written and the gap
// remains, so names still match the box numbers.
void DebugVisualizer::save_crops(const std::vector<cv::Mat>& crops) {
  for (std::size_t i = 0; i < crops.size(); ++i)
    if (!crops[i].empty())
      write_image(step("3_cropping") / ("crop_" + std::to_string(i) + ".jpg"), crops[i]);
}

void DebugVisualizer::save_ocr_results(const PageImage& image,
                                       const std::vector<std::string>& texts,
                                       const std::vector<Box>& crop_boxes) {
  std::string listing = heading("OCR Recognized Text", 18);
  // The listing takes every text in full, even those without a matching crop box; the picture
  // below stops at the shorter of the two lists.
  for (std::size_t i = 0; i < texts.size(); ++i)
    listing += "Box " + std::to_string(i) + ": " + texts[i] + "\n";
  write_text(step("4_ocr_results") / "ocr_text.txt", listing);

  cv::Mat page = to_raster(image).clone();
  for (std::size_t i = 0; i < std::min(texts.size(), crop_boxes.size()); ++i) {
    const Box& box = crop_boxes[i];
    cv::rectangle(page, cv::Point(box.x1, box.y1), cv::Point(box.x2, box.y2), COLOR_CROP, 2);
    // Counting in UTF-32 keeps the cut from splitting a multi-byte character. A text of 30
    // characters is shown whole, while one of 31 becomes its first 30 and "...".
    const std::u32string characters = to_u32(texts[i]);
    const std::string shown =
        characters.size() > 30 ? to_utf8(characters.substr(0, 30)) + "..." : texts[i];
    // The point is the left end of the text's baseline, 10 pixels above the box but no higher than
    // row 20. A box at y1 = 100 gets row 90; one at y1 = 5 would get -5 and is moved to 20.
    cv::putText(page, std::to_string(i) + ": " + shown,
                cv::Point(box.x1, std::max(box.y1 - 10, 20)), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                cv::Scalar(0, 255, 255), 2);
  }
  write_image(step("4_ocr_results") / "ocr_visualization.jpg", page);
}

void DebugVisualizer::save_translation_results(const std::vector<std::string>& og_text,
                                               const std::vector<std::string>& trans_text) {
  std::string listing = heading("Translation Comparison", 21);
  // Texts are paired by index, and a surplus in the longer list is dropped.
  for (std::size_t i = 0; i < std::min(og_text.size(), trans_text.size()); ++i)
    listing += "Box " + std::to_string(i) + ":\n  Original:   " + og_text[i] +
               "\n  Translated: " + trans_text[i] + "\n\n";
  write_text(step("5_translation") / "translation_comparison.txt", listing);
}

void DebugVisualizer::save_text_bubbles(const std::vector<PageImage>& bubbles,
                                        const std::vector<Box>& bubble_boxes) {
  for (std::size_t i = 0; i < bubbles.size(); ++i) {
    const cv::Mat* raster = std::get_if<cv::Mat>(&bubbles[i]);
    if (raster && raster->empty()) continue;
    // A null raster pointer means the bubble is in text form. Empty bubbles of either form are
    // skipped before decoding, and the others keep their index in the file name.
    if (!raster && std::get<std::string>(bubbles[i]).empty()) continue;
    write_image(step("6_text_bubbles") / ("bubble_" + std::to_string(i) + ".png"),
                to_raster(bubbles[i], cv::IMREAD_UNCHANGED));
  }
  std::string listing = heading("Generated Text Bubbles Information", 34);
  // Positions are listed from the boxes alone, so a skipped bubble still has its line here.
  for (std::size_t i = 0; i < bubble_boxes.size(); ++i) {
    const Box& b = bubble_boxes[i];
    listing += "Bubble " + std::to_string(i) + ": Position [" + std::to_string(b.x1) + ", " +
               std::to_string(b.y1) + ", " + std::to_string(b.x2) + ", " + std::to_string(b.y2) +
               "], Size: " + std::to_string(b.width()) + "x" + std::to_string(b.height()) + "\n";
  }
  write_text(step("6_text_bubbles") / "bubbles_info.txt", listing);
}

void DebugVisualizer::save_cleaned_background(const PageImage& cleaned,
                                              const std::vector<Box>& bubble_boxes) {
  const cv::Mat background = to_raster(cleaned);
  write_image(step("7_cleaned_background") / "cleaned_background.jpg", background);
  // The clone keeps the markings out of the caller's raster, which background may share.
  cv::Mat marked = background.clone();
  for (std::size_t i = 0; i < bubble_boxes.size(); ++i) {
    const Box& box = bubble_boxes[i];
    cv::rectangle(marked, cv::Point(box.x1, box.y1), cv::Point(box.x2, box.y2), COLOR_BUBBLE, 3);
    cv::putText(marked, "Bubble " + std::to_string(i), cv::Point(box.x1 + 5, box.y1 + 25),
                cv::FONT_HERSHEY_SIMPLEX, 0.8, COLOR_BUBBLE, 2);
  }
  write_image(step("7_cleaned_background") / "paste_locations_visualization.jpg", marked);
}

// PNG is lossless, so the mask's hard edges survive; JPEG would blur them.
void DebugVisualizer::save_text_mask(const cv::Mat& mask) {
  write_image(step("7_cleaned_background") / "text_mask.png", mask);
}

void DebugVisualizer::save_final_result(const PageImage& final_image) {
  write_image(step("8_final_result") / "translated_image.jpg", to_raster(final_image));
}

// The text is fixed and describes the full set of outputs, including optional ones a given run did
// not write.
void DebugVisualizer::write_readme() {
  if (!current_session_folder_) throw std::runtime_error("No debug run has been started");
  static const char* const kLines[] = {
      "Image Processing Debug Folders",
      "==============================",
      "",
      "1_original: The original input image",
      "",
      "2_text_detection: Shows text boxes detected in the image",
      "   - detected_boxes.jpg: Blue boxes showing initial detections",
      "   - all_boxes_visualization.jpg: All box types",
      "     * Blue: Original detected boxes",
      "     * Green: Crop boxes (after processing)",
      "     * Red: Final boxes for text bubbles",
      "",
      "3_cropping: Individual cropped text areas from the image",
      "",
      "4_ocr_results: OCR text recognition results",
      "   - ocr_text.txt: Recognized text for each box",
      "   - ocr_visualization.jpg: Image with OCR text overlaid",
      "",
      "5_translation: Translation results",
      "   - translation_comparison.txt: Original vs translated text side-by-side",
      "",
      "6_text_bubbles: Generated text bubbles before pasting",
      "   - bubble_X.png: Individual text bubbles (PNG \u2014 RGBA alpha channel required)",
      "   - bubbles_info.txt: Information about bubble positions and sizes",
      "",
      "7_cleaned_background: Background after text removal (before pasting bubbles)",
      "   - cleaned_background.jpg: Image with original text removed",
      "   - text_mask.png: The text taken off (white), when it was painted in rather than filled",
      "   - paste_locations_visualization.jpg: Shows where bubbles will be pasted (red boxes)",
      "     * This visualization shows the effect of config parameters on bubble placement",
      "",
      "8_final_result: Final translated image with pasted text"};
  std::string text;
  for (const char* line : kLines) text += std::string(line) + "\n";
  write_text(*current_session_folder_ / "README.txt", text);
}

fs::path DebugVisualizer::save_all_debug_images(
    const PageImage& image, const std::vector<Box>& detected_boxes,
    const std::vector<Box>& crop_boxes, const std::vector<Box>& bubble_boxes,
    const std::vector<cv::Mat>& crops, const PageImage& final_image,
    const std::optional<std::vector<std::string>>& og_text,
    const std::optional<std::vector<std::string>>& trans_text,
    const std::optional<std::vector<PageImage>>& en_bubbles,
    const std::optional<PageImage>& cleaned_img, const cv::Mat& text_mask) {
  config::log_print("Saving debug images with step-by-step outputs");
  const fs::path run = create_debug_session();
  save_original_image(image);
  save_detection_results(image, detected_boxes, crop_boxes, bubble_boxes);
  save_crops(crops);
  // A list that is present but empty still produces its file, holding just the heading. The
  // translation comparison needs both lists.
  if (og_text) save_ocr_results(image, *og_text, crop_boxes);
  if (og_text && trans_text) save_translation_results(*og_text, *trans_text);
  if (en_bubbles) save_text_bubbles(*en_bubbles, bubble_boxes);
  if (cleaned_img) save_cleaned_background(*cleaned_img, bubble_boxes);
  if (!text_mask.empty()) save_text_mask(text_mask);
  save_final_result(final_image);
  // Comes after the saves, so a run cut short by an exception has its folders but no README.
  write_readme();
  config::log_print("Debug images saved to " + run.string());
  return run;
}

}  // namespace pw
