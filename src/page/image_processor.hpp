#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "detection/textbox_detector.hpp"
#include "ocr/ocr_processor.hpp"
#include "page/block_roles.hpp"
#include "page/debug_visualizer.hpp"
#include "page/page_document.hpp"
#include "page/reading_order.hpp"
#include "page/textbox_cropper.hpp"
#include "page_common/base_translator.hpp"
#include "typeset/text_cleaning.hpp"
#include "typeset/textbox_inpainter.hpp"

namespace pw {

// The components of the page pipeline. Those handed in serve every page and
// are never released by the processor; a missing one is created for the one
// stage that needs it.
struct PageComponents {
  std::shared_ptr<TextDetector> textbox_detector;
  std::shared_ptr<TextboxCropper> textbox_cropper;
  std::shared_ptr<OCRProcessor> ocr_processor;
  std::shared_ptr<BaseTranslator> translator;
  std::shared_ptr<typeset::TextboxInpainter> inpainter;
  std::shared_ptr<DebugVisualizer> debug_visualizer;
};

// (stage, current, total, detail), after each of the six steps.
using ProgressCallback = std::function<void(const std::string& stage, int current, int total,
                                            const std::optional<std::string>& detail)>;
// True when the caller wants the page abandoned; asked after each report.
using CancellationChecker = std::function<bool()>;

struct PageResult {
  std::string page_jpeg;  // the finished page: JPEG file bytes
  std::optional<int> image_width;
  std::optional<int> image_height;
  std::vector<std::string> og_text;
  std::vector<std::string> trans_text;
  // Per text box, in reading order: where each text was read and set (the
  // crop boxes), how it was set (none for a block left as drawn), its panel,
  // its role and the furigana read beside it.
  std::vector<Box> text_boxes;
  std::vector<std::optional<BlockStyle>> styles;
  std::vector<int> panels;
  std::vector<BlockRole> roles;
  std::vector<std::string> ruby;
  bool translate_outside = true;

  // The finished page as base64 text, no data URL prefix (for messages).
  std::string pasted_image() const;
  Json to_json() const;
  // The page's blocks as a page document holds them.
  std::vector<PageBlock> blocks() const;
};

// Where each block of a page goes in the reading order, its panel and its role.
struct PageLayout {
  std::vector<std::size_t> order;  // block indices, first read first
  std::vector<int> panel;          // per block, by the block's index
  std::vector<BlockRole> role;     // per block, by the block's index
};

// Turns one page into a translated page: preparation, detection, cropping,
// recognition, translation and typesetting, with a progress report and a
// cancellation check after each step, stage timings on the pipeline console,
// and optional debug output. Runs on the calling thread.
class ImageProcessor {
 public:
  explicit ImageProcessor(std::optional<std::string> source_lang = "Japanese",
                          std::optional<std::string> target_lang = "English",
                          PageComponents components = {},
                          std::optional<std::string> in_lang = std::nullopt,
                          std::optional<std::string> out_lang = std::nullopt);

  // `img` is a decoded page or base64 image text (a data URL prefix is
  // allowed). Throws the pipeline's errors unchanged, PipelineCancelledError
  // at the step reported last when the checker asks to stop.
  PageResult process_image(const PageImage& img, bool save_step_outputs = false,
                           const ProgressCallback& progress_callback = nullptr,
                           const CancellationChecker& cancellation_checker = nullptr) const;

  // The page as the stages see it: decoded once, very wide pages halved,
  // portrait pages kept unless the settings say otherwise. Empty when the
  // page cannot be decoded.
  static cv::Mat prepare_raster(const PageImage& img);

  // Blocks are read panel by panel in this direction; unset: by the source
  // language and the blocks' shapes.
  void set_reading_direction(std::optional<ReadingDirection> direction) {
    reading_direction_ = direction;
  }
  // False: text on the artwork is read but not translated, cleaned or drawn over.
  void set_translate_outside(bool translate) { translate_outside_ = translate; }
  // How the source text is taken off the page.
  void set_cleaning(typeset::CleaningMode mode) { cleaning_ = mode; }
  // The learned inpainter "auto" and "model" use when one is placed.
  void set_learned_inpainter(std::shared_ptr<const typeset::MaskPainter> model) {
    model_ = std::move(model);
  }

  // The reading order, panels and roles of blocks on a prepared page.
  static PageLayout lay_out(const cv::Mat& raster, const std::vector<Box>& blocks,
                            const std::string& source_lang,
                            std::optional<ReadingDirection> direction);
  const std::string& source_lang() const { return source_lang_; }
  const std::string& target_lang() const { return target_lang_; }

 private:
  struct Crops {
    std::vector<cv::Mat> images;
    std::vector<Box> boxes;
    std::vector<int> panels;       // filled in by the reading order
    std::vector<BlockRole> roles;  // filled in by the reading order
  };
  struct Reading {
    std::vector<std::string> text;
    std::vector<std::string> ruby;
  };
  struct Typeset {
    std::vector<Box> bubble_boxes;
    std::vector<PageImage> bubble_texts;
    cv::Mat final_page;
    cv::Mat cleaned;    // the cleaned page, for the debug output only
    cv::Mat text_mask;  // the text taken off, page-sized; debug output only
  };

  // The stages, in order.
  std::vector<Box> detect(const PageImage& page) const;
  Crops crop(const PageImage& page, const std::vector<Box>& detected) const;
  // Puts the crops in reading order (panel by panel, rows, then across) and
  // gives each its panel and role.
  void order_for_reading(const cv::Mat& raster, Crops& crops) const;
  // Reads the crops; furigana beside vertical Japanese are read apart.
  Reading recognize(const std::vector<cv::Mat>& crops) const;
  // Translates the texts that are to be set: all but those left as drawn.
  std::vector<std::string> translate(const std::vector<std::string>& og_text,
                                     const std::vector<bool>& set) const;
  Typeset typeset(const PageImage& img, const cv::Mat& raster,
                  const std::vector<std::string>& trans_text, const std::vector<Box>& crop_boxes,
                  const std::vector<bool>& set, bool debug, PageResult& result) const;

  std::string source_lang_;
  std::optional<ReadingDirection> reading_direction_;
  bool translate_outside_ = true;
  typeset::CleaningMode cleaning_ = typeset::CleaningMode::automatic;
  std::shared_ptr<const typeset::MaskPainter> model_;
  std::string target_lang_;
  PageComponents components_;
};

// Removes the two characters backslash and n, CRLF and LF (nothing put in
// their place), then trims: the pieces of a multi-line bubble run together.
std::string clean_ocr_text(const std::string& text);

}  // namespace pw
