#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// Where the Apertium engine looks for its programs and its language data.
struct ApertiumSetup {
  std::vector<std::filesystem::path> program_dirs;  // searched in order, like PATH
  std::vector<std::filesystem::path> data_dirs;     // each may hold modes/<pair>.mode
  // PATH's folders; the data Debian's packages install, then a local build's.
  static ApertiumSetup from_environment();
};

// One installed translation direction, in our language codes.
struct ApertiumPair {
  std::string source;  // "en"
  std::string target;  // "es"
  std::filesystem::path mode;
  std::string name() const { return source + "-" + target; }
};

// Our code for an Apertium language code ("eng" -> "en", "es" -> "es");
// nothing for a code we do not know.
std::optional<std::string> language_of_apertium_code(std::string_view code);
// The codes a request's language may be served by: itself and, where our
// language list has one code for what Apertium splits ("no" for Bokmål,
// "sr"/"hr"/"bs" for Serbo-Croatian), Apertium's.
std::vector<std::string> apertium_candidates(std::string_view code);

// What Apertium has installed: whether the `apertium` program is there and
// which pairs its modes offer. Read from disk by refresh() (not on the event
// loop); the other calls answer from the last reading. Thread-safe.
class ApertiumCatalog {
 public:
  explicit ApertiumCatalog(ApertiumSetup setup);
  ApertiumCatalog(const ApertiumCatalog&) = delete;
  ApertiumCatalog& operator=(const ApertiumCatalog&) = delete;

  void refresh();
  bool installed() const;
  // Sorted by name, one mode per direction.
  std::vector<ApertiumPair> pairs() const;
  std::vector<std::string> pair_names() const;
  std::optional<ApertiumPair> find(std::string_view source, std::string_view target) const;
  // The program's full path found in the program folders; empty when absent.
  std::filesystem::path program(std::string_view name) const;

 private:
  const ApertiumSetup setup_;
  mutable std::mutex lock_;
  bool installed_ = false;
  std::vector<ApertiumPair> pairs_;
};

}  // namespace pw
