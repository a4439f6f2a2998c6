/*
 * Decides which fonts to try, and in what order, for text of each script. A static table and the
 * language give a ranked list of font files with the scripts they serve. The FontChain constructor
 * keeps those present in the fonts directory, numbers them as slots and works out a full slot
 * order per script, so order_for is only a lookup.
 */
#include "typeset/font_fallback.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <sstream>

namespace pw::typeset {

namespace {

constexpr const char* CJK = "NotoSansCJK-Regular.ttc";  // faces: 0 JP, 1 KR, 2 SC, 3 TC
constexpr int CJK_JP = 0, CJK_KR = 1, CJK_SC = 2, CJK_TC = 3;
constexpr const char* ROUNDED_JAPANESE = "MTLmr3m.ttf";
constexpr const char* ROUNDED_HANGUL = "NanumSquareRoundR.ttf";

// One Noto Sans file per script written with its own letters.
constexpr FallbackFont SCRIPT_FONTS[] = {
    {"NotoSansArabic-Regular.ttf", 0, "Arab"},
    {"NotoSansHebrew-Regular.ttf", 0, "Hebr"},
    {"NotoSansDevanagari-Regular.ttf", 0, "Deva"},
    {"NotoSansBengali-Regular.ttf", 0, "Beng"},
    {"NotoSansGujarati-Regular.ttf", 0, "Gujr"},
    {"NotoSansGurmukhi-Regular.ttf", 0, "Guru"},
    {"NotoSansKannada-Regular.ttf", 0, "Knda"},
    {"NotoSansMalayalam-Regular.ttf", 0, "Mlym"},
    {"NotoSansOriya-Regular.ttf", 0, "Orya"},
    {"NotoSansTamil-Regular.ttf", 0, "Taml"},
    {"NotoSansTelugu-Regular.ttf", 0, "Telu"},
    {"NotoSansSinhala-Regular.ttf", 0, "Sinh"},
    {"NotoSansThai-Regular.ttf", 0, "Thai"},
    {"NotoSansLao-Regular.ttf", 0, "Laoo"},
    {"NotoSansKhmer-Regular.ttf", 0, "Khmr"},
    {"NotoSansMyanmar-Regular.ttf", 0, "Mymr"},
    {"NotoSansGeorgian-Regular.ttf", 0, "Geor"},
    {"NotoSansArmenian-Regular.ttf", 0, "Armn"},
    {"NotoSansEthiopic-Regular.ttf", 0, "Ethi"},
    // Latin with every accent and stacked mark, Greek and Cyrillic.
    {"NotoSans-Regular.ttf", 0, "Latn Grek Cyrl Zyyy"},
};

// ICU resolves the four-letter script name to its numeric code, and gives UCHAR_INVALID_CODE for a
// name it does not know.
int script_code(const std::string& short_name) {
  return u_getPropertyValueEnum(UCHAR_SCRIPT, short_name.c_str());
}

}  // namespace

// Fonts for the language come first, because Han characters are shared between languages but drawn
// differently. Entries may repeat a font listed earlier; FontChain gives both the same slot.
std::vector<FallbackFont> fallback_fonts_for(const std::string& language) {
  std::vector<FallbackFont> fonts;
  if (language == "ja" || language == "auto") {
    fonts = {{ROUNDED_JAPANESE, 0, "Hira Kana Hrkt Hani"}, {CJK, CJK_JP, "Hira Kana Hrkt Hani"}};
  } else if (language == "zh-tw") {
    // Tested before the general zh- prefix, which would otherwise choose the Simplified Chinese
    // face.
    fonts = {{CJK, CJK_TC, "Hani Bopo"}};
  } else if (language == "zh" || language.starts_with("zh-")) {
    fonts = {{CJK, CJK_SC, "Hani Bopo"}};
  } else if (language == "ko") {
    fonts = {{ROUNDED_HANGUL, 0, "Hang Hani"}, {CJK, CJK_KR, "Hang Hani"}};
  }
  // General CJK fallbacks: kana in Japanese faces, Han in the Simplified
  // Chinese face, Hangul in the rounded Hangul font.
  const FallbackFont general[] = {{ROUNDED_JAPANESE, 0, "Hira Kana Hrkt"},
                                  {CJK, CJK_JP, "Hira Kana Hrkt"},
                                  {CJK, CJK_SC, "Hani Bopo"},
                                  {ROUNDED_HANGUL, 0, "Hang"},
                                  {CJK, CJK_KR, "Hang"},
                                  {CJK, CJK_TC, "Bopo"}};
  // Appended one by one: GCC 12 misreads a range insert here as an overflow.
  for (const FallbackFont& font : general) fonts.push_back(font);
  for (const FallbackFont& font : SCRIPT_FONTS) fonts.push_back(font);
  return fonts;
}

FontChain::FontChain(const std::string& text_font, const std::optional<std::string>& symbol_font,
                     const std::string& language, const std::filesystem::path& fonts_dir)
    : language_(language) {
  // Pushed directly, not through slot_of, so the symbol font has its own slot even when it is the
  // same as the text font.
  fonts_.push_back({text_font, 0});
  fonts_.push_back({symbol_font.value_or(text_font), 0});
  // Returns the slot of an equal source or appends a new one. Faces of one collection differ by
  // index and get separate slots.
  const auto slot_of = [&](const FontSource& source) {
    auto it = std::find(fonts_.begin(), fonts_.end(), source);
    if (it != fonts_.end()) return static_cast<int>(it - fonts_.begin());
    fonts_.push_back(source);
    return static_cast<int>(fonts_.size() - 1);
  };

  std::map<int, std::vector<int>> listed;
  std::error_code error;
  for (const FallbackFont& fallback : fallback_fonts_for(language)) {
    const std::filesystem::path path = fonts_dir / fallback.file;
    // With an error code, exists reports a failed check as false instead of throwing, so the font
    // is skipped.
    if (!std::filesystem::exists(path, error)) continue;
    const int slot = slot_of({path.string(), fallback.face_index});
    std::istringstream scripts(fallback.scripts);
    for (std::string name; scripts >> name;) {
      // Slots keep the rank of the list. For "ko", with every file present and none doubling as
      // the text or symbol font, Hani gets slots 2, 3 and 6: rounded Hangul, Korean CJK,
      // Simplified Chinese CJK.
      auto& slots = listed[script_code(name)];
      if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
    }
  }

  // Everything after the listed fonts: the rest in chain order, the symbol
  // font (which covers many rare characters) before the other scripts' fonts.
  const auto complete = [&](std::vector<int> slots) {
    // The text font leads whatever the script. The Hani list above becomes 0, 2, 3, 6, then 1, 4,
    // 5, 7 and onwards.
    slots.insert(slots.begin(), TEXT_SLOT);
    std::vector<int> rest = {SYMBOL_SLOT};
    for (int slot = 2; slot < static_cast<int>(fonts_.size()); ++slot) rest.push_back(slot);
    for (int slot : rest)
      if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
    return slots;
  };
  // Must follow the loop above, since complete appends every slot and needs fonts_ to be final.
  for (auto& [script, slots] : listed) by_script_[script] = complete(slots);
  // If no font was listed for common characters, the empty list still yields the text font, the
  // symbol font and the rest.
  default_order_ = complete(listed[USCRIPT_COMMON]);
}

// A script without a listed font gets the default order, so the result always starts with the text
// font.
const std::vector<int>& FontChain::order_for(int script) const {
  auto it = by_script_.find(script);
  return it == by_script_.end() ? default_order_ : it->second;
}

}  // namespace pw::typeset
