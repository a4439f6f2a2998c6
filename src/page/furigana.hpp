#pragma once

// Furigana: the small kana printed beside a column of vertical Japanese to
// give its reading. Kept out of the block's text and read on their own.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "page_common/box.hpp"

namespace pw {

// Furigana are looked for only on Japanese pages ("Japanese", "ja" or "jpn").
bool is_japanese_language(const std::string& language);

// The furigana columns of a crop of vertical text, as column ranges of the
// crop: thin columns of characters much smaller than the main columns' and
// close beside one of them. Empty for horizontal text or text without any.
std::vector<cv::Range> find_furigana_columns(const cv::Mat& crop);

// The crop with those columns painted over in its paper colour.
cv::Mat without_columns(const cv::Mat& crop, const std::vector<cv::Range>& columns);

// One column of the crop, trimmed to its ink, for reading it on its own.
cv::Mat column_image(const cv::Mat& crop, const cv::Range& column);

// Joins a detected block that holds only furigana (a thin vertical block
// close beside a wider vertical one whose height covers it) to its main
// column's block: the main block's box grows to hold both, so both are
// cleaned together and the furigana are split off again when reading.
std::vector<Box> join_furigana_blocks(const std::vector<Box>& blocks);

}  // namespace pw
