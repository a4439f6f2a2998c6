/*
 * Builds output paths by putting a suffix between a file's stem and its extension, and recognises
 * outputs later by those same suffixes. The builders work on the path alone; is_document_output
 * may also read the file's folder. A suffix used in a builder has to be known to the matching test
 * below, or a batch would take its own results as input.
 */
#include "documents/output_names.hpp"

#include "core/paths.hpp"

namespace pw {

namespace fs = std::filesystem;

std::string output_name(std::string_view input_name, std::string_view suffix) {
  const std::size_t dot = input_name.rfind('.');
  // A leading or trailing dot starts no extension, so the suffix goes at the very end: ".notes"
  // becomes ".notes_translation". Otherwise the last dot counts: "a.b.txt" becomes
  // "a.b_translation.txt".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == input_name.size())
    return std::string(input_name) + std::string(suffix);
  return std::string(input_name.substr(0, dot)) + std::string(suffix) +
         std::string(input_name.substr(dot));
}

fs::path output_beside(const fs::path& input, std::string_view suffix) {
  return input.parent_path() / output_name(input.filename().string(), suffix);
}

fs::path text_file_output(const fs::path& file, bool bilingual, bool in_batch) {
  if (bilingual) return output_beside(file, output_suffix::bilingual);
  return output_beside(file, in_batch ? output_suffix::translated : output_suffix::translation);
}

fs::path manga_page_output(const fs::path& page) {
  return page.parent_path() /
         (page.stem().string() + std::string(output_suffix::manga_translation) + ".jpg");
}

fs::path manga_folder_page_output(const fs::path& page, const fs::path& output_folder) {
  if (!output_folder.empty()) return output_folder / page.filename();
  return output_beside(page, output_suffix::translated);
}

bool is_document_output(const fs::path& file) {
  if (stem_ends_with_any(
          file, {output_suffix::translation, output_suffix::translated, output_suffix::bilingual}))
    return true;
  // A proofreading script only beside the work it was exported from (a
  // folder "ch1", a page or book "ch1.<ext>"): "film_script.txt" alone is a
  // text like any other.
  const std::string stem = file.stem().string();
  if (!stem.ends_with(output_suffix::script)) return false;
  const std::string work = stem.substr(0, stem.size() - output_suffix::script.size());
  // Errors are collected here instead of thrown: a folder that cannot be read ends the loop, and
  // the file counts as an ordinary document.
  std::error_code ec;
  if (fs::exists(file.parent_path() / work, ec)) return true;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().stem() == work && it->path() != file) return true;
  return false;
}

// Goes by the name alone; a page saved under an output folder keeps its own name and gains no
// suffix to match.
bool is_page_output(const fs::path& file) {
  return stem_ends_with_any(file, {output_suffix::translated, output_suffix::manga_translation});
}

}  // namespace pw
