#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pw {

// One line of a glossary.tsv: a source term, its translation and an optional note.
struct GlossaryEntry {
  std::string source;
  std::string target;
  std::string note;
  bool operator==(const GlossaryEntry&) const = default;
};
using Glossary = std::vector<GlossaryEntry>;

// glossary.tsv: UTF-8, one entry per line, fields separated by a tab:
// source term, target term, optional note. Blank lines, lines starting with
// '#' and lines without a source or target term are skipped.
Glossary parse_glossary_tsv(std::string_view text);
// The file form of `entries`; tabs and line breaks inside a field become spaces.
std::string format_glossary_tsv(const Glossary& entries);

// The entries whose source term occurs in `text`, in glossary order. A term
// that starts or ends with an ASCII letter or digit must not continue a word
// of such characters ("Ann" does not occur in "Annual"); other scripts match
// anywhere.
Glossary terms_in(std::string_view text, const Glossary& glossary);

// "Use these translations for names and terms: A → B; C → D" for `terms`
// (none: empty).
std::string glossary_instruction(const Glossary& terms);

// A short digest of `terms` (source and target), empty for none: part of the
// translation memory's key, so a changed term misses.
std::string glossary_version(const Glossary& terms);

// For engines without instructions: each term of `text` is replaced by a
// placeholder that survives translation, and restored as its target term.
struct ProtectedText {
  std::string text;
  std::vector<std::string> targets;  // placeholder i stands for targets[i]
};
ProtectedText protect_terms(std::string_view text, const Glossary& terms);
// Replaces the placeholders in a translation by their target terms; spaces a
// translation put inside a placeholder are tolerated.
std::string restore_terms(std::string_view translated, const std::vector<std::string>& targets);

// The glossaries of the workspace: a folder's glossary.tsv and those of its
// parents up to the workspace folder, the nearest file winning per source
// term. Files are read again when they change. Thread-safe; reads files, so
// not for the event loop.
class GlossaryStore {
 public:
  explicit GlossaryStore(std::filesystem::path files_dir);
  GlossaryStore(const GlossaryStore&) = delete;
  GlossaryStore& operator=(const GlossaryStore&) = delete;

  static constexpr const char* FILE_NAME = "glossary.tsv";

  // The merged glossary for a document in `folder` (empty: the workspace
  // folder): the nearest folder's entries first, then the parents' that it
  // does not override. A folder outside the workspace gets only the
  // workspace folder's glossary.
  Glossary for_folder(const std::filesystem::path& folder);
  // The entries of `folder`'s own file (none when there is no file).
  Glossary read(const std::filesystem::path& folder);
  // Writes `folder`'s file atomically. Throws std::runtime_error.
  void write(const std::filesystem::path& folder, const Glossary& entries);

  const std::filesystem::path& files_dir() const { return files_dir_; }

 private:
  struct Cached {
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    Glossary entries;
  };
  Glossary read_cached(const std::filesystem::path& file);

  std::filesystem::path files_dir_;
  std::mutex lock_;
  std::unordered_map<std::string, Cached> cache_;
};

}  // namespace pw
