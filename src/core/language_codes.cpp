/*
 * Translates between language codes and English names. One ordered list of rows is the source; on
 * first use tables() builds two lookups from it, one by code and one by casefolded name, and adds
 * two Norwegian forms that the list itself does not return. normalize_language_code trims and
 * casefolds its input, then tries codes before names; language_code_to_name goes through it first
 * and looks up the name of the resulting code. The lookups are built once and only read
 * afterwards.
 */
#include "core/language_codes.hpp"

#include <unordered_map>

#include "core/text.hpp"

namespace pw {

namespace {

// name_by_code points at strings owned by the static lists rather than copying them, so those
// lists must stay alive and unchanged for as long as the lookups are used.
struct Tables {
  std::unordered_map<std::string, const std::string*> name_by_code;
  std::unordered_map<std::string, std::string> code_by_folded_name;
};

const Tables& tables() {
  static const Tables built = [] {
    Tables t;
    for (const auto& [code, name] : language_code_to_name_table()) {
      t.name_by_code.emplace(code, &name);
      // Later rows win: "hebrew" -> "he", "japanese" -> "ja".
      if (code != "auto") t.code_by_folded_name[casefold_utf8(name)] = code;
    }
    t.code_by_folded_name["auto"] = "auto";
    // Written forms the page's list names only as one language, which
    // Apertium translates between.
    static const std::pair<std::string, std::string> written_norwegian[] = {
        {"nb", "Norwegian Bokmål"}, {"nn", "Norwegian Nynorsk"}};
    // The array is static because name_by_code keeps pointers to its names after this lambda has
    // returned.
    for (const auto& [code, name] : written_norwegian) {
      t.name_by_code.emplace(code, &name);
      t.code_by_folded_name[casefold_utf8(name)] = code;
    }
    return t;
  }();
  return built;
}

}  // namespace

// Codes must be written in casefolded form, because lookups compare them with casefolded input.
// Row order matters where a name occurs twice: "iw" and "he" are both Hebrew, and the later one
// becomes the code for that name.
const std::vector<std::pair<std::string, std::string>>& language_code_to_name_table() {
  static const std::vector<std::pair<std::string, std::string>> table{
      {"auto", "Japanese"},
      {"af", "Afrikaans"},
      {"sq", "Albanian"},
      {"am", "Amharic"},
      {"ar", "Arabic"},
      {"hy", "Armenian"},
      {"az", "Azerbaijani"},
      {"eu", "Basque"},
      {"be", "Belarusian"},
      {"bn", "Bengali"},
      {"bs", "Bosnian"},
      {"bg", "Bulgarian"},
      {"ca", "Catalan"},
      {"ceb", "Cebuano"},
      {"ny", "Chichewa"},
      {"zh", "Chinese"},
      {"zh-cn", "Chinese (Simplified)"},
      {"zh-tw", "Chinese (Traditional)"},
      {"co", "Corsican"},
      {"hr", "Croatian"},
      {"cs", "Czech"},
      {"da", "Danish"},
      {"nl", "Dutch"},
      {"en", "English"},
      {"eo", "Esperanto"},
      {"et", "Estonian"},
      {"tl", "Filipino"},
      {"fi", "Finnish"},
      {"fr", "French"},
      {"fy", "Frisian"},
      {"gl", "Galician"},
      {"ka", "Georgian"},
      {"de", "German"},
      {"el", "Greek"},
      {"gu", "Gujarati"},
      {"ht", "Haitian Creole"},
      {"ha", "Hausa"},
      {"haw", "Hawaiian"},
      {"iw", "Hebrew"},
      {"he", "Hebrew"},
      {"hi", "Hindi"},
      {"hmn", "Hmong"},
      {"hu", "Hungarian"},
      {"is", "Icelandic"},
      {"ig", "Igbo"},
      {"id", "Indonesian"},
      {"ga", "Irish"},
      {"it", "Italian"},
      {"ja", "Japanese"},
      {"jw", "Javanese"},
      {"kn", "Kannada"},
      {"kk", "Kazakh"},
      {"km", "Khmer"},
      {"ko", "Korean"},
      {"ku", "Kurdish"},
      {"ky", "Kyrgyz"},
      {"lo", "Lao"},
      {"la", "Latin"},
      {"lv", "Latvian"},
      {"lt", "Lithuanian"},
      {"lb", "Luxembourgish"},
      {"mk", "Macedonian"},
      {"mg", "Malagasy"},
      {"ms", "Malay"},
      {"ml", "Malayalam"},
      {"mt", "Maltese"},
      {"mi", "Maori"},
      {"mr", "Marathi"},
      {"mn", "Mongolian"},
      {"my", "Myanmar (Burmese)"},
      {"ne", "Nepali"},
      {"no", "Norwegian"},
      {"or", "Odia"},
      {"ps", "Pashto"},
      {"fa", "Persian"},
      {"pl", "Polish"},
      {"pt", "Portuguese"},
      {"pa", "Punjabi"},
      {"ro", "Romanian"},
      {"ru", "Russian"},
      {"sm", "Samoan"},
      {"gd", "Scots Gaelic"},
      {"sr", "Serbian"},
      {"st", "Sesotho"},
      {"sn", "Shona"},
      {"sd", "Sindhi"},
      {"si", "Sinhala"},
      {"sk", "Slovak"},
      {"sl", "Slovenian"},
      {"so", "Somali"},
      {"es", "Spanish"},
      {"su", "Sundanese"},
      {"sw", "Swahili"},
      {"sv", "Swedish"},
      {"tg", "Tajik"},
      {"ta", "Tamil"},
      {"te", "Telugu"},
      {"th", "Thai"},
      {"tr", "Turkish"},
      {"uk", "Ukrainian"},
      {"ur", "Urdu"},
      {"ug", "Uyghur"},
      {"uz", "Uzbek"},
      {"vi", "Vietnamese"},
      {"cy", "Welsh"},
      {"xh", "Xhosa"},
      {"yi", "Yiddish"},
      {"yo", "Yoruba"},
      {"zu", "Zulu"}};
  return table;
}

// Codes win over names, so "iw" stays "iw" although the name "Hebrew" gives "he". " JA " is
// trimmed to "JA", folded to "ja" and found as a code; "Norwegian Nynorsk" is no code and is found
// by name as "nn".
std::string normalize_language_code(std::optional<std::string_view> value,
                                    std::string_view fallback) {
  if (!value) return std::string(fallback);
  const std::string_view trimmed = trim_unicode(*value);
  if (trimmed.empty()) return std::string(fallback);
  const std::string folded = casefold_utf8(trimmed);
  if (tables().name_by_code.count(folded)) return folded;
  if (auto it = tables().code_by_folded_name.find(folded); it != tables().code_by_folded_name.end())
    return it->second;
  return std::string(trimmed);
}

std::string language_code_to_name(std::optional<std::string_view> value,
                                  std::string_view fallback) {
  if (!value) return std::string(fallback);
  const std::string_view trimmed = trim_unicode(*value);
  if (trimmed.empty()) return std::string(fallback);
  // `trimmed` is not blank here, so the fallback passed along is not used. Unknown text comes back
  // in its own case, hence the second folding; "japanese" becomes "ja" and then "Japanese".
  const std::string code = casefold_utf8(normalize_language_code(trimmed, trimmed));
  if (auto it = tables().name_by_code.find(code); it != tables().name_by_code.end())
    return *it->second;
  return std::string(trimmed);
}

}  // namespace pw
