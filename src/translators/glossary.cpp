/*
 * Reads and writes tab-separated glossaries, finds the terms a text uses, and prepares them for an
 * engine either as an instruction or as numbered placeholders that are put in before translation
 * and replaced after it. Formatting drops what parsing would skip, so a written entry is not lost
 * on the next reading. The store merges the files from a folder up to the workspace top and caches
 * each parsed file under its modification time and size; its lock guards the cache, not the file
 * access.
 */
#include "translators/glossary.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "translators/digest.hpp"

namespace fs = std::filesystem;

namespace pw {

namespace {

// The fields are views into the caller's buffer and must not outlive it. Empty fields are kept:
// "a\t\tb" gives three, and an empty line gives one empty field.
std::vector<std::string_view> split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t at = line.find(separator);
    fields.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return fields;
    line.remove_prefix(at + 1);
  }
}

// Tabs are left alone, and '\r' goes only from the end, where a CRLF line break leaves it.
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.back() == '\r' || text.back() == ' ')) {
    if (text.front() == ' ')
      text.remove_prefix(1);
    else
      text.remove_suffix(1);
  }
  return text;
}

// Makes a field fit on one line of the file. U+FEFF is removed before the trim, so that spaces
// hidden behind one are trimmed as well.
std::string one_line(std::string_view field) {
  std::string clean(field);
  for (char& c : clean) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  // An invisible U+FEFF would be taken for a byte-order mark at the start.
  for (std::size_t at; (at = clean.find("\xEF\xBB\xBF")) != std::string::npos;) clean.erase(at, 3);
  // Trimmed after the replacement: a line break at either end must not stay
  // behind as a space that the next reading would trim.
  return std::string(trim_spaces(clean));
}

// Bytes of multi-byte UTF-8 characters are 0x80 or above and so never count as word bytes; a term
// next to one is still whole.
bool is_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether `term` occurs in `text` at `at` as a whole term (see terms_in).
bool whole_term_at(std::string_view text, std::string_view term, std::size_t at) {
  // The term must not be empty, since front() and back() are read below. A term running past the
  // end of the text compares unequal here.
  if (text.compare(at, term.size(), term) != 0) return false;
  const std::size_t end = at + term.size();
  // Each edge is checked only if the term itself has a word byte there. "Ann" at 0 in "Annual"
  // ends at 3, where 'n' is followed by 'u', so it is refused.
  if (is_word_byte(static_cast<unsigned char>(term.front())) && at > 0 &&
      is_word_byte(static_cast<unsigned char>(text[at - 1])))
    return false;
  return !(is_word_byte(static_cast<unsigned char>(term.back())) && end < text.size() &&
           is_word_byte(static_cast<unsigned char>(text[end])));
}

// A refused position does not end the search: in "Annual Ann" the hit at 0 fails and the one at 7
// counts.
bool occurs(std::string_view text, std::string_view term) {
  for (std::size_t at = text.find(term); at != std::string_view::npos; at = text.find(term, at + 1))
    if (whole_term_at(text, term, at)) return true;
  return false;
}

}  // namespace

Glossary parse_glossary_tsv(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
  Glossary entries;
  for (std::string_view line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A comment may be indented: a term saved from "  # x" would otherwise
    // come back as a comment.
    if (const std::string_view bare = trim_spaces(line); bare.empty() || bare.front() == '#')
      continue;
    const std::vector<std::string_view> fields = split(line, '\t');
    if (fields.size() < 2) continue;
    // Fields after the third are ignored. Repeated source terms are all kept here; for_folder()
    // picks the first.
    GlossaryEntry entry{std::string(trim_spaces(fields[0])), std::string(trim_spaces(fields[1])),
                        fields.size() > 2 ? std::string(trim_spaces(fields[2])) : ""};
    if (entry.source.empty() || entry.target.empty()) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string format_glossary_tsv(const Glossary& entries) {
  std::string text;
  for (const GlossaryEntry& entry : entries) {
    const std::string source = one_line(entry.source), target = one_line(entry.target);
    // Reading would skip it: no term, or a line that reads as a comment (a
    // term whose '#' was hidden behind an invisible U+FEFF, say).
    if (source.empty() || target.empty() || source.front() == '#') continue;
    text += source;
    text += '\t';
    text += target;
    if (std::string note = one_line(entry.note); !note.empty()) text += '\t' + note;
    text += '\n';
  }
  return text;
}

Glossary terms_in(std::string_view text, const Glossary& glossary) {
  Glossary found;
  for (const GlossaryEntry& entry : glossary) {
    if (!entry.source.empty() && occurs(text, entry.source)) found.push_back(entry);
  }
  return found;
}

std::string glossary_instruction(const Glossary& terms) {
  if (terms.empty()) return "";
  std::string instruction = "Use these translations for names and terms: ";
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) instruction += "; ";
    instruction += terms[i].source + " \u2192 " + terms[i].target;
  }
  return instruction;
}

// The digest depends on the order of the terms and leaves the notes out, so editing a note does
// not change it.
std::string glossary_version(const Glossary& terms) {
  if (terms.empty()) return "";
  std::uint64_t hash = fnv1a64("");
  for (const GlossaryEntry& entry : terms) {
    hash = fnv1a64(entry.source, hash);
    // The separators keep pairs apart that would otherwise join to the same bytes, such as "ab",
    // "c" and "a", "bc".
    hash = fnv1a64(std::string_view("\t", 1), hash);
    hash = fnv1a64(entry.target, hash);
    hash = fnv1a64(std::string_view("\n", 1), hash);
  }
  // 16 digits, padded with zeros, and the terminator.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

ProtectedText protect_terms(std::string_view text, const Glossary& terms) {
  // Longer terms first, so "New York" is taken before "York".
  std::vector<const GlossaryEntry*> order;
  for (const GlossaryEntry& entry : terms) {
    if (!entry.source.empty()) order.push_back(&entry);
  }
  // Length is in bytes. The stable sort keeps glossary order among equals, so the first of two
  // entries with the same source wins.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return a->source.size() > b->source.size();
  });
  // One pass over the original text, so no term is looked for inside a placeholder.
  ProtectedText result;
  // The placeholder number of each sorted term, -1 until its first use. Numbers follow the order
  // of appearance, so targets holds only terms that occur. With "York" and "New York", the text
  // "York in New York" becomes "[[0]] in [[1]]", and targets[0] is the translation of "York".
  std::vector<int> index(order.size(), -1);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t taken = 0;
    for (std::size_t t = 0; t < order.size() && taken == 0; ++t) {
      const std::string& source = order[t]->source;
      if (!whole_term_at(text, source, at)) continue;
      if (index[t] < 0) {
        index[t] = static_cast<int>(result.targets.size());
        result.targets.push_back(order[t]->target);
      }
      result.text += "[[" + std::to_string(index[t]) + "]]";
      taken = source.size();
    }
    if (taken == 0) {
      // Copying byte by byte keeps multi-byte characters intact, because their bytes follow in the
      // same order.
      result.text += text[at];
      taken = 1;
    }
    at += taken;
  }
  // A text that already holds something read as a placeholder ("[[0]]") would
  // have it replaced on the way back: such a text is sent as it is.
  if (!result.targets.empty() && restore_terms(text, result.targets) != text)
    return {.text = std::string(text), .targets = {}};
  return result;
}

// Scans once from left to right. Inserted targets are not scanned again, so a target that looks
// like a placeholder stays as it is.
std::string restore_terms(std::string_view translated, const std::vector<std::string>& targets) {
  if (targets.empty()) return std::string(translated);
  std::string result;
  std::size_t i = 0;
  auto skip_spaces = [&](std::size_t at) {
    while (at < translated.size() && translated[at] == ' ') ++at;
    return at;
  };
  while (i < translated.size()) {
    // [ [ digits ] ] with optional spaces between the pieces
    std::size_t at = i;
    bool matched = false;
    if (translated[at] == '[') {
      at = skip_spaces(at + 1);
      if (at < translated.size() && translated[at] == '[') {
        at = skip_spaces(at + 1);
        std::size_t digits_end = at;
        // At most six digits are taken, which keeps std::stoul in range; a seventh then fails the
        // test for ']' and the text is copied unchanged.
        while (digits_end < translated.size() && translated[digits_end] >= '0' &&
               translated[digits_end] <= '9' && digits_end - at < 6)
          ++digits_end;
        if (digits_end > at) {
          const std::size_t index = std::stoul(std::string(translated.substr(at, digits_end - at)));
          std::size_t close = skip_spaces(digits_end);
          if (close < translated.size() && translated[close] == ']') {
            close = skip_spaces(close + 1);
            // A number without a target, such as "[[7]]" with two targets, stays in the text.
            if (close < translated.size() && translated[close] == ']' && index < targets.size()) {
              result += targets[index];
              i = close + 1;
              matched = true;
            }
          }
        }
      }
    }
    // Only one byte is passed over, so a placeholder may start at the next one: "[[[0]]" gives "["
    // and then the target.
    if (!matched) result += translated[i++];
  }
  return result;
}

GlossaryStore::GlossaryStore(fs::path files_dir) : files_dir_(std::move(files_dir)) {}

Glossary GlossaryStore::read_cached(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::is_regular_file(status)) {
    std::lock_guard guard(lock_);
    // Forgets a file that has gone, so its old entries are not kept.
    cache_.erase(file.string());
    return {};
  }
  // Taken before the file is read: if it changes in between, the cache holds the older time and
  // size, and the next call that sees different ones reads again.
  const auto modified = fs::last_write_time(file, ec);
  const auto size = fs::file_size(file, ec);
  {
    std::lock_guard guard(lock_);
    if (auto it = cache_.find(file.string());
        it != cache_.end() && it->second.modified == modified && it->second.size == size)
      return it->second.entries;
  }
  Glossary entries;
  try {
    entries = parse_glossary_tsv(read_file(file));
  } catch (const std::exception& e) {
    spdlog::warn("Could not read the glossary {}: {}", file.string(), e.what());
    // Nothing is cached on failure, so the next call tries again.
    return {};
  }
  std::lock_guard guard(lock_);
  cache_[file.string()] = Cached{modified, size, entries};
  return entries;
}

Glossary GlossaryStore::read(const fs::path& folder) {
  return read_cached(folder / FILE_NAME);
}

Glossary GlossaryStore::for_folder(const fs::path& folder) {
  const fs::path top = resolve_path(files_dir_).value_or(files_dir_.lexically_normal());
  fs::path at = folder.empty() ? top : resolve_path(folder).value_or(folder.lexically_normal());
  // From here on the walk starts at the top or below it, which is what lets it end there.
  if (!is_within(top, at)) at = top;
  Glossary merged;
  std::unordered_set<std::string> seen;
  for (;;) {
    for (GlossaryEntry& entry : read_cached(at / FILE_NAME)) {
      // The nearest file is read first, so a source already seen is an override and the parent's
      // entry is dropped. Moving is fine, as read_cached() returns a copy.
      if (seen.insert(entry.source).second) merged.push_back(std::move(entry));
    }
    // For the workspace /w, the folder /w/a/b reads /w/a/b, /w/a and /w. The parent checks end the
    // loop at a file system root.
    if (at == top || !at.has_parent_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
  return merged;
}

void GlossaryStore::write(const fs::path& folder, const Glossary& entries) {
  write_file_atomically(folder / FILE_NAME, format_glossary_tsv(entries));
}

}  // namespace pw
