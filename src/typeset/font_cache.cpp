#include "typeset/font_cache.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <list>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace pw::typeset {

// One font file of the process: its path and, once a face was asked for, its
// bytes (every size of a font is a face made from the same bytes in memory).
// Records are never freed; a process sees a handful of font paths.
struct FontFile {
  std::uint32_t id = 0;
  std::string path;
  mutable std::mutex mutex;
  mutable std::shared_ptr<const std::vector<FT_Byte>> bytes;
};

namespace {

struct FileRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<FontFile>> by_path;
};

FileRegistry& file_registry() {
  static auto* registry = new FileRegistry();  // outlives every static user
  return *registry;
}

const FontFile* intern(const std::string& path) {
  FileRegistry& registry = file_registry();
  std::lock_guard lock(registry.mutex);
  auto& slot = registry.by_path[path];
  if (!slot) {
    slot = std::make_unique<FontFile>();
    slot->id = static_cast<std::uint32_t>(registry.by_path.size() - 1);
    slot->path = path;
  }
  return slot.get();
}

std::shared_ptr<const std::vector<FT_Byte>> file_bytes(const FontFile& file) {
  std::lock_guard lock(file.mutex);
  if (file.bytes) return file.bytes;
  std::ifstream in(file.path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open resource: " + file.path);
  auto bytes = std::make_shared<std::vector<FT_Byte>>(std::istreambuf_iterator<char>(in),
                                                      std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read font file: " + file.path);
  file.bytes = std::move(bytes);
  return file.bytes;
}

// One FreeType library for the process. Creating and destroying faces and
// strokers goes through its lock; everything else is per face.
struct Library {
  std::mutex mutex;
  FT_Library library = nullptr;
  Library() {
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType failed to start");
  }
};

Library& library() {
  static auto* lib = new Library();  // never torn down: faces may outlive static destructors
  return *lib;
}

struct FaceKey {
  std::uint32_t file_id;
  double size;
  bool operator==(const FaceKey&) const = default;
};

struct FaceKeyHash {
  std::size_t operator()(const FaceKey& key) const {
    return std::hash<double>()(key.size) * 31 + key.file_id;
  }
};

class FaceCache {
 public:
  std::shared_ptr<FontFace> find(const FaceKey& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  // Keeps a face that another thread inserted meanwhile, so one key has one face.
  std::shared_ptr<FontFace> insert(const FaceKey& key, std::shared_ptr<FontFace> face) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    order_.emplace_front(key, std::move(face));
    index_.emplace(key, order_.begin());
    if (order_.size() > FONT_CACHE_CAPACITY) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return order_.front().second;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return order_.size();
  }

 private:
  using Entry = std::pair<FaceKey, std::shared_ptr<FontFace>>;
  std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<FaceKey, std::list<Entry>::iterator, FaceKeyHash> index_;
};

FaceCache& face_cache() {
  static auto* cache = new FaceCache();
  return *cache;
}

std::shared_ptr<FontFace> open_face(const FontFile& file, double size) {
  const auto bytes = file_bytes(file);
  Library& lib = library();
  FT_Face face = nullptr;
  FT_Stroker stroker = nullptr;
  {
    std::lock_guard lock(lib.mutex);
    if (FT_New_Memory_Face(lib.library, bytes->data(), static_cast<FT_Long>(bytes->size()), 0,
                           &face) != 0)
      throw std::runtime_error("unknown file format: " + file.path);
    if (FT_Stroker_New(lib.library, &stroker) != 0) {
      FT_Done_Face(face);
      throw std::runtime_error("FreeType could not make a stroker");
    }
  }
  const auto size_26_6 = std::max<FT_F26Dot6>(1, std::lround(size * 64.0));
  if (FT_Set_Char_Size(face, 0, size_26_6, 72, 72) != 0) {
    std::lock_guard lock(lib.mutex);
    FT_Stroker_Done(stroker);
    FT_Done_Face(face);
    throw std::runtime_error("invalid font size " + std::to_string(size) + " for " + file.path);
  }
  return std::make_shared<FontFace>(face, stroker, bytes);
}

}  // namespace

Font::Font(const std::string& path, double size) : file_(intern(path)), size_(size) {}

const std::string& Font::path() const {
  return file_->path;
}

std::uint32_t Font::file_id() const {
  return file_->id;
}

FontFace::FontFace(FT_Face face, FT_Stroker stroker,
                   std::shared_ptr<const std::vector<FT_Byte>> bytes)
    : face_(face),
      stroker_(stroker),
      // Whole pixels, rounded outwards.
      ascender_(static_cast<int>((face->size->metrics.ascender + 63) >> 6)),
      descender_(static_cast<int>(face->size->metrics.descender >> 6)),
      bytes_(std::move(bytes)) {}

FontFace::~FontFace() {
  std::lock_guard lock(library().mutex);
  FT_Stroker_Done(stroker_);
  FT_Done_Face(face_);
}

std::shared_ptr<FontFace> load_face(const Font& font) {
  const FaceKey key{font.file_id(), font.size()};
  if (auto face = face_cache().find(key)) return face;
  return face_cache().insert(key, open_face(*font.file_, font.size()));
}

std::size_t font_cache_size() {
  return face_cache().size();
}

}  // namespace pw::typeset
