#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_codes.hpp"
#include "core/json.hpp"
#include "page_common/box.hpp"

namespace pw {

// Version 2 added each block's place in the reading order, its panel, its
// role and its furigana; version 1 documents are still read.
inline constexpr int PAGE_DOCUMENT_VERSION = 2;

// A page document that cannot be read, or a block that cannot be set on its
// page. The message is meant for the person editing the page.
class PageDocumentError : public CodedError {
 public:
  explicit PageDocumentError(const std::string& text, ErrorCode code = ErrorCode::bad_request)
      : CodedError(code, text) {}
};

using RgbColour = std::array<int, 3>;

// What a person fixed for one block; anything absent is chosen as the
// automatic pass chooses it (the size by fitting the text to the box).
struct StyleOverrides {
  std::optional<std::string> font;  // a font file name in Inpainting/fonts/
  std::optional<double> font_size;  // pixels on the page; no fitting
  std::optional<RgbColour> text_color;
  std::optional<RgbColour> stroke_color;
  std::optional<int> stroke_width;  // pixels on the page; 0 draws no outline

  bool empty() const {
    return !font && !font_size && !text_color && !stroke_color && !stroke_width;
  }
  Json to_json() const;
  // Throws PageDocumentError naming the member that is wrong.
  static StyleOverrides from_json(const Json& json);
};

// How a block was drawn the last time the page was typeset.
struct BlockStyle {
  std::string font;
  double font_size = 0;
  RgbColour text_color{};
  RgbColour stroke_color{};
  int stroke_width = 0;
  std::string direction = "horizontal";  // or "vertical" (columns, right to left)

  Json to_json() const;
};

// What a text is on its page: speech in a bubble, a narration box, or text
// on the artwork itself (sound effects, signs, notes).
enum class BlockRole { dialogue, narration, outside };

const char* role_name(BlockRole role);
std::optional<BlockRole> role_from_name(std::string_view name);

// One text block of the page: where it is, what was read there, what goes
// there instead and how it looks.
struct PageBlock {
  Box box;
  std::string text;         // the recognised source text
  std::string translation;  // the text set on the page
  StyleOverrides overrides;
  std::optional<BlockStyle> style;  // filled in by typesetting
  int order = 0;                    // place in the reading order, from 1
  int panel = -1;                   // the panel it belongs to, in reading order; -1: unknown
  BlockRole role = BlockRole::dialogue;
  std::string ruby;          // furigana read beside the block, kept out of `text`
  bool mask_edited = false;  // its text mask is the one drawn in the page's mask file

  Json to_json() const;
};

// True when the block stays as drawn: text on the artwork on a page that
// leaves such text alone (not translated, cleaned or drawn over).
inline bool left_as_drawn(BlockRole role, bool translate_outside) {
  return !translate_outside && role == BlockRole::outside;
}

// Everything needed to typeset a translated page again without detection,
// recognition or translation. Box coordinates are pixels of the page as the
// pipeline saw it (`width` x `height`: very wide pages are halved first).
struct PageDocument {
  int version = PAGE_DOCUMENT_VERSION;
  std::string source_path;  // workspace path of the original page; empty for an inline page
  std::string output_path;  // workspace path of the image this document describes, or empty
  std::string source_lang;
  std::string target_lang;
  std::string engine;  // the translation engine's name
  int width = 0;
  int height = 0;
  bool translate_outside = true;  // false: outside blocks are left as drawn
  std::string cleaning = "auto";  // how the source text is taken off: auto, fill, inpaint, model
  // The file beside the document holding the text masks a person drew
  // (page-sized greys, white on text), or empty. Only ever the name
  // page_mask_path gives: it is a name, not a place to read from.
  std::string mask;
  std::vector<PageBlock> blocks;  // in reading order

  Json to_json() const;
  // Reads a document sent back by a client or read from disk (version 1
  // blocks are dialogue in their stored order). Throws PageDocumentError for
  // an unknown version, a missing page size, or a block whose box is not a
  // box inside the page or whose role is unknown.
  static PageDocument from_json(const Json& json);
};

// Reads blocks from their JSON form (as in a document), checking every box
// against a page of `width` x `height`, and puts them in their `order`
// (blocks without one keep their place), numbered again from 1. Throws
// PageDocumentError.
std::vector<PageBlock> blocks_from_json(const Json& blocks, int width, int height);

// Throws PageDocumentError unless the box has positive sides and lies inside
// the page.
void check_box_on_page(const Box& box, int width, int height, std::size_t index);

// The document beside an output image: its name with the extension replaced
// by ".page.json" (p01_translated.png gives p01_translated.page.json).
std::filesystem::path page_document_path(const std::filesystem::path& output_image);

// The file of drawn text masks beside an output image (p01_translated.mask.png).
std::filesystem::path page_mask_path(const std::filesystem::path& output_image);

}  // namespace pw
