#pragma once

// The page pipeline as the manga service drives it. Everything that needs
// OpenCV, ONNX Runtime or Tesseract sits behind this interface, in a module
// the server opens when the manga module is first loaded: the server itself
// links none of them, and an idle server maps none of them.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/module_loader.hpp"
#include "page/page_document.hpp"

namespace pw {

class BaseTranslator;
class RequestPool;

// What a pipeline is made for: its models and the languages of its pages
// (English names, "Japanese").
struct PagePipelineOptions {
  std::filesystem::path models_dir;
  std::string source_lang;
  std::string target_lang;
  Json ocr_settings = Json::object();
  RequestPool* request_pool = nullptr;  // the web-service recognisers' threads
};

// One page to translate: its file, or an inline image as base64 text.
struct PagePipelineInput {
  std::filesystem::path source;
  std::string image_base64;
  std::string source_lang;  // English names, for this page
  std::string target_lang;
  bool save_step_outputs = false;
  std::string reading_direction = "auto";  // "rtl", "ltr", or "auto": by language and blocks
  bool translate_outside = true;           // false: text on the artwork is read but left as drawn
  std::string cleaning = "auto";           // "auto", "fill", "inpaint" or "model"
};

// A translated page: the JPEG file bytes, the size of the page as the
// pipeline saw it, and its blocks in reading order (box, text, translation,
// style, panel, role, furigana).
struct PagePipelineOutput {
  std::string page_jpeg;
  std::optional<int> width;
  std::optional<int> height;
  std::vector<PageBlock> blocks;
};

// The blocks a page job would read and typeset (box, order, panel and role),
// in reading order, on a page of this size.
struct DetectedPageBoxes {
  std::vector<PageBlock> blocks{};
  int width = 0;
  int height = 0;
};

// (stage, current, total, detail), after each step of a page.
using PageStageCallback = std::function<void(const std::string& stage, int current, int total,
                                             const std::optional<std::string>& detail)>;

// Text masks a person drew on a page. `file` is the page's mask file (PNG
// bytes of page-sized greys, white on text; empty when there is none yet);
// `edits` are blocks whose masks were drawn anew (the block's index and a
// PNG of its mask area). Rendering puts the edits into `file`.
struct DrawnMasks {
  std::string file;
  std::vector<std::pair<std::size_t, std::string>> edits{};
};

// One block's text mask for the editor: the area it covers on the page, a
// PNG of that area (white on text), and whether a person drew it.
struct BlockMaskImage {
  Box area;
  std::string png;
  bool edited = false;
};

// The detector, crop stage, recogniser and typesetter of the manga module.
// Every call blocks (worker threads only) and throws the pipeline's errors;
// `load` steps run one at a time, page calls one at a time.
class PagePipeline {
 public:
  virtual ~PagePipeline() = default;

  // Builds one component, in this order: "detector", "cropper", "ocr",
  // "inpainter".
  virtual void load(const std::string& step) = 0;
  // {"detector": file name, "ocr": engine, "inpainter": the learned
  // inpainter's file name or null}, chosen by the load steps.
  virtual Json engines() const = 0;
  // Translates one page with `translator`; PipelineCancelledError when
  // `cancelled` says so after a step.
  virtual PagePipelineOutput translate_page(const PagePipelineInput& page,
                                            std::shared_ptr<BaseTranslator> translator,
                                            const PageStageCallback& progress,
                                            const std::function<bool()>& cancelled) const = 0;
  // Typesets `document` again on its original page (the file `source`, or
  // `image_base64` for an inline page), cleaning the blocks marked as edited
  // with the drawn masks (the edits first put into `masks.file`, and their
  // blocks marked); fills in the block styles and returns the JPEG file
  // bytes. PageDocumentError for an edit that does not fit its block.
  virtual std::string render_page(const std::filesystem::path& source,
                                  const std::string& image_base64, PageDocument& document,
                                  DrawnMasks& masks) const = 0;
  // The text mask of block `index` of `document` (`mask_file` as in DrawnMasks).
  virtual BlockMaskImage block_mask(const std::filesystem::path& source,
                                    const std::string& image_base64, const PageDocument& document,
                                    std::size_t index, const std::string& mask_file) const = 0;
  virtual DetectedPageBoxes detect_page(const std::filesystem::path& source) const = 0;
  // Releases the models; the pipeline is then destroyed.
  virtual void close() = 0;
};

using PagePipelineFactory =
    std::function<std::unique_ptr<PagePipeline>(const PagePipelineOptions& options)>;

// The product's factory: opens the page pipeline module on first use (found
// in the folders of `search`) and makes its pipeline. The factory throws
// ModuleLoadError when the module cannot be loaded.
PagePipelineFactory page_module_factory(
    std::vector<std::filesystem::path> search = module_search_path());

// The module's entry point, by name and type: a new pipeline, owned by the
// caller. The name carries the interface's version: a module built for
// another version is not opened.
inline constexpr const char* PAGE_PIPELINE_MODULE = "pagewright_pages.so";
inline constexpr const char* PAGE_PIPELINE_ENTRY = "pw_make_page_pipeline_v2";
using PagePipelineEntry = PagePipeline* (*)(const PagePipelineOptions& options);

}  // namespace pw
