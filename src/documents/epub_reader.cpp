/*
 * Opens an EPUB container and gathers the XHTML documents that its package manifest lists. Control
 * runs one way: the container file names the package document, the manifest in it gives hrefs, and
 * each href becomes an archive name whose bytes are read. A missing container file, package
 * document or manifest throws EpubError, while a missing content document only costs a warning.
 * The order of the result matters, since the segment lists built from it follow that order.
 */
#include "documents/epub_reader.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <pugixml.hpp>
#include <string_view>

#include "core/text.hpp"
#include "documents/zip_archive.hpp"

namespace pw {

namespace {

std::string read_required_entry(zip_t* archive, const std::string& name) {
  auto content = read_zip_entry(archive, name);
  if (!content) throw EpubError("Invalid EPUB: " + name + " is missing");
  return std::move(*content);
}

// Element names are compared without their namespace prefix ("opf:item").
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A failed search returns a null node, which has no children, so searches can be nested and the
// caller tests just the final result.
pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element && local_name(child) == name) return child;
  return {};
}

// load_buffer copies the bytes, so the document stays valid after `content` is gone; package_path
// relies on this when it passes a temporary.
pugi::xml_document parse_xml(const std::string& content, const std::string& name) {
  pugi::xml_document document;
  pugi::xml_parse_result result = document.load_buffer(content.data(), content.size());
  if (!result)
    throw EpubError("Invalid EPUB: " + name + " cannot be parsed (" + result.description() + ")");
  return document;
}

std::string package_path(zip_t* archive) {
  const std::string name = "META-INF/container.xml";
  pugi::xml_document container = parse_xml(read_required_entry(archive, name), name);
  pugi::xml_node rootfiles = child_named(child_named(container, "container"), "rootfiles");
  for (pugi::xml_node rootfile : rootfiles.children()) {
    if (rootfile.type() != pugi::node_element || local_name(rootfile) != "rootfile") continue;
    std::string path = rootfile.attribute("full-path").value();
    // The first rootfile with a path wins; later ones are ignored.
    if (!path.empty()) return path;
  }
  throw EpubError("Invalid EPUB: " + name + " names no package document");
}

}  // namespace

std::string resolve_epub_href(const std::string& package_path, const std::string& href) {
  std::string_view target = href;
  // The cut comes before percent-decoding, so an encoded %23 stays part of the file name instead
  // of starting a fragment.
  target = target.substr(0, target.find_first_of("#?"));
  std::vector<std::string> parts;
  auto push_steps = [&parts](std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      std::string_view step = path.substr(start, end - start);
      if (step == "..") {
        // A ".." with nothing left to remove is ignored: "../../x.xhtml" against
        // "OEBPS/content.opf" gives "x.xhtml".
        if (!parts.empty()) parts.pop_back();
      } else if (!step.empty() && step != ".") {
        parts.emplace_back(step);
      }
      start = end + 1;
    }
  };
  // An href starting with a slash counts from the container's root, others from the package
  // document's folder.
  if (!target.starts_with('/')) {
    auto slash = package_path.rfind('/');
    if (slash != std::string::npos) push_steps(std::string_view(package_path).substr(0, slash));
  }
  push_steps(percent_decode(target));
  std::string resolved;
  for (const auto& part : parts) {
    if (!resolved.empty()) resolved += '/';
    resolved += part;
  }
  return resolved;
}

EpubBook read_epub_book(const std::filesystem::path& book) {
  ZipArchive archive = open_epub_zip(book);
  EpubBook result;
  result.package_path = package_path(archive.get());
  const std::string& opf = result.package_path;
  result.package = read_required_entry(archive.get(), opf);
  pugi::xml_document package = parse_xml(result.package, opf);
  pugi::xml_node manifest = child_named(child_named(package, "package"), "manifest");
  // A missing package element ends up here too, because its null node has no manifest child.
  if (!manifest) throw EpubError("Invalid EPUB: " + opf + " has no manifest");

  for (pugi::xml_node item : manifest.children()) {
    if (item.type() != pugi::node_element || local_name(item) != "item") continue;
    if (std::string_view(item.attribute("media-type").value()) != "application/xhtml+xml") continue;
    const std::string path = resolve_epub_href(opf, item.attribute("href").value());
    auto content = read_zip_entry(archive.get(), path);
    if (!content) {
      spdlog::warn("EPUB {} lists {} but does not contain it", book.string(), path);
      continue;
    }
    result.documents.push_back({path, std::move(*content)});
  }
  return result;
}

std::vector<EpubDocument> read_epub_content_documents(const std::filesystem::path& book) {
  return read_epub_book(book).documents;
}

}  // namespace pw
