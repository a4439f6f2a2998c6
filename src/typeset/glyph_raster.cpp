/*
 * Turns glyph outlines into 8-bit coverage masks with FreeType and blends them in a colour onto
 * four-channel canvases. A mask carries its offset from the glyph's origin, so rendering knows
 * nothing of the canvas and one mask can be blended at many places. GlyphBitmaps keeps the masks a
 * drawing has used and asks the shared cache, when given, before rendering. draw_character goes
 * past both and renders anew on each call.
 */
#include "typeset/glyph_raster.hpp"

#include <algorithm>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

#include FT_GLYPH_H

namespace pw::typeset {

namespace {

// Hinted outlines; embedded bitmaps would not take an outline stroke.
constexpr FT_Int32 LOAD_FLAGS = FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP;

}  // namespace

GlyphBitmap render_glyph(FontFace& face, std::uint32_t glyph_index, int outline_width,
                         bool rotated) {
  GlyphBitmap result;
  {
    // The glyph slot and the stroker belong to the face, so the lock is held until the pixels are
    // copied out. The quarter turn works on that copy and needs no lock.
    const auto lock = face.lock();
    if (FT_Load_Glyph(face.face(), glyph_index, LOAD_FLAGS) != 0)
      throw std::runtime_error("FreeType could not load glyph " + std::to_string(glyph_index));
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(face.face()->glyph, &glyph) != 0)
      throw std::runtime_error("FreeType could not copy a glyph");
    if (outline_width > 0) {
      // The radius is in 1/64 pixel like the outline: width 3 gives 192 and grows the shape by 3
      // pixels on each side.
      FT_Stroker_Set(face.stroker(), static_cast<FT_Fixed>(outline_width) * 64,
                     FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
      // On success the grown outline replaces the glyph; on failure the old one is still ours to
      // free.
      if (FT_Glyph_StrokeBorder(&glyph, face.stroker(), /*inside=*/0, /*destroy=*/1) != 0) {
        FT_Done_Glyph(glyph);
        throw std::runtime_error("FreeType could not outline a glyph");
      }
    }
    // A failure here does not throw: the mask stays empty and blending it draws nothing.
    if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0) {
      const auto* rendered = reinterpret_cast<FT_BitmapGlyph>(glyph);
      const FT_Bitmap& bitmap = rendered->bitmap;
      result.left = rendered->left;
      // FreeType counts upwards from the baseline, the canvas downwards: 18 becomes -18.
      result.top = -rendered->top;
      result.coverage.create(static_cast<int>(bitmap.rows), static_cast<int>(bitmap.width),
                             CV_8UC1);
      for (int y = 0; y < result.coverage.rows; ++y)
        std::copy_n(bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch,
                    result.coverage.cols, result.coverage.ptr<uchar>(y));
    }
    FT_Done_Glyph(glyph);
  }
  if (rotated && !result.coverage.empty()) {
    // (x, y) about the origin goes to (-y, x): the bottom-left corner
    // becomes the top-left one.
    cv::Mat turned;
    cv::rotate(result.coverage, turned, cv::ROTATE_90_CLOCKWISE);
    // A mask 20 rows high with left 1 and top -18 has its bottom-left corner at (1, 2), which
    // turns to left -2, top 1.
    const int left = -(result.top + result.coverage.rows);
    const int top = result.left;
    result = {turned, left, top};
  }
  return result;
}

const GlyphBitmap& GlyphBitmaps::get(const std::shared_ptr<FontFace>& face, std::uint32_t glyph,
                                     int outline_width, bool rotated) {
  const GlyphKey key{face->id(), glyph, outline_width, rotated};
  auto it = bitmaps_.find(key);
  if (it == bitmaps_.end()) {
    // The shared cache runs this outside its shard lock, so two threads may render the same glyph;
    // both then get the value inserted first.
    const auto render = [&] { return render_glyph(*face, glyph, outline_width, rotated); };
    it = bitmaps_
             .emplace(key, shared_ ? shared_->get_or_make(key, render)
                                   : std::make_shared<const GlyphBitmap>(render()))
             .first;
  }
  // The reference lasts as long as this object: its entry holds a share, even after the shared
  // cache drops the glyph.
  return *it->second;
}

void blend_glyph(cv::Mat& canvas, const GlyphBitmap& glyph, int x, int y, const cv::Vec4b& colour) {
  const cv::Mat& coverage = glyph.coverage;
  const int left = x + glyph.left;
  const int top = y + glyph.top;
  // Clips in mask coordinates: a left of -3 starts at column 3, and a glyph wholly outside leaves
  // an empty range.
  const int y0 = std::max(0, -top);
  const int y1 = std::min(coverage.rows, canvas.rows - top);
  const int x0 = std::max(0, -left);
  const int x1 = std::min(coverage.cols, canvas.cols - left);
  for (int row = y0; row < y1; ++row) {
    const uchar* src = coverage.ptr<uchar>(row);
    auto* dst = canvas.ptr<cv::Vec4b>(top + row) + left;
    for (int col = x0; col < x1; ++col) {
      const int c = src[col];
      if (c == 0) continue;
      cv::Vec4b& pixel = dst[col];
      // Alpha 0 under colour alpha 255 at coverage 128 gives sum 32767, then 32895 >> 8 = 128.
      for (int k = 0; k < 4; ++k) {
        // Rounded division by 255, exact below 65535 (the sum stays under 65153).
        const int sum = pixel[k] * (255 - c) + colour[k] * c + 127;
        pixel[k] = static_cast<uchar>((sum + 1 + (sum >> 8)) >> 8);
      }
    }
  }
}

void draw_character(cv::Mat& canvas, FontCache& fonts, const Font& font, char32_t character, int x,
                    int y, const cv::Vec4b& colour, const cv::Vec4b& outline_colour,
                    std::span<const int> outline_widths) {
  if (canvas.type() != CV_8UC4) throw std::invalid_argument("draw_character needs a BGRA canvas");
  const auto face = fonts.load_face(font);
  FT_UInt glyph = 0;
  {
    const auto lock = face->lock();
    // Index 0 means the font lacks the character; its missing-glyph shape is then drawn, with no
    // fallback font tried.
    glyph = FT_Get_Char_Index(face->face(), character);
  }
  const int baseline = y + face->ascender();
  // Outlines come first because the grown shapes also cover the glyph's own area.
  for (int width : outline_widths)
    if (width > 0)
      blend_glyph(canvas, render_glyph(*face, glyph, width), x, baseline, outline_colour);
  blend_glyph(canvas, render_glyph(*face, glyph, 0), x, baseline, colour);
}

}  // namespace pw::typeset
