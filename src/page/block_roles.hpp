#pragma once

// What each text block of a page is, judged from the drawing around it:
// speech in a bubble, a narration box, or text on the artwork itself.

#include <opencv2/core.hpp>
#include <vector>

#include "page/page_document.hpp"
#include "page_common/box.hpp"

namespace pw {

// Per block, in the order given. The light paper behind a block's text is
// followed outwards: when it closes within a short distance of the block it
// is a balloon (dialogue), or a narration box when the closed region is a
// drawn rectangle; when it runs on (into the art, the gutter, the page's
// edge) or there is no light paper behind the text, the text is on the
// artwork (outside).
std::vector<BlockRole> classify_blocks(const cv::Mat& page, const std::vector<Box>& blocks);

}  // namespace pw
