#include "typeset/text_measurer.hpp"

#include <array>
#include <functional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace pw::typeset {

namespace {

struct KeyView {
  std::uint32_t file_id;
  double size;
  int stroke_width;
  std::u32string_view text;
};

struct Key {
  std::uint32_t file_id;
  double size;
  int stroke_width;
  std::u32string text;
  KeyView view() const { return {file_id, size, stroke_width, text}; }
};

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(const KeyView& key) const {
    std::size_t h = std::hash<std::u32string_view>()(key.text);
    h ^= std::hash<double>()(key.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= (static_cast<std::size_t>(key.file_id) << 8 | static_cast<unsigned>(key.stroke_width)) +
         0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
  std::size_t operator()(const Key& key) const { return (*this)(key.view()); }
};

struct KeyEqual {
  using is_transparent = void;
  static bool same(const KeyView& a, const KeyView& b) {
    return a.file_id == b.file_id && a.size == b.size && a.stroke_width == b.stroke_width &&
           a.text == b.text;
  }
  bool operator()(const Key& a, const Key& b) const { return same(a.view(), b.view()); }
  bool operator()(const KeyView& a, const Key& b) const { return same(a, b.view()); }
  bool operator()(const Key& a, const KeyView& b) const { return same(a.view(), b); }
};

// Layout asks for the same few characters of one or two fonts over and over.
// Each thread keeps copies of the shared cache's answers for single ASCII
// characters of the fonts it used last, so most lookups take no lock.
struct RecentFont {
  std::uint32_t file_id = 0;
  double size = -1;
  int stroke_width = 0;
  std::array<TextSize, 128> sizes{};
  std::array<bool, 128> known{};
  bool matches(const KeyView& key) const {
    return file_id == key.file_id && size == key.size && stroke_width == key.stroke_width;
  }
};

struct RecentFonts {
  std::array<RecentFont, 2> slots;
  std::size_t next = 0;
  RecentFont& slot_for(const KeyView& key) {
    for (auto& slot : slots)
      if (slot.matches(key)) return slot;
    RecentFont& slot = slots[next];
    next = (next + 1) % slots.size();
    slot = RecentFont{key.file_id, key.size, key.stroke_width, {}, {}};
    return slot;
  }
};

class CachedFreeTypeMeasurer final : public TextMeasurer {
 public:
  TextSize measure(const Font& font, std::u32string_view text, int stroke_width) const override {
    const KeyView key{font.file_id(), font.size(), stroke_width, text};
    if (text.size() != 1 || text[0] >= 128) return shared_lookup(font, key);
    thread_local RecentFonts recent;
    RecentFont& slot = recent.slot_for(key);
    const auto character = static_cast<std::size_t>(text[0]);
    if (!slot.known[character]) {
      slot.sizes[character] = shared_lookup(font, key);
      slot.known[character] = true;
    }
    return slot.sizes[character];
  }

  TextSize shared_lookup(const Font& font, const KeyView& key) const {
    {
      std::shared_lock lock(mutex_);
      if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    const TextSize size = freetype_text_size(font, key.text, key.stroke_width);
    std::unique_lock lock(mutex_);
    cache_.emplace(Key{key.file_id, key.size, key.stroke_width, std::u32string(key.text)}, size);
    return size;
  }

  std::size_t size() const {
    std::shared_lock lock(mutex_);
    return cache_.size();
  }

 private:
  mutable std::shared_mutex mutex_;
  mutable std::unordered_map<Key, TextSize, KeyHash, KeyEqual> cache_;
};

CachedFreeTypeMeasurer& instance() {
  static auto* measurer = new CachedFreeTypeMeasurer();
  return *measurer;
}

}  // namespace

const TextMeasurer& freetype_measurer() {
  return instance();
}

std::size_t measurement_cache_size() {
  return instance().size();
}

}  // namespace pw::typeset
