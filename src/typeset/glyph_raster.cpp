#include "typeset/glyph_raster.hpp"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

#include FT_GLYPH_H
#include FT_OUTLINE_H

namespace pw::typeset {

namespace {

// Hinted outlines; embedded bitmaps would not take an outline stroke.
constexpr FT_Int32 LOAD_FLAGS = FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP;

void load_glyph(FT_Face face, char32_t character) {
  const FT_UInt index = FT_Get_Char_Index(face, character);
  if (FT_Load_Glyph(face, index, LOAD_FLAGS) != 0)
    throw std::runtime_error("FreeType could not load glyph U+" +
                             std::to_string(static_cast<unsigned>(character)));
}

int floor_px(FT_Pos value) {
  return static_cast<int>(value >> 6);
}

int ceil_px(FT_Pos value) {
  return static_cast<int>((value + 63) >> 6);
}

}  // namespace

TextSize freetype_text_size(const Font& font, std::u32string_view text, int stroke_width) {
  const auto face = load_face(font);
  const auto lock = face->lock();
  FT_Pos pen = 0;
  int right = INT_MIN;
  int bottom = INT_MIN;
  for (char32_t character : text) {
    load_glyph(face->face(), character);
    const FT_GlyphSlot slot = face->face()->glyph;
    if (slot->outline.n_points > 0) {
      FT_BBox box;
      FT_Outline_Get_CBox(&slot->outline, &box);
      right = std::max(right, ceil_px(pen + box.xMax));
      bottom = std::max(bottom, face->ascender() - floor_px(box.yMin));
    }
    pen += slot->advance.x;
  }
  TextSize size;
  size.width = std::max(ceil_px(pen), right);
  size.height = bottom == INT_MIN ? face->ascender() - face->descender() : bottom;
  if (stroke_width > 0) {
    size.width += stroke_width;
    size.height += stroke_width;
  }
  return size;
}

GlyphBitmap render_glyph(const Font& font, char32_t character, int outline_width) {
  const auto face = load_face(font);
  const auto lock = face->lock();
  load_glyph(face->face(), character);
  FT_Glyph glyph = nullptr;
  if (FT_Get_Glyph(face->face()->glyph, &glyph) != 0)
    throw std::runtime_error("FreeType could not copy a glyph");
  if (outline_width > 0) {
    FT_Stroker_Set(face->stroker(), static_cast<FT_Fixed>(outline_width) * 64,
                   FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    if (FT_Glyph_StrokeBorder(&glyph, face->stroker(), /*inside=*/0, /*destroy=*/1) != 0) {
      FT_Done_Glyph(glyph);
      throw std::runtime_error("FreeType could not outline a glyph");
    }
  }
  GlyphBitmap result;
  if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0) {
    const auto* rendered = reinterpret_cast<FT_BitmapGlyph>(glyph);
    const FT_Bitmap& bitmap = rendered->bitmap;
    result.left = rendered->left;
    result.top = face->ascender() - rendered->top;
    result.coverage.create(static_cast<int>(bitmap.rows), static_cast<int>(bitmap.width), CV_8UC1);
    for (int y = 0; y < result.coverage.rows; ++y)
      std::copy_n(bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch,
                  result.coverage.cols, result.coverage.ptr<uchar>(y));
  }
  FT_Done_Glyph(glyph);
  return result;
}

const GlyphBitmap& GlyphBitmaps::get(const Font& font, char32_t character, int outline_width) {
  const Key key{font.file_id(), font.size(), character, outline_width};
  auto it = bitmaps_.find(key);
  if (it == bitmaps_.end())
    it = bitmaps_.emplace(key, render_glyph(font, character, outline_width)).first;
  return it->second;
}

void blend_glyph(cv::Mat& canvas, const GlyphBitmap& glyph, int x, int y, const cv::Vec4b& colour) {
  const cv::Mat& coverage = glyph.coverage;
  const int left = x + glyph.left;
  const int top = y + glyph.top;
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
      for (int k = 0; k < 4; ++k)
        pixel[k] = static_cast<uchar>((pixel[k] * (255 - c) + colour[k] * c + 127) / 255);
    }
  }
}

void draw_character(cv::Mat& canvas, const Font& font, char32_t character, int x, int y,
                    const cv::Vec4b& colour, const cv::Vec4b& outline_colour,
                    std::span<const int> outline_widths, GlyphBitmaps* reuse) {
  if (canvas.type() != CV_8UC4) throw std::invalid_argument("draw_character needs a BGRA canvas");
  const auto draw = [&](int width, const cv::Vec4b& ink) {
    if (reuse) {
      blend_glyph(canvas, reuse->get(font, character, width), x, y, ink);
    } else {
      blend_glyph(canvas, render_glyph(font, character, width), x, y, ink);
    }
  };
  for (int width : outline_widths)
    if (width > 0) draw(width, outline_colour);
  draw(0, colour);
}

}  // namespace pw::typeset
