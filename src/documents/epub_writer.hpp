#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// What a book's translation is written as: the paragraphs as plain text, the
// book translated, or the book with each translation after its original.
enum class EpubOutputFormat { text, translated, bilingual };

// "txt", "epub", "bilingual_epub"; nullopt for any other name.
std::optional<EpubOutputFormat> epub_output_format_of(std::string_view name);

// Beside <name>.epub: <name>_translation.txt / <name>_translation.epub /
// <name>_bilingual.epub for a single book, <name>_translated.txt /
// <name>_translated.epub / <name>_bilingual.epub for a book of a folder batch.
std::filesystem::path epub_book_output_path(const std::filesystem::path& book,
                                            EpubOutputFormat format);
std::filesystem::path epub_folder_output_path(const std::filesystem::path& book,
                                              EpubOutputFormat format);
// Every output path of either kind, in the order above (the status lists them).
std::vector<std::filesystem::path> epub_output_paths(const std::filesystem::path& book);

// The translations a bilingual book holds, read back from its segments as the
// extraction finds them (`bilingual`): each original followed by its
// translation, or a translation alone where it replaced its original (in a
// nav element). nullopt when they do not line up with `segments`, or when
// no original is found at all (a translated book, not a bilingual one).
std::optional<std::vector<std::string>> translations_in_bilingual(
    const std::vector<std::string>& segments, const std::vector<std::string>& bilingual);

// The class of a translation added after its original in a bilingual book.
inline constexpr const char* kBilingualTranslationClass = "pw-translation";

struct EpubWriteOptions {
  bool bilingual = false;
  std::string language;  // the translation's language tag ("fr")
};

// One content document with its segments translated, or nullopt when it
// cannot be rewritten faithfully (not well-formed XML, entities XML does not
// define, segments that differ from `segments`, segment elements nested in
// one another); the caller then copies it unchanged. `segments` are the
// document's segments as the extraction finds them, `translations` theirs.
//
// The text of a segment element is replaced by its translation. When all of
// the element's text lies inside one inline element (a link, an emphasis)
// the translation goes inside that element; otherwise inline markup is
// flattened into the translated text, elements holding no text (images,
// empty anchors) are kept before it, and the ids of removed elements stay on
// empty spans so links into the paragraph still land. A bilingual document
// keeps the original and adds a copy of the element after it, without ids,
// holding the translation and the class kBilingualTranslationClass (inside
// a nav element, whose heading must stand alone, it translates in place).
std::optional<std::string> translate_content_document(std::string_view xhtml,
                                                      std::span<const std::string> segments,
                                                      std::span<const std::string> translations,
                                                      const EpubWriteOptions& options, bool epub3);

// The package document with its language set to the translation's and its
// title marked as translated; nullopt when it cannot be rewritten faithfully.
std::optional<std::string> translate_package_document(std::string_view opf,
                                                      const EpubWriteOptions& options);

// Writes `book` translated to `output` (atomically): every entry copied in
// order, `mimetype` first and stored, the package and content documents
// rewritten. `segments` must be the book's segments as the extraction finds
// them now and `translations` one per segment; otherwise (the book changed
// since its segments were taken) EpubError is thrown and nothing is written.
void write_translated_epub(const std::filesystem::path& book, const std::filesystem::path& output,
                           const std::vector<std::string>& segments,
                           const std::vector<std::string>& translations,
                           const EpubWriteOptions& options);

}  // namespace pw
