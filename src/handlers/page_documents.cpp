/*
 * Finds and reads the saved document of a page, and decides where the page's output image goes.
 * read_page_document() joins the lookup and the parsing, and throws a PageDocumentError when no
 * document exists or it is not JSON.
 */
#include "handlers/page_documents.hpp"

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "documents/output_names.hpp"
#include "manga/folder_images.hpp"

namespace pw {

namespace fs = std::filesystem;

std::optional<fs::path> page_document_file_of(const fs::path& page) {
  std::error_code ec;
  std::optional<fs::path> found;
  fs::file_time_type newest{};
  for (const fs::path& candidate :
       {page_document_path(page), page_document_path(manga_page_output(page)),
        page_document_path(output_beside(page, output_suffix::translated))}) {
    if (!fs::is_regular_file(candidate, ec)) continue;
    // The document of the page itself is tried first and wins whatever its age. Between the other
    // two the newer one is taken, and on equal times the earlier candidate stays.
    if (candidate == page_document_path(page)) return candidate;
    const auto written = fs::last_write_time(candidate, ec);
    if (!found || written > newest) {
      found = candidate;
      newest = written;
    }
  }
  return found;
}

PageDocument read_page_document_file(const fs::path& file) {
  const std::optional<Json> json = parse_message(read_file(file));
  if (!json)
    throw PageDocumentError("The page document " + file.filename().string() + " is not valid JSON");
  return PageDocument::from_json(*json);
}

PageDocument read_page_document(const fs::path& page) {
  const std::optional<fs::path> found = page_document_file_of(page);
  if (!found)
    throw PageDocumentError("This page has no page document yet: translate it first",
                            ErrorCode::not_found);
  return read_page_document_file(*found);
}

fs::path page_output_of(const fs::path& workspace_root, const fs::path& resolved_files,
                        const fs::path& source, const PageDocument& page) {
  if (!page.output_path.empty()) {
    const ContainedPath given = resolve_within(workspace_root, page.output_path, resolved_files);
    // A path named in the document counts only if it lies inside the workspace, has an image
    // extension and is not the source, which would be overwritten. Otherwise the default output
    // name is used.
    if (given.path && given.inside && *given.path != source &&
        has_extension_in(*given.path, IMAGE_EXTENSIONS))
      return *given.path;
  }
  return manga_page_output(source);
}

}  // namespace pw
