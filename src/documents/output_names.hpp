#pragma once

// Where every job writes its output, by the one set of names: a single file's
// output ends in "_translation", a folder batch's in "_translated", a
// bilingual one in "_bilingual", a translated page in "_manga_translation".

#include <filesystem>
#include <string>
#include <string_view>

namespace pw {

namespace output_suffix {
inline constexpr std::string_view translation = "_translation";
inline constexpr std::string_view translated = "_translated";
inline constexpr std::string_view bilingual = "_bilingual";
inline constexpr std::string_view manga_translation = "_manga_translation";
inline constexpr std::string_view script = "_script";  // a proofreading script
}  // namespace output_suffix

// notes.txt -> notes_translation.txt; A.TXT -> A_translation.TXT.
std::string output_name(std::string_view input_name, std::string_view suffix);
// `input`'s output of `suffix` in its own folder.
std::filesystem::path output_beside(const std::filesystem::path& input, std::string_view suffix);

// A text file's: _translation (single) or _translated (in a batch), or
// _bilingual for either when bilingual.
std::filesystem::path text_file_output(const std::filesystem::path& file, bool bilingual,
                                       bool in_batch);
// A single page's translated image: <stem>_manga_translation.jpg.
std::filesystem::path manga_page_output(const std::filesystem::path& page);
// A folder batch's page: under `output_folder` by its own name when one is
// given, else <stem>_translated.<ext> beside it.
std::filesystem::path manga_folder_page_output(const std::filesystem::path& page,
                                               const std::filesystem::path& output_folder);

// Whether a document is one of our outputs (a proofreading script beside
// its work among them), which folder batches never take as input. Looks at
// the file's folder: blocking.
bool is_document_output(const std::filesystem::path& file);
// Whether an image is a translated page, which page listings leave out.
bool is_page_output(const std::filesystem::path& file);

}  // namespace pw
