#pragma once

#include <ft2build.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include FT_FREETYPE_H
#include FT_STROKER_H

namespace pw::typeset {

struct FontFile;
class FontFace;

// A font file at one pixel size. Sizes are real numbers (15.3 during fitting)
// and are handed to FreeType in 26.6 fixed point. A cheap value: the path is
// interned once per process, and no file is opened until a face is needed.
class Font {
 public:
  Font(const std::string& path, double size);

  const std::string& path() const;
  // A small number standing for the path, stable for the process.
  std::uint32_t file_id() const;
  double size() const { return size_; }
  Font with_size(double size) const { return Font(file_, size); }
  friend std::shared_ptr<FontFace> load_face(const Font& font);

  bool operator==(const Font& other) const { return file_ == other.file_ && size_ == other.size_; }

 private:
  Font(const FontFile* file, double size) : file_(file), size_(size) {}
  const FontFile* file_;
  double size_;
};

// A FreeType face loaded at one size. FreeType faces are not thread-safe:
// whoever measures or draws with a face holds its lock (lock()) for the whole
// use. Faces of different sizes are separate objects, so threads working at
// different sizes never wait for each other.
class FontFace {
 public:
  // Takes ownership of the face (already set to its size), its stroker and
  // the bytes the face reads from.
  FontFace(FT_Face face, FT_Stroker stroker, std::shared_ptr<const std::vector<FT_Byte>> bytes);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  FT_Face face() const { return face_; }
  FT_Stroker stroker() const { return stroker_; }
  // Ascender and descender of the size, whole pixels (descender <= 0).
  int ascender() const { return ascender_; }
  int descender() const { return descender_; }

 private:
  std::mutex mutex_;
  FT_Face face_;
  FT_Stroker stroker_;
  int ascender_;
  int descender_;
  std::shared_ptr<const std::vector<FT_Byte>> bytes_;
};

// The face for a font through the process-wide font cache: at most
// FONT_CACHE_CAPACITY faces keyed by (path, size), the least recently used
// dropped first. A dropped face lives on while a caller still holds it.
// Throws std::runtime_error when the file cannot be read or is not a font.
inline constexpr std::size_t FONT_CACHE_CAPACITY = 64;
std::shared_ptr<FontFace> load_face(const Font& font);

// Number of faces held by the cache (for tests and the benchmark).
std::size_t font_cache_size();

}  // namespace pw::typeset
