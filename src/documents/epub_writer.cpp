/*
 * Builds a translated or bilingual copy of an EPUB from two parallel lists, the segments and their
 * translations. The lists are consumed document by document in manifest order, and the book's text
 * must still equal the segments or the write is refused. Within a document, the segments found by
 * HTML parsing are matched to XML elements by byte offset, and only then is the tree changed.
 * Documents that cannot be rewritten are copied as they are. The new archive is assembled in
 * memory and goes to the output file at the very end.
 */
#include "documents/epub_writer.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "core/files.hpp"
#include "core/text.hpp"
#include "documents/epub_reader.hpp"
#include "documents/epub_text.hpp"
#include "documents/output_names.hpp"
#include "documents/zip_archive.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Whitespace-only text is kept, so everything not translated is written
// back as it was read.
constexpr unsigned kParseFlags = pugi::parse_full | pugi::parse_ws_pcdata;
// Raw format adds no indentation, which would change the text. A declaration in the source is a
// parsed node and is still written; the flag only stops pugixml from adding one where there was
// none.
constexpr unsigned kSaveFlags = pugi::format_raw | pugi::format_no_declaration;
constexpr const char* kChanged =
    "This book has changed since its translation began; delete its progress file to start again";

// Only the last extension is dropped: "a.b.epub" with the suffix "_x.txt" becomes "a.b_x.txt".
fs::path beside(const fs::path& book, const char* suffix) {
  return book.parent_path() / (book.stem().string() + suffix);
}

// A bilingual book is <name>_bilingual.epub either way; the translation's
// name differs between single books and folder batches.
fs::path output_of(const fs::path& book, EpubOutputFormat format, std::string_view suffix) {
  if (format == EpubOutputFormat::bilingual)
    return beside(book, (std::string(output_suffix::bilingual) + ".epub").c_str());
  return beside(
      book, (std::string(suffix) + (format == EpubOutputFormat::text ? ".txt" : ".epub")).c_str());
}

// The XML parser keeps an entity XML does not define (&nbsp; without a DTD)
// as text and would write it back escaped, changing the document.
bool has_undefined_entity(std::string_view text) {
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::size_t end = text.find(';', at);
    // Without a later semicolon no entity can follow, so the scan can end here.
    if (end == std::string_view::npos) return false;
    const std::string_view name = text.substr(at + 1, end - at - 1);
    if (name.empty() || name.front() == '#') continue;
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") continue;
    // Other characters mean a bare ampersand, not an entity. In "& x &nbsp;" the first name found
    // is " x &nbsp", which is passed over, and the search goes on from the next ampersand and
    // finds "nbsp".
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      return true;
  }
  return false;
}

// Returns nullopt when writing the tree back could alter the text or when it is not well-formed
// XML; the callers then give up on rewriting, and the original bytes are copied.
std::optional<pugi::xml_document> parse_faithfully(std::string_view text) {
  if (has_undefined_entity(text)) return std::nullopt;
  std::optional<pugi::xml_document> document(std::in_place);
  if (!document->load_buffer(text.data(), text.size(), kParseFlags)) return std::nullopt;
  return document;
}

std::string serialize(const pugi::xml_document& document) {
  std::ostringstream out;
  document.save(out, "", kSaveFlags, pugi::encoding_utf8);
  return out.str();
}

std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Names are compared whole and by case, prefix included: "h1" to "h6" pass, "hr" and "h7" do not.
bool is_segment_element(const pugi::xml_node& node) {
  if (node.type() != pugi::node_element) return false;
  const std::string_view name = node.name();
  return name == "p" || (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
}

// Calls visit(node) for every node below `root`, in document order.
template <typename Visit>
void for_each_below(const pugi::xml_node& root, Visit visit) {
  // Uses parent and sibling links instead of recursion or a stack. The visitor may change a node's
  // attributes but must leave the node in the tree, because the walk continues from it.
  pugi::xml_node node = root.first_child();
  while (node) {
    visit(node);
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    // Climbing ends at `root`, so siblings of `root` itself are not visited.
    if (node == root) break;
    node = node.next_sibling();
  }
}

// A node's text as the extraction reads it: every text piece trimmed, joined.
std::string text_of(const pugi::xml_node& node) {
  auto is_text = [](const pugi::xml_node& n) {
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
  };
  // for_each_below leaves out its root, so a text node has to be answered here; replace_text asks
  // about such nodes.
  if (is_text(node)) return std::string(trim_unicode(node.value()));
  std::string text;
  for_each_below(node, [&](const pugi::xml_node& n) {
    if (is_text(n)) text += trim_unicode(n.value());
  });
  return text;
}

// Language attributes that exist are overwritten in any case; `add` also creates missing ones.
// Content documents add them on the root element only, and segment elements without their own
// inherit from it.
void set_language(pugi::xml_node node, const std::string& language, bool add, bool epub3) {
  for (const char* name : {"xml:lang", "lang"})
    if (pugi::xml_attribute attribute = node.attribute(name)) attribute.set_value(language.c_str());
  if (!add) return;
  if (!node.attribute("xml:lang")) node.append_attribute("xml:lang") = language.c_str();
  // XHTML 1.1 (EPUB 2) has no lang attribute.
  if (epub3 && !node.attribute("lang")) node.append_attribute("lang") = language.c_str();
}

// Replaces the text below `element` with `translation`; see
// translate_content_document for what becomes of inline markup.
void replace_text(pugi::xml_node element, const std::string& translation, bool keep_textless) {
  // Goes down while a single child holds the text and is an element, so its formatting survives:
  // in "<p><b>Text</b></p>" the translation lands inside b. "<p>A <b>b</b></p>" has two children
  // with text, so the target stays p.
  pugi::xml_node target = element;
  for (;;) {
    pugi::xml_node only;
    int with_text = 0;
    for (pugi::xml_node child : target.children())
      if (!text_of(child).empty()) {
        ++with_text;
        only = child;
      }
    if (with_text != 1 || only.type() != pugi::node_element) break;
    target = only;
  }
  // The list is fixed before anything is appended, so the new nodes are neither walked nor removed
  // below.
  std::vector<pugi::xml_node> originals;
  for (pugi::xml_node child : target.children()) originals.push_back(child);
  // Bilingual copies skip this step, as the original next to them still holds these elements and
  // ids.
  if (keep_textless) {
    // Text-less elements move after the originals whole; removed elements
    // leave their ids behind on empty spans.
    std::vector<pugi::xml_node> pending(originals.rbegin(), originals.rend());
    // The stack is filled in reverse so that elements are taken in document order. In "<p>See <a
    // id="n1">note<img/></a></p>" the link leaves a span with the id n1, then the image is copied,
    // and the translation follows both.
    while (!pending.empty()) {
      pugi::xml_node node = pending.back();
      pending.pop_back();
      if (node.type() != pugi::node_element) continue;
      if (text_of(node).empty()) {
        // Line breaks are dropped because they divided the original text; an image, for instance,
        // is copied with its attributes.
        if (std::string_view(node.name()) != "br") target.append_copy(node);
        continue;
      }
      // Links to this id elsewhere in the book keep a target although its element goes away.
      if (pugi::xml_attribute id = node.attribute("id"))
        target.append_child("span").append_attribute("id") = id.value();
      std::vector<pugi::xml_node> children;
      for (pugi::xml_node child : node.children()) children.push_back(child);
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
  }
  target.append_child(pugi::node_pcdata).set_value(translation.c_str());
  // Removal comes last because the loop above still reads from these nodes.
  for (pugi::xml_node original : originals) target.remove_child(original);
}

// A navigation element allows one heading before its list: a bilingual book
// translates its heading in place.
bool inside_nav(const pugi::xml_node& element) {
  for (pugi::xml_node up = element.parent(); up; up = up.parent())
    if (std::string_view(up.name()) == "nav") return true;
  return false;
}

// Existing classes are kept: "intro" becomes "intro" followed by a space and the new name, and an
// empty attribute gets the name alone.
void add_class(pugi::xml_node element, const char* name) {
  pugi::xml_attribute attribute = element.attribute("class");
  if (!attribute) {
    element.append_attribute("class") = name;
    return;
  }
  std::string value = attribute.value();
  if (!value.empty()) value += ' ';
  attribute.set_value((value + name).c_str());
}

// Ids must be unique within a document, so the copy gives them up and links keep leading to the
// original.
void drop_ids(pugi::xml_node element) {
  element.remove_attribute("id");
  for_each_below(element, [](pugi::xml_node node) {
    if (node.type() == pugi::node_element) node.remove_attribute("id");
  });
}

// A package that cannot be parsed counts as not EPUB 3, which only means that no plain lang
// attributes are added to content documents.
bool is_epub3_package(std::string_view opf) {
  pugi::xml_document document;
  if (!document.load_buffer(opf.data(), opf.size())) return false;
  return std::string_view(document.document_element().attribute("version").value())
      .starts_with('3');
}

// The whole output archive as bytes: libzip writes only to paths or sources,
// and its own temporary file would not be one of ours.
class OutputArchive {
 public:
  OutputArchive() {
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source_) archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
    // The message belongs to the error object, so it is copied before zip_error_fini releases it.
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (!archive_) {
      // A failed open does not take over the source, and the destructor does not run after a
      // throwing constructor, so it is freed here.
      if (source_) zip_source_free(source_);
      throw EpubError("Could not create a book: " + reason);
    }
    // The archive owns one reference and gives it up on closing. This second one keeps the buffer
    // alive so that finish() can read the result.
    zip_source_keep(source_);
  }
  ~OutputArchive() {
    // Still set only when finish() did not get through zip_close; discarding drops the archive
    // without writing it.
    if (archive_) zip_discard(archive_);
    zip_source_free(source_);
  }
  OutputArchive(const OutputArchive&) = delete;
  OutputArchive& operator=(const OutputArchive&) = delete;

  zip_t* get() { return archive_; }

  // Adds `source` (taken over) under `name`; returns its index.
  zip_uint64_t add(const std::string& name, zip_source_t* source) {
    const zip_int64_t index =
        source ? zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    // Also reached with a null source, when creating it already failed. libzip takes over a source
    // only on success, so after a failed add it is freed here.
    if (index < 0) {
      if (source) zip_source_free(source);
      throw EpubError("Could not add " + name + " to the book: " + zip_strerror(archive_));
    }
    return static_cast<zip_uint64_t>(index);
  }

  // Finishes the archive and passes its bytes to `sink` piece by piece.
  template <typename Sink>
  void finish(Sink sink) {
    // libzip reads the data of the added entries during this call, not when they are added. On
    // failure the archive stays open and the destructor discards it.
    if (zip_close(archive_) != 0)
      throw EpubError(std::string("Could not write the book: ") + zip_strerror(archive_));
    // A successful close has freed the archive, so the destructor must not discard it again.
    archive_ = nullptr;
    if (zip_source_open(source_) != 0) throw EpubError("Could not read the written book");
    std::string buffer(1 << 20, '\0');
    for (;;) {
      const zip_int64_t n = zip_source_read(source_, buffer.data(), buffer.size());
      if (n < 0) {
        zip_source_close(source_);
        throw EpubError("Could not read the written book");
      }
      if (n == 0) break;
      sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    zip_source_close(source_);
  }

 private:
  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
};

}  // namespace

std::optional<EpubOutputFormat> epub_output_format_of(std::string_view name) {
  if (name == "txt") return EpubOutputFormat::text;
  if (name == "epub") return EpubOutputFormat::translated;
  if (name == "bilingual_epub") return EpubOutputFormat::bilingual;
  return std::nullopt;
}

fs::path epub_book_output_path(const fs::path& book, EpubOutputFormat format) {
  return output_of(book, format, output_suffix::translation);
}

fs::path epub_folder_output_path(const fs::path& book, EpubOutputFormat format) {
  return output_of(book, format, output_suffix::translated);
}

std::vector<fs::path> epub_output_paths(const fs::path& book) {
  std::vector<fs::path> paths;
  for (auto format :
       {EpubOutputFormat::text, EpubOutputFormat::translated, EpubOutputFormat::bilingual})
    paths.push_back(epub_book_output_path(book, format));
  // The bilingual format is left out here because its name is the same for folder batches and is
  // already in the list.
  for (auto format : {EpubOutputFormat::text, EpubOutputFormat::translated})
    paths.push_back(epub_folder_output_path(book, format));
  return paths;
}

std::optional<std::vector<std::string>> translations_in_bilingual(
    const std::vector<std::string>& segments, const std::vector<std::string>& bilingual) {
  std::vector<std::string> translations;
  std::size_t next = 0;
  std::size_t pairs = 0;
  // Each segment takes either two entries, original and translation, or a single one translated in
  // place. Segments [A, B] with entries [A, a, B] give [a, B]: A pairs because three entries are
  // left for two segments, while B has only one entry left and stands for itself.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (next >= bilingual.size()) return std::nullopt;
    // An original with its translation after it, while enough entries are
    // left for the segments still to come (a translation in place that reads
    // as its original would otherwise swallow the next segment).
    const bool paired =
        bilingual[next] == segments[i] && bilingual.size() - next >= segments.size() - i + 1;
    if (paired) {
      ++next;
      ++pairs;
    }
    // In range even after a pair: pairing needs segments.size() - i + 1 entries, which is at least
    // two.
    translations.push_back(bilingual[next++]);
  }
  // Left-over entries mean that the lists do not belong together, and without a single pair
  // nothing shows that the book is bilingual. Two empty lists give an empty result.
  if (next != bilingual.size() || (pairs == 0 && !segments.empty())) return std::nullopt;
  return translations;
}

std::optional<std::string> translate_content_document(std::string_view xhtml,
                                                      std::span<const std::string> segments,
                                                      std::span<const std::string> translations,
                                                      const EpubWriteOptions& options, bool epub3) {
  std::optional<pugi::xml_document> document = parse_faithfully(xhtml);
  // The checks from here to the text comparison come before the first change, so a document is
  // rewritten completely or not at all.
  if (!document || translations.size() != segments.size()) return std::nullopt;
  // The segment elements are those the extraction found, known by where
  // they start: HTML parsing ends a paragraph at a block inside it, XML
  // reading at its end tag, so an XML paragraph can hold text that is no
  // segment or hold another paragraph.
  std::vector<std::size_t> starts;
  for (const HtmlSegment& found : find_segments_in_html(xhtml)) starts.push_back(found.offset);
  // Binary search needs sorted offsets, and document order does not ensure that: HTML parsing can
  // move elements, for example out of a table.
  std::sort(starts.begin(), starts.end());
  auto is_segment = [&starts](const pugi::xml_node& node) {
    // An element's offset is its name's, one past the '<'.
    const std::ptrdiff_t name = node.offset_debug();
    // pugixml reports a negative offset when it has none. A "<p>" at byte 120 has its name at 121,
    // so 120 is looked up.
    return is_segment_element(node) && name > 0 &&
           std::binary_search(starts.begin(), starts.end(), static_cast<std::size_t>(name - 1));
  };
  std::vector<pugi::xml_node> elements;
  bool nested = false;
  for_each_below(*document, [&](const pugi::xml_node& node) {
    if (!is_segment(node)) return;
    // Replacing the text of an outer segment would destroy the inner one, so a nested pair rules
    // out the rewrite.
    for (pugi::xml_node up = node.parent(); up; up = up.parent())
      if (is_segment(up)) nested = true;
    elements.push_back(node);
  });
  if (nested || elements.size() != segments.size()) return std::nullopt;
  // Catches elements that the two parsers end differently. In "<p>One<div>two</div></p>" HTML
  // gives the segment "One" but XML reads "Onetwo", and replacing that would lose "two".
  for (std::size_t i = 0; i < elements.size(); ++i)
    if (text_of(elements[i]) != segments[i]) return std::nullopt;

  set_language(document->document_element(), options.language, true, epub3);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    pugi::xml_node element = elements[i];
    if (!options.bilingual || inside_nav(element)) {
      set_language(element, options.language, false, epub3);
      replace_text(element, translations[i], true);
      continue;
    }
    // The copy goes right after its original, which stays untouched. The handles in `elements`
    // remain valid, since inserting nodes does not move existing ones.
    pugi::xml_node copy = element.parent().insert_copy_after(element, element);
    drop_ids(copy);
    add_class(copy, kBilingualTranslationClass);
    set_language(copy, options.language, false, epub3);
    replace_text(copy, translations[i], false);
  }
  return serialize(*document);
}

std::optional<std::string> translate_package_document(std::string_view opf,
                                                      const EpubWriteOptions& options) {
  std::optional<pugi::xml_document> document = parse_faithfully(opf);
  if (!document) return std::nullopt;
  pugi::xml_node package = document->document_element();
  if (local_name(package) != "package") return std::nullopt;
  const bool epub3 = std::string_view(package.attribute("version").value()).starts_with('3');
  // The last argument is false, so the package element gets xml:lang at most: added for version 3,
  // otherwise only updated where present.
  set_language(package, options.language, epub3, false);
  pugi::xml_node metadata;
  for (pugi::xml_node child : package.children())
    if (local_name(child) == "metadata") metadata = child;
  bool language_set = false;
  bool title_marked = false;
  for (pugi::xml_node item : metadata.children()) {
    if (item.type() != pugi::node_element) continue;
    // Only the first language and the first title change; further ones keep their text. A missing
    // element is not created.
    if (local_name(item) == "language" && !language_set) {
      item.text().set(options.language.c_str());
      language_set = true;
    } else if (local_name(item) == "title" && !title_marked) {
      const std::string mark = options.bilingual ? " (bilingual)" : " (translation)";
      // "My Book" becomes "My Book (translation)", or "My Book (bilingual)" in a bilingual book.
      item.text().set((std::string(trim_unicode(text_of(item))) + mark).c_str());
      title_marked = true;
    }
  }
  return serialize(*document);
}

void write_translated_epub(const fs::path& book, const fs::path& output,
                           const std::vector<std::string>& segments,
                           const std::vector<std::string>& translations,
                           const EpubWriteOptions& options) {
  if (translations.size() != segments.size()) throw EpubError(kChanged);
  const EpubBook content = read_epub_book(book);
  const bool epub3 = is_epub3_package(content.package);
  ZipArchive source = open_epub_zip(book);
  // New bytes by the index of the entry they replace.
  std::map<zip_uint64_t, std::string> replaced;
  if (auto opf = translate_package_document(content.package, options)) {
    if (auto index = locate_zip_entry(source.get(), content.package_path))
      replaced.emplace(*index, std::move(*opf));
  } else {
    spdlog::warn("Copying the package document of {} unchanged: it cannot be rewritten",
                 book.string());
  }
  // Number of segments used by the documents so far. It cannot pass segments.size(), so the
  // subtraction below does not wrap.
  std::size_t at = 0;
  const std::span<const std::string> all_segments(segments);
  const std::span<const std::string> all_translations(translations);
  for (const EpubDocument& document : content.documents) {
    const std::vector<std::string> found = extract_paragraphs_from_html(document.content);
    // The length is tested first because std::equal would otherwise read past the end: with 10
    // segments and 7 used, a document with 4 is refused.
    if (found.size() > segments.size() - at ||
        !std::equal(found.begin(), found.end(), segments.begin() + static_cast<long>(at)))
      throw EpubError(kChanged);
    const std::size_t count = found.size();
    if (count > 0) {
      std::optional<std::string> rewritten =
          translate_content_document(document.content, all_segments.subspan(at, count),
                                     all_translations.subspan(at, count), options, epub3);
      auto index = locate_zip_entry(source.get(), document.path);
      if (!rewritten)
        spdlog::warn("Copying {} of {} untranslated: its markup cannot be rewritten faithfully",
                     document.path, book.string());
      else if (index)
        replaced.emplace(*index, std::move(*rewritten));
    }
    // Advances for a document that is copied untranslated too, so the following documents stay
    // lined up with their translations.
    at += count;
  }
  // Segments left over mean that the book has lost text since they were taken.
  if (at != segments.size()) throw EpubError(kChanged);

  // Added entries refer to memory in `replaced` and to data in `source` without copying it, so
  // both must live until finish() has closed the archive. Being declared earlier, they are
  // destroyed after it.
  OutputArchive archive;
  static constexpr std::string_view kMimetype = "application/epub+zip";
  // EPUB requires this entry to come first and uncompressed, hence it is added before the copy
  // loop, which skips the source's own.
  const zip_uint64_t mimetype = archive.add(
      "mimetype", zip_source_buffer(archive.get(), kMimetype.data(), kMimetype.size(), 0));
  zip_set_file_compression(archive.get(), mimetype, ZIP_CM_STORE, 0);
  const zip_int64_t entries = zip_get_num_entries(source.get(), 0);
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(entries); ++index) {
    const char* raw_name = zip_get_name(source.get(), index, 0);
    if (!raw_name) continue;
    const std::string name = raw_name;
    if (name == "mimetype") continue;
    // Folder entries end in a slash and carry no data, so they are created by name instead of
    // copied.
    if (name.ends_with('/')) {
      if (zip_dir_add(archive.get(), name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
        throw EpubError("Could not add " + name + " to the book");
      continue;
    }
    if (auto it = replaced.find(index); it != replaced.end())
      archive.add(name, zip_source_buffer(archive.get(), it->second.data(), it->second.size(), 0));
    else
      archive.add(name, zip_source_zip(archive.get(), source.get(), index, 0, 0, -1));
  }
  // Opened only after the checks and the rewriting have succeeded; an error before this point does
  // not reach the output path. commit() follows once the last piece has been appended.
  AtomicFileWriter writer(output);
  archive.finish([&writer](std::string_view piece) { writer.append(piece); });
  writer.commit();
}

}  // namespace pw
