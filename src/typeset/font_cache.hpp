#pragma once

#include <ft2build.h>
#include <hb.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include FT_FREETYPE_H
#include FT_STROKER_H

namespace pw::typeset {

// A font file (one face of it, for collections such as .ttc) at one pixel
// size. Sizes are real numbers (15.3 during fitting) and are handed to
// FreeType in 26.6 fixed point. A plain value: no file is opened until a face
// is asked of a FontCache.
class Font {
 public:
  Font(std::string path, double size, int face_index = 0)
      : path_(std::move(path)), face_index_(face_index), size_(size) {}

  const std::string& path() const { return path_; }
  int face_index() const { return face_index_; }
  double size() const { return size_; }
  Font with_size(double size) const { return Font(path_, size, face_index_); }

  bool same_file(const Font& other) const {
    return path_ == other.path_ && face_index_ == other.face_index_;
  }
  bool operator==(const Font& other) const = default;

 private:
  std::string path_;
  int face_index_;
  double size_;
};

// Hinted ink box of a glyph at a face's size, 26.6 pixels, y up from the
// baseline; `empty` for glyphs without an outline (a blank).
struct GlyphBox {
  FT_Pos x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  bool empty = true;
};

class FontLibrary;
struct FontFile;

// A FreeType face loaded at one size, with its HarfBuzz font. FreeType faces
// are not thread-safe: whoever shapes, measures or draws with a face holds
// its lock (lock()) for the whole use. Faces of different sizes are separate
// objects, so threads working at different sizes never wait for each other.
class FontFace {
 public:
  FontFace(std::shared_ptr<FontLibrary> library, std::shared_ptr<const FontFile> file, double size,
           std::uint64_t id = 0);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // Unique among the faces of one cache, for keys of things rendered from it.
  std::uint64_t id() const { return id_; }
  FT_Face face() const { return face_; }
  FT_Stroker stroker() const { return stroker_; }
  // Shapes with FreeType's hinted advances, so shaped text lines up with
  // the rasterised glyphs, and the file's shared HarfBuzz face for the
  // rest. Use under the lock.
  hb_font_t* hb_font() const { return hb_font_; }
  // Ascender and descender of the size, whole pixels (descender <= 0).
  int ascender() const { return ascender_; }
  int descender() const { return descender_; }
  // The glyph's hinted box; remembered per glyph. Use under the lock.
  const GlyphBox& glyph_box(std::uint32_t glyph);
  // The glyph's hinted advance, 26.6; remembered per glyph. Use under the lock.
  hb_position_t advance(std::uint32_t glyph);

 private:
  std::mutex mutex_;
  std::uint64_t id_;
  std::shared_ptr<FontLibrary> library_;
  std::shared_ptr<const FontFile> file_;
  FT_Face face_ = nullptr;
  FT_Stroker stroker_ = nullptr;
  hb_font_t* hb_font_ = nullptr;
  int ascender_ = 0;
  int descender_ = 0;
  std::unordered_map<std::uint32_t, GlyphBox> boxes_;
  std::unordered_map<std::uint32_t, hb_position_t> advances_;
};

// Faces by (file, face index, size), at most `capacity` of them, the least
// recently used dropped first (a dropped face lives on while a caller still
// holds it), and the character coverage of every file it has opened. Owned
// by whoever typesets (one per renderer); every call is thread-safe.
inline constexpr std::size_t FONT_CACHE_CAPACITY = 64;

class FontCache {
 public:
  explicit FontCache(std::size_t capacity = FONT_CACHE_CAPACITY);
  ~FontCache();
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  // Throws std::runtime_error when the file cannot be read or is not a font.
  std::shared_ptr<FontFace> load_face(const Font& font);
  // True when the font's character map has every code point of `text`.
  // False for a file that cannot be read.
  bool covers(const Font& font, std::u32string_view text);
  // The opened file of a font, for repeated coverage questions. Throws
  // std::runtime_error when the file cannot be read.
  std::shared_ptr<const FontFile> file(const Font& font);
  static bool covers(const FontFile& file, std::u32string_view text);
  // Faces held (for tests and the benchmark).
  std::size_t size() const;

 private:
  struct Key {
    std::string path;
    int face_index;
    double size;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  using Entry = std::pair<Key, std::shared_ptr<FontFace>>;

  std::size_t capacity_;
  std::uint64_t next_id_ = 1;
  std::shared_ptr<FontLibrary> library_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
  // Files stay open for the cache's life: a handful per configured font list.
  std::unordered_map<std::string, std::shared_ptr<const FontFile>> files_;
};

}  // namespace pw::typeset
