#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "page/page_document.hpp"
#include "page_common/box.hpp"

// Whole manga pages of known layout, drawn with real fonts: panels in one of
// several layouts, and in them speech bubbles, narration boxes and text on
// the artwork, in vertical Japanese, some columns with furigana. Every page
// is drawn to be read right to left; its mirror image reads left to right.
namespace pw::test {

enum class LayoutKind { grid, four_koma, slanted, splash, borderless };
inline constexpr LayoutKind kLayoutKinds[] = {LayoutKind::grid, LayoutKind::four_koma,
                                              LayoutKind::slanted, LayoutKind::splash,
                                              LayoutKind::borderless};
const char* layout_name(LayoutKind kind);

struct LayoutBlock {
  Box box;  // as a detector gives it: the ink of the text and its furigana, a little margin
  BlockRole role = BlockRole::dialogue;
  std::vector<cv::Rect> main_chars;  // the ink of each main-column character, page pixels
  std::vector<cv::Rect> ruby_chars;  // the ink of each furigana character, page pixels
};

struct LayoutPage {
  cv::Mat image;                    // BGR
  std::vector<LayoutBlock> blocks;  // in the order a person reads them
};

LayoutPage make_layout_page(LayoutKind kind, unsigned seed, cv::Size size = {1200, 1800});

// The page flipped left to right: the same blocks, now read left to right.
LayoutPage mirrored(const LayoutPage& page);

}  // namespace pw::test
