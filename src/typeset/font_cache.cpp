#include "typeset/font_cache.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <vector>

#include FT_ADVANCES_H
#include FT_OUTLINE_H

namespace pw::typeset {

// One FreeType library per cache. Creating and destroying faces and
// strokers goes through its lock; everything else is per face.
class FontLibrary {
 public:
  FontLibrary() {
    if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType failed to start");
  }
  ~FontLibrary() { FT_Done_FreeType(library_); }
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  std::mutex mutex;
  FT_Library get() const { return library_; }

 private:
  FT_Library library_ = nullptr;
};

// A font file mapped into memory once, shared by the faces of every size,
// with the set of code points its character map has.
struct FontFile {
  std::string path;
  int face_index = 0;
  hb_blob_t* blob = nullptr;
  // One HarfBuzz face for every size: its tables, lookups and shape plans
  // are built once. Immutable, so safe to share between threads.
  hb_face_t* hb_face = nullptr;
  // Ranges of mapped code points (first, last), ascending. A plain vector
  // rather than an hb_set_t: HarfBuzz sets remember their last lookup, so
  // they are not safe to read from several threads at once.
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool has(char32_t c) const {
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), c,
                         [](char32_t value, const auto& range) { return value < range.first; });
    return it != ranges.begin() && c <= std::prev(it)->second;
  }

  FontFile(std::string file_path, int index) : path(std::move(file_path)), face_index(index) {
    blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (!blob) throw std::runtime_error("cannot open resource: " + path);
    hb_face = hb_face_create(blob, static_cast<unsigned>(index));
    hb_face_make_immutable(hb_face);
    hb_set_t* unicodes = hb_set_create();
    hb_face_collect_unicodes(hb_face, unicodes);
    for (hb_codepoint_t first = HB_SET_VALUE_INVALID, last = HB_SET_VALUE_INVALID;
         hb_set_next_range(unicodes, &first, &last);)
      ranges.emplace_back(first, last);
    hb_set_destroy(unicodes);
  }
  ~FontFile() {
    hb_face_destroy(hb_face);
    hb_blob_destroy(blob);
  }
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;
};

namespace {

// Hinted outlines; embedded bitmaps would not take an outline stroke.
constexpr FT_Int32 LOAD_FLAGS = FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP;

hb_position_t hinted_advance(hb_font_t*, void* face, hb_codepoint_t glyph, void*) {
  return static_cast<FontFace*>(face)->advance(glyph);
}

// Font functions that take horizontal advances from FreeType's hinted
// glyphs; everything else comes from HarfBuzz's own OpenType functions.
hb_font_funcs_t* hinted_funcs() {
  static hb_font_funcs_t* funcs = [] {
    hb_font_funcs_t* made = hb_font_funcs_create();
    hb_font_funcs_set_glyph_h_advance_func(made, hinted_advance, nullptr, nullptr);
    hb_font_funcs_make_immutable(made);
    return made;
  }();
  return funcs;
}

}  // namespace

FontFace::FontFace(std::shared_ptr<FontLibrary> library, std::shared_ptr<const FontFile> file,
                   double size, std::uint64_t id)
    : id_(id), library_(std::move(library)), file_(std::move(file)) {
  unsigned length = 0;
  const char* data = hb_blob_get_data(file_->blob, &length);
  {
    std::lock_guard lock(library_->mutex);
    if (FT_New_Memory_Face(library_->get(), reinterpret_cast<const FT_Byte*>(data),
                           static_cast<FT_Long>(length), file_->face_index, &face_) != 0)
      throw std::runtime_error("unknown file format: " + file_->path);
    if (FT_Stroker_New(library_->get(), &stroker_) != 0) {
      FT_Done_Face(face_);
      throw std::runtime_error("FreeType could not make a stroker");
    }
  }
  const auto size_26_6 = std::max<FT_F26Dot6>(1, std::lround(size * 64.0));
  if (FT_Set_Char_Size(face_, 0, size_26_6, 72, 72) != 0) {
    std::lock_guard lock(library_->mutex);
    FT_Stroker_Done(stroker_);
    FT_Done_Face(face_);
    throw std::runtime_error("invalid font size " + std::to_string(size) + " for " + file_->path);
  }
  // Whole pixels, rounded outwards.
  ascender_ = static_cast<int>((face_->size->metrics.ascender + 63) >> 6);
  descender_ = static_cast<int>(face_->size->metrics.descender >> 6);
  hb_font_t* parent = hb_font_create(file_->hb_face);
  const int scale = static_cast<int>(size_26_6);
  hb_font_set_scale(parent, scale, scale);
  hb_font_ = hb_font_create_sub_font(parent);
  hb_font_destroy(parent);
  hb_font_set_funcs(hb_font_, hinted_funcs(), this, nullptr);
}

FontFace::~FontFace() {
  hb_font_destroy(hb_font_);
  std::lock_guard lock(library_->mutex);
  FT_Stroker_Done(stroker_);
  FT_Done_Face(face_);
}

hb_position_t FontFace::advance(std::uint32_t glyph) {
  auto [it, inserted] = advances_.try_emplace(glyph, 0);
  if (inserted) {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face_, glyph, LOAD_FLAGS, &advance) == 0)
      it->second = static_cast<hb_position_t>(advance >> 10);  // 16.16 to 26.6
  }
  return it->second;
}

const GlyphBox& FontFace::glyph_box(std::uint32_t glyph) {
  auto [it, inserted] = boxes_.try_emplace(glyph);
  if (!inserted) return it->second;
  if (FT_Load_Glyph(face_, glyph, LOAD_FLAGS) == 0 &&
      face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face_->glyph->outline.n_points > 0) {
    FT_BBox box;
    FT_Outline_Get_CBox(&face_->glyph->outline, &box);
    it->second = {box.xMin, box.yMin, box.xMax, box.yMax, false};
  }
  return it->second;
}

std::size_t FontCache::KeyHash::operator()(const Key& key) const {
  return std::hash<std::string>()(key.path) * 31 + std::hash<double>()(key.size) * 7 +
         static_cast<std::size_t>(key.face_index);
}

FontCache::FontCache(std::size_t capacity)
    : capacity_(capacity), library_(std::make_shared<FontLibrary>()) {}

FontCache::~FontCache() = default;

std::shared_ptr<const FontFile> FontCache::file(const Font& font) {
  const std::string key = font.path() + '\n' + std::to_string(font.face_index());
  {
    std::lock_guard lock(mutex_);
    if (auto it = files_.find(key); it != files_.end()) return it->second;
  }
  auto opened = std::make_shared<const FontFile>(font.path(), font.face_index());
  std::lock_guard lock(mutex_);
  return files_.try_emplace(key, std::move(opened)).first->second;
}

std::shared_ptr<FontFace> FontCache::load_face(const Font& font) {
  Key key{font.path(), font.face_index(), font.size()};
  {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
  }
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  auto face = std::make_shared<FontFace>(library_, file(font), font.size(), id);
  std::lock_guard lock(mutex_);
  // Keeps a face that another thread inserted meanwhile, so one key has one face.
  if (auto it = index_.find(key); it != index_.end()) {
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  order_.emplace_front(key, std::move(face));
  index_.emplace(std::move(key), order_.begin());
  if (order_.size() > capacity_) {
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  return order_.front().second;
}

bool FontCache::covers(const Font& font, std::u32string_view text) {
  std::shared_ptr<const FontFile> opened;
  try {
    opened = file(font);
  } catch (const std::runtime_error&) {
    return false;
  }
  return covers(*opened, text);
}

bool FontCache::covers(const FontFile& file, std::u32string_view text) {
  for (char32_t c : text)
    if (!file.has(c)) return false;
  return true;
}

std::size_t FontCache::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace pw::typeset
