/*
 * Scans the `modes` folder of each data directory and turns the mode file names into a list of
 * translation directions in our language codes. refresh() does the scanning on local variables and
 * stores the result under the mutex; the queries read that stored result under the same mutex.
 * Until the first refresh() the catalogue reports nothing installed and no pairs. program() stands
 * apart: it looks at the disk on each call and takes no lock, since the setup it reads is const.
 */
#include "translators/apertium_catalog.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

namespace pw {

namespace {

// Apertium names most languages by their three-letter code; a few older
// pairs use two letters, which are ours already.
const std::map<std::string, std::string, std::less<>>& three_letter_codes() {
  // The transparent std::less<> lets find() take a string_view without building a string. Two
  // codes may lead to one of ours: "msa" and "zlm" both give "ms".
  static const std::map<std::string, std::string, std::less<>> table{
      {"afr", "af"}, {"ara", "ar"}, {"arg", "an"}, {"ast", "ast"}, {"bel", "be"},  {"bre", "br"},
      {"bul", "bg"}, {"cat", "ca"}, {"ces", "cs"}, {"cym", "cy"},  {"dan", "da"},  {"deu", "de"},
      {"eng", "en"}, {"epo", "eo"}, {"eus", "eu"}, {"fin", "fi"},  {"fra", "fr"},  {"frp", "frp"},
      {"gla", "gd"}, {"gle", "ga"}, {"glg", "gl"}, {"hbs", "sh"},  {"hin", "hi"},  {"ind", "id"},
      {"isl", "is"}, {"ita", "it"}, {"kaz", "kk"}, {"kir", "ky"},  {"mkd", "mk"},  {"mlt", "mt"},
      {"msa", "ms"}, {"nld", "nl"}, {"nno", "nn"}, {"nob", "nb"},  {"nor", "no"},  {"oci", "oc"},
      {"pol", "pl"}, {"por", "pt"}, {"ron", "ro"}, {"rus", "ru"},  {"slk", "sk"},  {"slv", "sl"},
      {"sme", "se"}, {"spa", "es"}, {"srd", "sc"}, {"swe", "sv"},  {"szl", "szl"}, {"tat", "tt"},
      {"tur", "tr"}, {"ukr", "uk"}, {"urd", "ur"}, {"uzb", "uz"},  {"zlm", "ms"},
  };
  return table;
}

// Compares with 'a' to 'z' directly, so the locale plays no part. The empty test is needed because
// all_of() accepts an empty range.
bool lowercase_letters(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// "eng-spa" -> {"en", "es"}; variants ("spa-cat_valencia") and other modes
// ("eco-fr-es") are not pairs.
std::optional<std::pair<std::string, std::string>> pair_of_mode(std::string_view stem) {
  const std::size_t dash = stem.find('-');
  if (dash == std::string_view::npos || stem.find('-', dash + 1) != std::string_view::npos)
    return std::nullopt;
  // An empty or unknown half gives no pair, which is how "cat_valencia" falls out. Two codes that
  // lead to one of ours, as in "msa-zlm", would be a direction from "ms" to itself and are dropped
  // as well.
  auto source = language_of_apertium_code(stem.substr(0, dash));
  auto target = language_of_apertium_code(stem.substr(dash + 1));
  if (!source || !target || *source == *target) return std::nullopt;
  return std::make_pair(*source, *target);
}

bool executable(const std::filesystem::path& file) {
  // With the error_code a missing path gives false instead of an exception. The regular-file test
  // matters because folders normally carry the execute bit and would pass access() alone.
  std::error_code error;
  return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> language_of_apertium_code(std::string_view code) {
  // Two lowercase letters are returned as they stand, without a look in the table.
  if (code.size() == 2 && lowercase_letters(code)) return std::string(code);
  if (auto it = three_letter_codes().find(code); it != three_letter_codes().end())
    return it->second;
  return std::nullopt;
}

std::vector<std::string> apertium_candidates(std::string_view code) {
  // The code itself goes first, so find() prefers a pair under that very code: "no" gives "no",
  // then "nb".
  std::vector<std::string> codes{std::string(code)};
  if (code == "no") codes.push_back("nb");
  if (code == "sr" || code == "hr" || code == "bs") codes.push_back("sh");
  return codes;
}

ApertiumSetup ApertiumSetup::from_environment() {
  ApertiumSetup setup;
  const char* path = std::getenv("PATH");
  // The fallback serves only an unset PATH; one that is set but empty yields no program folders.
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // A shell reads an empty entry as the current folder; here it is skipped.
    if (!dir.empty()) setup.program_dirs.emplace_back(dir);
    // The last entry has no colon after it, and npos + 1 would wrap to 0 and read the same entry
    // for ever.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  setup.data_dirs = {"/usr/share/apertium", "/usr/local/share/apertium"};
  return setup;
}

ApertiumCatalog::ApertiumCatalog(ApertiumSetup setup) : setup_(std::move(setup)) {}

std::filesystem::path ApertiumCatalog::program(std::string_view name) const {
  for (const auto& dir : setup_.program_dirs) {
    std::filesystem::path candidate = dir / name;
    if (executable(candidate)) return candidate;
  }
  return {};
}

void ApertiumCatalog::refresh() {
  const bool installed = !program("apertium").empty();
  std::vector<ApertiumPair> found;
  for (const auto& data_dir : setup_.data_dirs) {
    // A missing `modes` folder sets the error and ends this loop at once, so the pairs of the
    // other data folders are still read.
    std::error_code error;
    for (std::filesystem::directory_iterator it(data_dir / "modes", error), end;
         !error && it != end; it.increment(error)) {
      const std::filesystem::path& file = it->path();
      if (file.extension() != ".mode") continue;
      auto pair = pair_of_mode(file.stem().string());
      if (!pair) continue;
      found.push_back({pair->first, pair->second, file});
    }
  }
  // Two modes of one direction ("es-pt", "spa-por"): the three-letter one,
  // as the newer data, then the first data folder's.
  auto older_naming = [](const ApertiumPair& pair) {
    // The dash is at index 3 in "spa-por" and at 2 in "es-pt". As false sorts before true, the
    // three-letter name comes first.
    return pair.mode.stem().string().find('-') != 3;
  };
  // unique() compares neighbours and keeps the first of a run, so one direction's modes must stand
  // together with the preferred one in front. A stable sort keeps the data folders' order among
  // equals.
  std::stable_sort(found.begin(), found.end(), [&](const ApertiumPair& a, const ApertiumPair& b) {
    if (a.name() != b.name()) return a.name() < b.name();
    return older_naming(a) < older_naming(b);
  });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const ApertiumPair& a, const ApertiumPair& b) {
                            return a.name() == b.name();
                          }),
              found.end());
  // Taken only for the swap, so readers do not wait for the disk and see both values from one
  // reading.
  std::lock_guard hold(lock_);
  installed_ = installed;
  pairs_ = std::move(found);
}

bool ApertiumCatalog::installed() const {
  std::lock_guard hold(lock_);
  return installed_;
}

std::vector<ApertiumPair> ApertiumCatalog::pairs() const {
  std::lock_guard hold(lock_);
  return pairs_;
}

std::vector<std::string> ApertiumCatalog::pair_names() const {
  std::lock_guard hold(lock_);
  std::vector<std::string> names;
  names.reserve(pairs_.size());
  for (const ApertiumPair& pair : pairs_) names.push_back(pair.name());
  return names;
}

std::optional<ApertiumPair> ApertiumCatalog::find(std::string_view source,
                                                  std::string_view target) const {
  std::lock_guard hold(lock_);
  // For "no" to "sr" the order is no-sr, no-sh, nb-sr, nb-sh. The pair returned carries the codes
  // that matched, which may differ from those asked for.
  for (const std::string& s : apertium_candidates(source)) {
    for (const std::string& t : apertium_candidates(target)) {
      for (const ApertiumPair& pair : pairs_) {
        if (pair.source == s && pair.target == t) return pair;
      }
    }
  }
  return std::nullopt;
}

}  // namespace pw
