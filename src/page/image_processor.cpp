/*
 * Takes one page from image to typeset JPEG. process_image runs the private stages in a fixed
 * order, each fed by the results of those before: detected boxes become crops, the crops are put
 * in reading order, and their text is read, translated and set. After order_for_reading the box,
 * role, text and furigana lists are paired by index, so a step that drops or moves an entry in one
 * list must do so in the others. A stage uses the component handed to the constructor or makes one
 * for that call. typeset writes the styles and the JPEG straight into the PageResult, and
 * process_image fills in the rest at the end.
 */
#include "page/image_processor.hpp"

#include <chrono>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "core/text.hpp"
#include "openrouter/translation_processor.hpp"
#include "page/furigana.hpp"
#include "page/page_renderer.hpp"
#include "page_common/errors.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace {

// Two decimals, so 1.5 gives "1.50"; snprintf cuts the text at the buffer's end instead of writing
// past it.
std::string seconds_text(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", seconds);
  return buffer;
}

// Logs "{label} time: {s}s" when the stage ends, by success or by error.
class StageTimer {
 public:
  explicit StageTimer(const char* label)
      : label_(label), start_(std::chrono::steady_clock::now()) {}
  ~StageTimer() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    config::log_print(std::string(label_) + " time: " + seconds_text(seconds) + "s");
  }

 private:
  // Held as a bare pointer, so the label has to outlive the timer; the stages pass string
  // literals.
  const char* label_;
  // A steady clock, so a change of the system time during a stage does not distort its duration.
  std::chrono::steady_clock::time_point start_;
};

// A primary that is set but empty still hides the older one: primary "" with older "Korean" gives
// the fallback, not "Korean".
std::string language_or(const std::optional<std::string>& primary,
                        const std::optional<std::string>& older, const char* fallback) {
  const std::optional<std::string>& chosen = primary ? primary : older;
  return chosen && !chosen->empty() ? *chosen : fallback;
}

// Calls make only when nothing was given. The stage's local pointer then holds what was made, so
// it is made anew for each page. Callers name T themselves, because it cannot be deduced from a
// lambda.
template <typename T>
std::shared_ptr<T> or_make(const std::shared_ptr<T>& given,
                           const std::function<std::shared_ptr<T>()>& make) {
  return given ? given : make();
}

}  // namespace

std::string PageResult::pasted_image() const {
  return base64_encode(page_jpeg);
}

// A page that could not be prepared has no size, which becomes null here rather than 0. The base64
// text is encoded afresh on each call.
Json PageResult::to_json() const {
  Json result = Json::object();
  result["pasted_image"] = pasted_image();
  result["image_width"] = image_width ? Json(*image_width) : Json(nullptr);
  result["image_height"] = image_height ? Json(*image_height) : Json(nullptr);
  result["og_text"] = og_text;
  result["trans_text"] = trans_text;
  return result;
}

// text_boxes alone decides how many blocks there are; a shorter list leaves the matching field of
// the later blocks at its default.
std::vector<PageBlock> PageResult::blocks() const {
  std::vector<PageBlock> blocks;
  for (std::size_t i = 0; i < text_boxes.size(); ++i) {
    PageBlock block;
    block.box = text_boxes[i];
    // Counted from 1: the box at index 0 gets order 1.
    block.order = static_cast<int>(i + 1);
    if (i < og_text.size()) block.text = og_text[i];
    if (i < trans_text.size()) block.translation = trans_text[i];
    if (i < styles.size()) block.style = styles[i];
    if (i < panels.size()) block.panel = panels[i];
    if (i < roles.size()) block.role = roles[i];
    if (i < ruby.size()) block.ruby = ruby[i];
    blocks.push_back(std::move(block));
  }
  return blocks;
}

PageLayout ImageProcessor::lay_out(const cv::Mat& raster, const std::vector<Box>& blocks,
                                   const std::string& source_lang,
                                   std::optional<ReadingDirection> direction) {
  PageLayout layout;
  // A direction set by the caller wins over the one derived from the language and the boxes.
  const ReadingDirection chosen = direction.value_or(auto_reading_direction(source_lang, blocks));
  // Without pixels neither panels nor roles can be told, so the blocks keep the order they came in
  // and share panel 0 as dialogue.
  if (raster.empty()) {
    for (std::size_t i = 0; i < blocks.size(); ++i) layout.order.push_back(i);
    layout.panel.assign(blocks.size(), 0);
    layout.role.assign(blocks.size(), BlockRole::dialogue);
    return layout;
  }
  BlockOrder order = order_blocks(blocks, find_panels(raster, chosen), chosen);
  layout.order = std::move(order.order);
  layout.panel = std::move(order.panel);
  // Classified in the order of the input, not of layout.order: a role, like a panel, is looked up
  // by the block's original index.
  layout.role = classify_blocks(raster, blocks);
  return layout;
}

// A single pass that looks one character ahead: "A", CRLF, "B", LF, "C" gives "ABC". A carriage
// return without a line feed, or a backslash before another letter, is copied like other
// characters.
std::string clean_ocr_text(const std::string& text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      ++i;
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
    } else if (text[i] != '\n') {
      cleaned += text[i];
    }
  }
  // Trimmed last, so blanks that stood before a removed final line break go too.
  return std::string(trim_unicode(cleaned));
}

ImageProcessor::ImageProcessor(std::optional<std::string> source_lang,
                               std::optional<std::string> target_lang, PageComponents components,
                               std::optional<std::string> in_lang,
                               std::optional<std::string> out_lang)
    : source_lang_(language_or(source_lang, in_lang, "Japanese")),
      target_lang_(language_or(target_lang, out_lang, "English")),
      components_(std::move(components)) {
  // Read from the member, since the parameter has been moved from by now. The names serve the log
  // line only.
  std::vector<std::string> given;
  if (components_.textbox_detector) given.emplace_back("TextboxDetector");
  if (components_.textbox_cropper) given.emplace_back("TextboxCropper");
  if (components_.ocr_processor) given.emplace_back("OCRProcessor");
  if (components_.translator) given.emplace_back("TranslationProcessor");
  if (components_.inpainter) given.emplace_back("TextboxInpainter");
  if (components_.debug_visualizer) given.emplace_back("DebugVisualizer");
  if (given.empty()) {
    config::log_print("Image Processor initialized (will create dependencies on demand).");
  } else {
    std::string names;
    for (const auto& name : given) names += (names.empty() ? "" : ", ") + name;
    config::log_print("Image Processor initialized with injected dependencies: " + names);
  }
}

// Decodes once; halves very wide pages; portrait pages keep their size
// unless the settings say otherwise. Empty when the page cannot be decoded.
cv::Mat ImageProcessor::prepare_raster(const PageImage& img) {
  cv::Mat raster;
  try {
    // Assigning a Mat copies its header, not its pixels: a page that is not resized below shares
    // its data with the caller's image.
    if (const auto* decoded = std::get_if<cv::Mat>(&img))
      raster = *decoded;
    else
      raster = decode_img(std::get<std::string>(img), cv::IMREAD_COLOR);
    if (raster.empty()) return raster;
    const int w = raster.cols;
    const int h = raster.rows;
    // One halving at most: 3000x2000 becomes 1500x1000, and a page 5000 wide stays 2500 wide. A
    // width of exactly 2000 is kept. w and h go on holding the size before halving, which serves
    // the portrait test below because both sides shrink alike.
    if (w > 2000) {
      config::log_print("Image width " + std::to_string(w) + " > 2000px. Resizing by 0.5x...");
      cv::Mat half;
      cv::resize(raster, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
      raster = half;
    }
    // Landscape and square pages are done here; the settings below concern portrait pages only.
    if (h <= w) return raster;
    if (config::processing.keep_original_size) {
      config::log_print("Vertical image detected (" + std::to_string(w) + "x" + std::to_string(h) +
                        "). Keeping original size (keep_original_size=True). Typesetting will "
                        "be scaled proportionally.");
      return raster;
    }
    const int target_w = config::VERTICAL_IMAGE_TARGET_WIDTH;
    const int target_h = config::VERTICAL_IMAGE_TARGET_HEIGHT;
    config::log_print("Vertical image detected (" + std::to_string(w) + "x" + std::to_string(h) +
                      "). Resizing to " + std::to_string(target_w) + "x" +
                      std::to_string(target_h) + "...");
    cv::Mat resized;
    // Resized to exactly the target width and height, whatever the page's own proportions.
    cv::resize(raster, resized, cv::Size(target_w, target_h), 0, 0, cv::INTER_LANCZOS4);
    return resized;
  } catch (const std::exception& e) {
    // A failure becomes an empty raster instead of an error. process_image then passes the
    // original image to the stages, and typeset tries once more to decode it if it is text.
    config::log_print(std::string("Warning: Failed to decode/resize image: ") + e.what());
    return cv::Mat();
  }
}

std::vector<Box> ImageProcessor::detect(const PageImage& page) const {
  StageTimer timer("Detection");
  const auto detector = or_make<TextDetector>(components_.textbox_detector, [&] {
    return std::make_shared<TextboxDetector>(source_lang_);
  });
  std::vector<Box> detected;
  for (const auto& b : detector->detect(page).boxes)
    detected.push_back(Box{b[0], b[1], b[2], b[3]});
  return detected;
}

ImageProcessor::Crops ImageProcessor::crop(const PageImage& page,
                                           const std::vector<Box>& detected) const {
  StageTimer timer("Cropping");
  const auto cropper = or_make<TextboxCropper>(
      components_.textbox_cropper, [&] { return std::make_shared<TextboxCropper>(source_lang_); });
  // Furigana found as blocks of their own are read with their main column.
  CropOutput cropped = cropper->crop(
      page, is_japanese_language(source_lang_) ? join_furigana_blocks(detected) : detected);
  Crops crops;
  crops.images = std::move(cropped.crops);
  // From here on the cropper's boxes replace the detected ones: they are the places that are read,
  // cleaned and set.
  for (const auto& b : cropped.crop_boxes) crops.boxes.push_back(Box{b[0], b[1], b[2], b[3]});
  return crops;
}

void ImageProcessor::order_for_reading(const cv::Mat& raster, Crops& crops) const {
  // With unequal counts an image cannot be matched to its box, and the reordering below would
  // index past the shorter list.
  if (crops.images.size() != crops.boxes.size()) {
    // Left as they came, every block in one panel, speech.
    crops.panels.assign(crops.boxes.size(), 0);
    crops.roles.assign(crops.boxes.size(), BlockRole::dialogue);
    return;
  }
  StageTimer timer("Reading order");
  const PageLayout layout = lay_out(raster, crops.boxes, source_lang_, reading_direction_);
  Crops ordered;
  // order holds old indices, and everything is fetched by them. With order {2, 0, 1} the first
  // entry takes box, image, panel and role 2, so the four lists stay aligned.
  for (const std::size_t i : layout.order) {
    ordered.boxes.push_back(crops.boxes[i]);
    ordered.images.push_back(crops.images[i]);
    ordered.panels.push_back(layout.panel[i]);
    ordered.roles.push_back(layout.role[i]);
  }
  crops = std::move(ordered);
}

ImageProcessor::Reading ImageProcessor::recognize(const std::vector<cv::Mat>& crops) const {
  StageTimer timer("OCR");
  const auto ocr = or_make<OCRProcessor>(
      components_.ocr_processor, [&] { return std::make_shared<OCRProcessor>(source_lang_); });
  // Furigana columns are painted out of their block and read as crops of their own,
  // after all the blocks.
  std::vector<OcrCrop> inputs;
  // For each block, the positions of its furigana columns in the OCR input.
  std::vector<std::vector<std::size_t>> ruby_inputs(crops.size());
  std::vector<cv::Mat> ruby_crops;
  const bool japanese = is_japanese_language(source_lang_);
  for (std::size_t i = 0; i < crops.size(); ++i) {
    const std::vector<cv::Range> furigana =
        japanese ? find_furigana_columns(crops[i]) : std::vector<cv::Range>{};
    inputs.emplace_back(without_columns(crops[i], furigana));
    for (const cv::Range& column : furigana) {
      // The position the column will have once the furigana crops are appended after all the
      // blocks: with 3 crops, the first column found gets 3 and the next 4. Adding anything else
      // to the inputs in between would break these numbers.
      ruby_inputs[i].push_back(crops.size() + ruby_crops.size());
      ruby_crops.push_back(column_image(crops[i], column));
    }
  }
  inputs.insert(inputs.end(), ruby_crops.begin(), ruby_crops.end());
  std::vector<std::string> texts;
  for (const auto& text : ocr->recognize(inputs)) texts.push_back(clean_ocr_text(text));
  // Pads with empty texts if the OCR returns too few and cuts if it returns too many, so the
  // indices used below stay in range.
  texts.resize(inputs.size());
  Reading reading;
  for (std::size_t i = 0; i < crops.size(); ++i) {
    reading.text.push_back(texts[i]);
    std::string ruby;
    // Columns are read right to left.
    for (auto it = ruby_inputs[i].rbegin(); it != ruby_inputs[i].rend(); ++it) ruby += texts[*it];
    reading.ruby.push_back(std::move(ruby));
  }
  return reading;
}

// Sends only the chosen texts and spreads the answers back over the full list. set needs an entry
// for each text.
std::vector<std::string> ImageProcessor::translate(const std::vector<std::string>& og_text,
                                                   const std::vector<bool>& set) const {
  StageTimer timer("Translation");
  const auto translator =
      or_make<BaseTranslator>(components_.translator, [&]() -> std::shared_ptr<BaseTranslator> {
        return std::make_shared<TranslationProcessor>(source_lang_, target_lang_);
      });
  std::vector<std::string> wanted;
  for (std::size_t i = 0; i < og_text.size(); ++i)
    if (set[i]) wanted.push_back(og_text[i]);
  // With nothing left out the translator's answer is returned as it is, with whatever length it
  // has.
  if (wanted.size() == og_text.size()) return translator->translate(og_text, target_lang_);
  // The translator is not called when no text is wanted.
  const std::vector<std::string> translated =
      wanted.empty() ? wanted : translator->translate(wanted, target_lang_);
  std::vector<std::string> trans_text(og_text.size());
  // next advances only on chosen blocks. Texts {a, b, c} with set {true, false, true} send {a, c};
  // the answers {A, C} become {A, "", C}. A missing answer leaves its entry empty.
  for (std::size_t i = 0, next = 0; i < og_text.size(); ++i)
    if (set[i] && next < translated.size()) trans_text[i] = translated[next++];
  return trans_text;
}

// Typesets the translations onto the page; the finished page goes to `result`.
ImageProcessor::Typeset ImageProcessor::typeset(const PageImage& img, const cv::Mat& raster,
                                                const std::vector<std::string>& all_text,
                                                const std::vector<Box>& all_boxes,
                                                const std::vector<bool>& set_blocks, bool debug,
                                                PageResult& result) const {
  StageTimer timer("Text Pasting");
  cv::Mat canvas = raster;
  // Second attempt for text input that prepare_raster could not turn into a raster; an empty Mat
  // has nothing more to try and ends in the error below.
  if (canvas.empty()) {
    if (const auto* text = std::get_if<std::string>(&img))
      canvas = decode_img(*text, cv::IMREAD_COLOR);
  }
  if (canvas.empty()) throw InpaintingError("The page cannot be decoded", "composite_image");
  // Typesetting cleans the raster it gets; the debug output shows the page as it was.
  if (debug) canvas = canvas.clone();
  const auto inpainter = or_make<typeset::TextboxInpainter>(components_.inpainter, [&] {
    return std::make_shared<typeset::TextboxInpainter>(target_lang_);
  });
  // Blocks left as drawn are neither cleaned nor set.
  std::vector<std::string> trans_text;
  // trans_text and crop_boxes are packed: they hold the chosen blocks only, so their indices
  // differ from those of all_boxes.
  std::vector<Box> crop_boxes;
  for (std::size_t i = 0; i < all_boxes.size(); ++i) {
    if (!set_blocks[i]) continue;
    trans_text.push_back(i < all_text.size() ? all_text[i] : std::string());
    crop_boxes.push_back(all_boxes[i]);
  }
  const typeset::BubbleBundle bundle =
      inpainter->render_bubbles(trans_text, crop_boxes, canvas.cols, canvas.rows);
  // Blocks without words are drawn as a lone blank but count as unset.
  for (std::size_t i = 0, next = 0; i < all_boxes.size(); ++i) {
    if (!set_blocks[i]) {
      result.styles.emplace_back();
      continue;
    }
    const std::size_t k = next++;
    const bool set =
        k < bundle.fits.size() && !typeset::clean_words(bundle.processed_en_text[k]).empty();
    result.styles.emplace_back(
        block_style(bundle.settings, set ? bundle.fits[k] : typeset::BubbleFit{}));
  }
  const typeset::LaidOutBubbles laid_out =
      inpainter->layout_bubbles(bundle, crop_boxes, trans_text);
  const std::vector<std::optional<Box>> pasted(laid_out.boxes.begin(), laid_out.boxes.end());
  // Filling is the compositor's own cleaning; the others clean the page first.
  const bool fill = cleaning_ == typeset::CleaningMode::fill;
  // This local does not hide the namespace of the same name, because a lookup before :: ignores
  // variables.
  Typeset typeset;
  // Only an explicit request for the model is answered with this message; automatic cleaning
  // without a model goes on silently.
  if (cleaning_ == typeset::CleaningMode::model && !model_)
    config::log_print(
        "No inpainting model is in use (models/inpainting/inpainter.onnx): the "
        "built-in inpainter cleans the page");
  if (!fill) {
    // Has to run before composite_image, so that the bubbles are laid on the cleaned page and not
    // cleaned away with the source text.
    const std::vector<typeset::TextMask> masks =
        typeset::clean_text(canvas, crop_boxes, cleaning_, model_.get());
    if (debug) {
      typeset.text_mask = cv::Mat::zeros(canvas.size(), CV_8UC1);
      // Each mask is placed at its area on the page; where two overlap, the pixel is simply 255
      // once more.
      for (const typeset::TextMask& text : masks)
        if (!text.empty()) typeset.text_mask(text.area).setTo(255, text.mask);
    }
  }
  const typeset::CompositeResult composite =
      inpainter->composite_image(canvas, laid_out.bubbles, pasted, crop_boxes, fill, debug);
  typeset.bubble_boxes = laid_out.boxes;
  result.page_jpeg = encode_img(composite.image, "jpg");
  if (debug) {
    typeset.bubble_texts.assign(laid_out.bubbles.begin(), laid_out.bubbles.end());
    typeset.final_page = composite.image;
    typeset.cleaned = composite.cleaned;
  }
  return typeset;
}

PageResult ImageProcessor::process_image(const PageImage& img, bool save_step_outputs,
                                         const ProgressCallback& progress_callback,
                                         const CancellationChecker& cancellation_checker) const {
  const auto started = std::chrono::steady_clock::now();
  // Errors of the callback are logged and dropped, so a faulty progress display does not stop the
  // page. The cancellation check stands outside that try, so its error reaches the caller. It is
  // asked after the callback, which can thus request a stop at the very step it is told of.
  auto report = [&](const char* stage, int current, const std::string& detail) {
    if (progress_callback) {
      try {
        progress_callback(stage, current, 6, detail);
      } catch (const std::exception& e) {
        config::debug_print("Progress callback failed for " + std::string(stage) + ": " + e.what());
      }
    }
    if (cancellation_checker && cancellation_checker())
      throw PipelineCancelledError("Manga translation cancelled", stage);
  };

  const cv::Mat raster = prepare_raster(img);
  // An unprepared page is passed on in its original form, leaving it to the components to read it.
  const PageImage page = raster.empty() ? img : PageImage(raster);
  report("preprocess", 1, "Image decoded and prepared");
  const std::vector<Box> detected = detect(page);
  report("detect", 2, "Detected " + std::to_string(detected.size()) + " text regions");
  Crops crops = crop(page, detected);
  order_for_reading(raster, crops);
  report("crop", 3, "Prepared " + std::to_string(crops.images.size()) + " crops");
  Reading reading = recognize(crops.images);
  // Only the texts are moved out; reading.ruby is still needed for the result.
  std::vector<std::string> og_text = std::move(reading.text);
  report("ocr", 4, "Recognized " + std::to_string(og_text.size()) + " text segments");
  std::vector<bool> set(crops.boxes.size(), true);
  // order_for_reading gives each box a role on both of its paths, so roles can be indexed by box
  // here.
  for (std::size_t i = 0; i < set.size(); ++i)
    set[i] = !left_as_drawn(crops.roles[i], translate_outside_);
  std::vector<std::string> trans_text = translate(og_text, set);
  report("translate", 5, "Translated " + std::to_string(trans_text.size()) + " text segments");

  const bool debug = save_step_outputs || config::DEBUG_FLAG;
  config::debug_print(
      "Flag states - save_step_outputs: " + std::string(save_step_outputs ? "True" : "False") +
      ", DEBUG_FLAG: " + std::string(config::DEBUG_FLAG ? "True" : "False"));
  // Sent before the work, unlike the earlier reports, and the last point at which the page can be
  // cancelled.
  report("inpaint", 6, "Compositing translated text");
  PageResult result;
  // this-> is required: the new local is already in scope in its own initializer and would hide
  // the method.
  const Typeset typeset = this->typeset(img, raster, trans_text, crops.boxes, set, debug, result);

  if (debug) {
    config::log_print("Saving debug images to folders...");
    const auto visualizer = or_make<DebugVisualizer>(
        components_.debug_visualizer, [] { return std::make_shared<DebugVisualizer>(); });
    // Has to come before the moves below, which take og_text and trans_text away.
    visualizer->save_all_debug_images(
        page, detected, crops.boxes, typeset.bubble_boxes, crops.images,
        PageImage(typeset.final_page), og_text, trans_text, typeset.bubble_texts,
        typeset.cleaned.empty() ? std::nullopt : std::optional<PageImage>(typeset.cleaned),
        typeset.text_mask);
  } else {
    config::log_print("Debug image generation skipped - both flags are False");
  }

  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  config::log_print("Total processing time: " + seconds_text(total) + "s");
  // Stays unset when preparation failed, even if typeset managed to decode the page itself.
  if (!raster.empty()) {
    result.image_width = raster.cols;
    result.image_height = raster.rows;
  }
  result.og_text = std::move(og_text);
  result.trans_text = std::move(trans_text);
  result.text_boxes = crops.boxes;
  result.panels = std::move(crops.panels);
  result.roles = std::move(crops.roles);
  result.ruby = std::move(reading.ruby);
  result.translate_outside = translate_outside_;
  return result;
}

}  // namespace pw
