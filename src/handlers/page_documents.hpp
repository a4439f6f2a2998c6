#pragma once

#include <filesystem>
#include <optional>

#include "page/page_document.hpp"

namespace pw {

// Where a workspace page's document is: beside the page itself when it is an
// output image, else beside the newest of the outputs a page job or a folder
// batch writes next to it; nothing when the page has none.
std::optional<std::filesystem::path> page_document_file_of(const std::filesystem::path& page);

// A page document file read and checked; throws PageDocumentError.
PageDocument read_page_document_file(const std::filesystem::path& file);

// The document of a workspace page; throws PageDocumentError (not_found when
// it has none).
PageDocument read_page_document(const std::filesystem::path& page);

// The image a workspace page's document describes, when it is a workspace
// image other than the original; else the editor's own name beside the
// original. `resolved_files` is the resolved files folder.
std::filesystem::path page_output_of(const std::filesystem::path& workspace_root,
                                     const std::filesystem::path& resolved_files,
                                     const std::filesystem::path& source, const PageDocument& page);

}  // namespace pw
