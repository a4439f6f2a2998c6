/*
 * Takes manga pages through detection, cropping, OCR, translation and typesetting, and redraws or
 * inspects pages already described by a document. load() builds the shared resources one step at a
 * time; the const page methods then read them and build whatever belongs to a single page, such as
 * its ImageProcessor, on each call. Drawn masks travel as one page-sized grey image, into which
 * new edits are merged before rendering, while a mark on each block records that it has a drawn
 * mask. After close(), translation and detection refuse to run until the steps are loaded again.
 */
#include "manga/page_pipeline_impl.hpp"

#include "core/files.hpp"
#include "manga/page_engines.hpp"
#include "page/furigana.hpp"
#include "page/image_processor.hpp"
#include "page/learned_inpainter.hpp"
#include "page/page_renderer.hpp"
#include "page/textbox_cropper.hpp"
#include "page_common/errors.hpp"
#include "page_common/image_codec.hpp"
#include "page_common/settings.hpp"
#include "typeset/textbox_inpainter.hpp"
#include "typeset/worker_pool.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// The page as the pipeline saw it, from its file or from inline base64.
cv::Mat read_original(const fs::path& source, const std::string& image_base64) {
  cv::Mat decoded;
  // The file wins when both are given; the base64 text is read only for an empty path.
  // translate_page chooses the other way round.
  if (!source.empty()) {
    decoded = decode_image_bytes(read_file(source), cv::IMREAD_COLOR);
  } else {
    if (image_base64.empty())
      throw PageDocumentError("The page has no source image: send it as image_base64");
    decoded = decode_img(image_base64, cv::IMREAD_COLOR);
  }
  if (decoded.empty()) throw PageDocumentError("The page image cannot be decoded");
  return ImageProcessor::prepare_raster(decoded);
}

// The page's drawn masks as page-sized greys, or none (an empty image) when
// the stored file is missing or does not fit the page: the blocks marked as
// drawn are then cleaned with the masks found on the page.
cv::Mat drawn_masks_of(const std::string& file, const cv::Size& page) {
  if (file.empty()) return {};
  cv::Mat masks = decode_image_bytes(file, cv::IMREAD_GRAYSCALE);
  // Bytes that decode to an empty image have size 0 x 0, so they are turned away here together
  // with masks of another page size.
  if (masks.size() != page) {
    config::log_print(
        "The page's mask file does not fit the page: the masks found on the page are used");
    return {};
  }
  return masks;
}

// Puts each edit into `drawn` over its block's mask area and marks the
// block. Pixels of the margin around the block's box that lie in the box of
// another block with a drawn mask keep what that block's mask says.
void apply_mask_edits(const DrawnMasks& masks, PageDocument& document, cv::Mat& drawn,
                      const cv::Size& page) {
  // Without stored masks the edits start from an all-black page, where no pixel counts as text.
  if (drawn.empty()) drawn = cv::Mat::zeros(page, CV_8UC1);
  for (const auto& [index, png] : masks.edits) {
    const std::string which = "Mask of block " + std::to_string(index);
    if (index >= document.blocks.size())
      throw PageDocumentError(which + ": the page has " + std::to_string(document.blocks.size()) +
                              " blocks");
    PageBlock& block = document.blocks[index];
    const cv::Rect area = typeset::mask_area(block.box, page);
    const cv::Mat mask = decode_image_bytes(png, cv::IMREAD_GRAYSCALE);
    if (mask.empty()) throw PageDocumentError(which + ": not a PNG image");
    // The sizes must match exactly, because the mask is combined pixel by pixel with the page
    // region below and is never scaled.
    if (mask.cols != area.width || mask.rows != area.height)
      throw PageDocumentError(which + ": it is " + std::to_string(mask.cols) + " x " +
                              std::to_string(mask.rows) + ", the block's mask area " +
                              std::to_string(area.width) + " x " + std::to_string(area.height));
    // Marks with 255 the pixels of the area that this edit may change, in the area's own
    // coordinates. With an area at x 90 to 210 and a marked neighbour's box starting at x 200, the
    // overlap is x 200 to 210 on the page, which becomes columns 110 to 120 here and is set to 0.
    cv::Mat writable(area.size(), CV_8UC1, cv::Scalar(255));
    for (std::size_t other = 0; other < document.blocks.size(); ++other) {
      const PageBlock& neighbour = document.blocks[other];
      // Only neighbours with a drawn mask are protected; the others have nothing in the drawn
      // image to lose.
      if (other == index || !neighbour.mask_edited) continue;
      const Box& b = neighbour.box;
      const cv::Rect kept = cv::Rect(b.x1, b.y1, b.width(), b.height()) & area;
      if (!kept.empty()) writable(kept - area.tl()).setTo(0);
    }
    // The block's own box is always its own.
    const Box& own = block.box;
    // Done after the loop, so that where two boxes overlap the block being edited takes the pixels
    // back from its neighbour.
    const cv::Rect box = cv::Rect(own.x1, own.y1, own.width(), own.height()) & area;
    writable(box - area.tl()).setTo(255);
    // A view into the page-sized image, not a copy: the two writes below change `drawn` itself.
    cv::Mat target = drawn(area);
    // Clearing first makes the edit replace the old mask, so strokes the user erased disappear.
    // Greys are then cut to two levels: 127 stays 0, 128 becomes 255.
    target.setTo(0, writable);
    target.setTo(255, (mask > 127) & writable);
    // Set inside the loop, so later edits of the same call already treat this block's box as a
    // protected neighbour.
    block.mask_edited = true;
  }
}

class LoadedPagePipeline : public PagePipeline {
 public:
  explicit LoadedPagePipeline(PagePipelineOptions options) : options_(std::move(options)) {}

  // Builds one resource per call. "detector" has to come before "ocr", since it also chooses the
  // engines that the OCR processor is made from; otherwise engines_.value() throws
  // std::bad_optional_access. An unknown step name throws too.
  void load(const std::string& step) override {
    const std::string& source = options_.source_lang;
    if (step == "detector") {
      engines_ = choose_page_engines(options_.models_dir, source, options_.ocr_settings);
      detector_ = make_text_detector(*engines_, source);
    } else if (step == "cropper") {
      cropper_ = std::make_shared<TextboxCropper>(source);
    } else if (step == "ocr") {
      ocr_ = make_ocr_processor(engines_.value(), options_.models_dir, source,
                                options_.ocr_settings, options_.request_pool);
    } else if (step == "inpainter") {
      inpainter_ = std::make_shared<typeset::TextboxInpainter>(options_.target_lang);
      learned_ = load_learned_inpainter(options_.models_dir);
    } else {
      throw std::invalid_argument("Unknown page pipeline step: " + step);
    }
  }

  // Can be called at any stage of loading: engines not yet chosen and a learned inpainter that is
  // absent are reported as null.
  Json engines() const override {
    Json engines = engines_ ? engines_->to_json() : Json{{"detector", nullptr}, {"ocr", nullptr}};
    engines["inpainter"] = learned_ ? Json(learned_->file().filename().string()) : Json(nullptr);
    return engines;
  }

  PagePipelineOutput translate_page(const PagePipelineInput& request,
                                    std::shared_ptr<BaseTranslator> translator,
                                    const PageStageCallback& progress,
                                    const std::function<bool()>& cancelled) const override {
    // Inline base64 wins over the file and goes on undecoded; the path is read only when there is
    // no inline image.
    PageImage page = request.image_base64;
    if (request.image_base64.empty()) {
      if (request.source.empty()) throw std::runtime_error("No image file path provided");
      std::string bytes = read_file(request.source);
      cv::Mat decoded = decode_image_bytes(bytes, cv::IMREAD_COLOR);
      // A file that is not an image goes in as it came, so that the stage that
      // cannot read it reports it.
      page = decoded.empty() ? PageImage(base64_encode(bytes)) : PageImage(std::move(decoded));
    }
    // The learned inpainter is not required here: it may be null, and engines() treats that as a
    // normal state.
    if (!ocr_ || !detector_ || !cropper_)
      throw std::runtime_error("Manga processing resources are not loaded");

    PageComponents components;
    components.textbox_detector = detector_;
    components.textbox_cropper = cropper_;
    components.ocr_processor = ocr_;
    components.translator = std::move(translator);
    // The typesetter holds only its language; this page's is the job's.
    components.inpainter = std::make_shared<typeset::TextboxInpainter>(request.target_lang);
    ImageProcessor processor(request.source_lang, request.target_lang, components);
    // Any other value, an empty one included, leaves the processor's own reading direction in
    // place.
    if (request.reading_direction == "rtl")
      processor.set_reading_direction(ReadingDirection::right_to_left);
    else if (request.reading_direction == "ltr")
      processor.set_reading_direction(ReadingDirection::left_to_right);
    processor.set_translate_outside(request.translate_outside);
    // A cleaning name that is not recognised falls back to automatic instead of failing the page.
    processor.set_cleaning(
        typeset::cleaning_from_name(request.cleaning).value_or(typeset::CleaningMode::automatic));
    processor.set_learned_inpainter(learned_);
    PageResult result =
        processor.process_image(page, request.save_step_outputs, progress, cancelled);

    PagePipelineOutput output;
    output.page_jpeg = std::move(result.page_jpeg);
    output.width = result.image_width;
    output.height = result.image_height;
    output.blocks = result.blocks();
    return output;
  }

  // With edits, both `document` and `masks` come back changed: the edited blocks are marked and
  // masks.file holds the merged image. The two belong together, as a mark refers to what that
  // image says. Without edits masks.file stays as it was, even if it did not fit the page.
  std::string render_page(const fs::path& source, const std::string& image_base64,
                          PageDocument& document, DrawnMasks& masks) const override {
    const cv::Mat original = read_original(source, image_base64);
    cv::Mat drawn = drawn_masks_of(masks.file, original.size());
    if (!masks.edits.empty()) {
      apply_mask_edits(masks, document, drawn, original.size());
      // PNG is lossless, so the 0 and 255 levels survive being stored and read again.
      masks.file = encode_img(drawn, "png");
    }
    // The model is lent as a plain pointer, null when none is loaded; learned_ keeps it alive
    // during the call.
    const CleaningAids aids{.model = learned_.get(), .drawn_masks = drawn};
    // The qualified name is needed: inside the class, render_page alone would find this member and
    // not the free function.
    return encode_img(pw::render_page(original, document, aids), "jpg");
  }

  BlockMaskImage block_mask(const fs::path& source, const std::string& image_base64,
                            const PageDocument& document, std::size_t index,
                            const std::string& mask_file) const override {
    if (index >= document.blocks.size())
      throw PageDocumentError("No block " + std::to_string(index) + " on this page (it has " +
                              std::to_string(document.blocks.size()) + ")");
    const cv::Mat original = read_original(source, image_base64);
    // The block boxes are in the document's pixel coordinates, so on an image of another size they
    // would point at the wrong places.
    if (original.cols != document.width || original.rows != document.height)
      throw PageDocumentError("The page is " + std::to_string(original.cols) + " x " +
                              std::to_string(original.rows) + ", the document says " +
                              std::to_string(document.width) + " x " +
                              std::to_string(document.height));
    const PageBlock& block = document.blocks[index];
    // The same area that apply_mask_edits computes for this block, so a mask returned here can be
    // edited and sent back at the size it expects.
    const cv::Rect area = typeset::mask_area(block.box, original.size());
    const typeset::TextMask text =
        block_text_mask(original, block, drawn_masks_of(mask_file, original.size()));
    // A box too small to hold text has no mask: an empty one over its area.
    const cv::Mat mask = text.mask.empty() ? cv::Mat::zeros(area.size(), CV_8UC1) : text.mask;
    // The box's far corner is exclusive: an area at x 90 with width 120 gives x2 = 210.
    return {.area = Box{area.x, area.y, area.br().x, area.br().y},
            .png = encode_img(mask, "png"),
            .edited = block.mask_edited};
  }

  // Finds and orders the text boxes without OCR or translation, so only the detector and cropper
  // must be loaded. The language is the one the pipeline was made with, as there is no request to
  // name another.
  DetectedPageBoxes detect_page(const fs::path& source) const override {
    if (!detector_ || !cropper_)
      throw std::runtime_error("Manga processing resources are not loaded");
    const cv::Mat page = read_original(source, "");
    std::vector<Box> detected;
    for (const auto& b : detector_->detect(page).boxes)
      detected.push_back(Box{b[0], b[1], b[2], b[3]});
    // The crop stage's boxes, in reading order: the ones a page job reads and typesets.
    if (is_japanese_language(options_.source_lang)) detected = join_furigana_blocks(detected);
    std::vector<Box> cropped;
    for (const auto& b : cropper_->crop(page, detected).crop_boxes)
      cropped.push_back(Box{b[0], b[1], b[2], b[3]});
    const PageLayout layout =
        ImageProcessor::lay_out(page, cropped, options_.source_lang, std::nullopt);
    DetectedPageBoxes boxes{.width = page.cols, .height = page.rows};
    // layout.order lists indexes into `cropped`, and panel and role are looked up by that same
    // index, not by reading position. If the order is 2, 0, 1, the first block takes cropped[2],
    // panel[2] and role[2].
    for (const std::size_t i : layout.order) {
      PageBlock block;
      block.box = cropped[i];
      // The size before the push plus one, so reading order counts from 1.
      block.order = static_cast<int>(boxes.blocks.size() + 1);
      block.panel = layout.panel[i];
      block.role = layout.role[i];
      boxes.blocks.push_back(std::move(block));
    }
    return boxes;
  }

  // Leaves null pointers behind, which the page methods check for; a second call finds nothing
  // left to close.
  void close() override {
    inpainter_.reset();
    learned_.reset();
    // close() is called explicitly because dropping this pointer alone would not end an object
    // that another holder still shares.
    if (ocr_) ocr_->close();
    ocr_.reset();
    cropper_.reset();
    if (detector_) detector_->close();
    detector_.reset();
    typesetting_pool_.reset();
  }

 private:
  const PagePipelineOptions options_;
  // Set by the "detector" step and needed by the "ocr" step.
  std::optional<PageEngines> engines_;
  std::shared_ptr<TextDetector> detector_;
  std::shared_ptr<TextboxCropper> cropper_;
  std::shared_ptr<OCRProcessor> ocr_;
  std::shared_ptr<typeset::TextboxInpainter> inpainter_;
  std::shared_ptr<const LearnedInpainter> learned_;
  // Held while the pipeline lives, so every page reuses its threads; joined
  // when the pipeline goes.
  std::shared_ptr<typeset::WorkerPool> typesetting_pool_ =
      typeset::typesetting_pool(config::NUM_WORKERS);
};

}  // namespace

std::unique_ptr<PagePipeline> make_page_pipeline(const PagePipelineOptions& options) {
  return std::make_unique<LoadedPagePipeline>(options);
}

}  // namespace pw
