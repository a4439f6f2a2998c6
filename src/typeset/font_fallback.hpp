#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pw::typeset {

// One face of a font file.
struct FontSource {
  std::string path;
  int face_index = 0;
  bool operator==(const FontSource&) const = default;
};

// A fallback font file expected in the fonts folder (placed by the setup
// from Debian font packages) and the scripts (ISO 15924 codes) it serves.
struct FallbackFont {
  const char* file;
  int face_index;
  const char* scripts;  // blank-separated, e.g. "Hira Kana Hani"
};

// The fallback files for a target language (a code: "ja", "zh-tw", ...), in
// the order they are tried: the language's own CJK fonts first (a rounded
// Japanese font for Japanese, the Simplified or Traditional Chinese faces
// for Chinese, a rounded Hangul font for Korean), then one font per other
// script, then a broad Latin, Greek and Cyrillic font.
std::vector<FallbackFont> fallback_fonts_for(const std::string& language);

// The fonts a text may be set in: slot 0 is the configured text font, slot 1
// the symbol font (the text font again when there is none), then every
// fallback file found in `fonts_dir`. For each script the slots to try, in
// order: the text font, the fonts listed for that script, then every other
// font (so a character any installed font has is never drawn as a box).
class FontChain {
 public:
  static constexpr int TEXT_SLOT = 0;
  static constexpr int SYMBOL_SLOT = 1;

  FontChain(const std::string& text_font, const std::optional<std::string>& symbol_font,
            const std::string& language, const std::filesystem::path& fonts_dir);

  const std::vector<FontSource>& fonts() const { return fonts_; }
  // Slots for a script (an ICU UScriptCode value).
  const std::vector<int>& order_for(int script) const;
  const std::string& language() const { return language_; }

 private:
  std::string language_;
  std::vector<FontSource> fonts_;
  std::map<int, std::vector<int>> by_script_;
  std::vector<int> default_order_;
};

}  // namespace pw::typeset
