#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "page/page_document.hpp"
#include "page_common/settings.hpp"
#include "typeset/page_bubbles.hpp"
#include "typeset/text_cleaning.hpp"

namespace pw {

// One block typeset on its own: the bubble raster (BGRA, empty for a block
// without text) and how it was drawn.
struct TypesetBlock {
  cv::Mat bubble;
  BlockStyle style;
};

// Typesets one block for a page whose longer side is `longest_side`: the
// typesetting settings with the block's font and colours put through their
// override map, sizes scaled to the page as the automatic pass scales them,
// then the block's own stroke width and, when fixed, its font size (lines
// are then chosen at that size; otherwise the size is fitted to the box).
// Results are kept in a bounded process-wide cache keyed by everything that
// shapes the bubble (text, box size, style, page size, language), so a page
// typeset again redraws only the blocks that changed. Throws
// PageDocumentError for a font that is not installed.
std::shared_ptr<const TypesetBlock> typeset_block(const PageBlock& block, int longest_side,
                                                  const std::string& target_lang);

// How a block set with these page settings (sizes scaled to the page)
// looks; a default fit for a block without text.
BlockStyle block_style(const config::TextGenConfig& settings, const typeset::BubbleFit& fit);

// What cleaning may use besides the page: a learned inpainter, and the
// masks a person drew (page-sized, white on text), used for the blocks
// whose mask is marked as edited.
struct CleaningAids {
  const typeset::MaskPainter* model = nullptr;
  cv::Mat drawn_masks;
};

// The text mask of one block for the editor: the drawn one when the block's
// mask is edited and `drawn_masks` has it, else the one found on `original`.
typeset::TextMask block_text_mask(const cv::Mat& original, const PageBlock& block,
                                  const cv::Mat& drawn_masks);

// Typesets the document's blocks on `original` (the page as the pipeline
// saw it, `document.width` x `document.height`): every block's box is
// cleaned on a copy of the original, so areas no block covers any more show
// the original again, then each block's bubble is pasted centred on its box.
// Blocks left as drawn (outside text on a page that leaves it alone) are
// neither cleaned nor drawn, and carry no style.
// Fills in every block's style. Throws PageDocumentError when the page's size
// does not match the document, InpaintingError when typesetting fails.
cv::Mat render_page(const cv::Mat& original, PageDocument& document, const CleaningAids& aids = {});

// The process-wide block cache's entry count (for tests).
std::size_t typeset_block_cache_size();

}  // namespace pw
