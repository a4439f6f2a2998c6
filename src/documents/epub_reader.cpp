#include "documents/epub_reader.hpp"

#include <spdlog/spdlog.h>
#include <zip.h>

#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string_view>

#include "core/text.hpp"

namespace pw {

namespace {

// No document of a real book comes near this; a larger entry is a broken or
// hostile container and is refused before it is inflated into memory.
constexpr zip_uint64_t kMaxEntryBytes = 256ull << 20;

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

ZipArchive open_zip(const std::filesystem::path& book) {
  int code = 0;
  zip_t* archive = zip_open(book.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw EpubError("Could not open EPUB " + book.filename().string() + ": " + reason);
  }
  return ZipArchive(archive);
}

// The entry's bytes, or nullopt when the container has no such entry.
std::optional<std::string> read_entry(zip_t* archive, const std::string& name) {
  zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
  if (index < 0) index = zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
      (stat.valid & ZIP_STAT_SIZE) && stat.size > kMaxEntryBytes)
    throw EpubError("EPUB entry " + name + " is too large");
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) throw EpubError("Could not read " + name + ": " + zip_strerror(archive));
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) throw EpubError("Could not read " + name + ": " + zip_file_strerror(file.get()));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > kMaxEntryBytes) throw EpubError("EPUB entry " + name + " is too large");
  }
  return content;
}

std::string read_required_entry(zip_t* archive, const std::string& name) {
  auto content = read_entry(archive, name);
  if (!content) throw EpubError("Invalid EPUB: " + name + " is missing");
  return std::move(*content);
}

// Element names are compared without their namespace prefix ("opf:item").
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element && local_name(child) == name) return child;
  return {};
}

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
    if (!path.empty()) return path;
  }
  throw EpubError("Invalid EPUB: " + name + " names no package document");
}

}  // namespace

std::string resolve_epub_href(const std::string& package_path, const std::string& href) {
  std::string_view target = href;
  target = target.substr(0, target.find_first_of("#?"));
  std::vector<std::string> parts;
  auto push_steps = [&parts](std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      std::string_view step = path.substr(start, end - start);
      if (step == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!step.empty() && step != ".") {
        parts.emplace_back(step);
      }
      start = end + 1;
    }
  };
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

std::vector<EpubDocument> read_epub_content_documents(const std::filesystem::path& book) {
  ZipArchive archive = open_zip(book);
  const std::string opf = package_path(archive.get());
  pugi::xml_document package = parse_xml(read_required_entry(archive.get(), opf), opf);
  pugi::xml_node manifest = child_named(child_named(package, "package"), "manifest");
  if (!manifest) throw EpubError("Invalid EPUB: " + opf + " has no manifest");

  std::vector<EpubDocument> documents;
  for (pugi::xml_node item : manifest.children()) {
    if (item.type() != pugi::node_element || local_name(item) != "item") continue;
    if (std::string_view(item.attribute("media-type").value()) != "application/xhtml+xml") continue;
    const std::string path = resolve_epub_href(opf, item.attribute("href").value());
    auto content = read_entry(archive.get(), path);
    if (!content) {
      spdlog::warn("EPUB {} lists {} but does not contain it", book.string(), path);
      continue;
    }
    documents.push_back({path, std::move(*content)});
  }
  return documents;
}

}  // namespace pw
