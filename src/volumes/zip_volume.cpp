// ZIP comic archives and comic EPUBs through libzip: the central directory
// gives every entry's sizes up front, and any page is read directly.

#include <zip.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <pugixml.hpp>

#include "core/text.hpp"
#include "page_common/image_size.hpp"
#include "volumes/volume_formats.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// zip_discard closes the archive without trying to write changes back, which is all a read-only
// archive needs.
struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Reads up to `most` bytes of entry `index`; the whole entry when `most` is 0.
std::string read_entry(zip_t* archive, zip_uint64_t index, const std::string& name,
                       std::size_t most) {
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive, index, 0));
  if (!file)
    throw VolumePageError("The entry " + name + " cannot be read: " + zip_strerror(archive));
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    // With a limit, each read asks for no more than what is left: for 100,000 bytes, first 65,536,
    // then 34,464, then 0, which ends the loop.
    const std::size_t want = most ? std::min(sizeof buffer, most - content.size()) : sizeof buffer;
    if (want == 0) break;
    const zip_int64_t n = zip_fread(file.get(), buffer, want);
    if (n < 0)
      throw VolumePageError("The entry " + name +
                            " cannot be read: " + zip_file_strerror(file.get()));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // Counts the bytes really unpacked and not the size the directory states, so the content grows
    // past kMaxPageBytes by one buffer at most before it is refused.
    if (content.size() > kMaxPageBytes)
      throw VolumePageError("The entry " + name + " is too large");
  }
  return content;
}

// "OEBPS/text/p1.xhtml" and "../images/1.jpg" give "OEBPS/images/1.jpg";
// none when the reference leaves the container or is not a local file.
std::optional<std::string> resolve_reference(const std::string& from, std::string reference) {
  // The fragment and query are cut before decoding, so an encoded "#" stays part of the file name:
  // "1%232.jpg#top" gives "1#2.jpg".
  if (const std::size_t cut = reference.find_first_of("#?"); cut != std::string::npos)
    reference.resize(cut);
  reference = percent_decode(reference);
  // A colon is taken as the mark of a scheme such as "http:" or "data:", so a reference holding
  // one gives none.
  if (reference.empty() || reference.find(':') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  const std::size_t slash = from.find_last_of('/');
  std::string path = (slash == std::string::npos ? "" : from.substr(0, slash + 1)) + reference;
  std::size_t start = 0;
  for (;;) {
    const std::size_t next = path.find('/', start);
    const std::string part = path.substr(start, next - start);
    if (part == "..") {
      // In the example above, ".." takes "text" off "OEBPS", "text" and leaves "OEBPS" for
      // "images" to follow. With no part left to take off, the reference would climb out of the
      // container.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (next == std::string::npos) break;
    start = next + 1;
  }
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

// pugixml does not resolve namespaces, so the prefix is cut by hand: "opf:manifest" and "manifest"
// both give "manifest".
std::string local_name(const char* name) {
  const std::string text = name;
  const std::size_t colon = text.find(':');
  return colon == std::string::npos ? text : text.substr(colon + 1);
}

// The constructor does all the listing: it checks the limits, fills entries_ and order_, then
// finds the pages through read_spine for an EPUB or read_pages for any other ZIP. Those members do
// not change afterwards, so later calls share just the libzip handle, which mutex_ guards. The
// mutex is not recursive, so entry_bytes must not be called while it is held.
class ZipVolume final : public EntryVolume {
 public:
  ZipVolume(const fs::path& file, const VolumeLimits& limits) {
    int code = 0;
    archive_.reset(zip_open(file.c_str(), ZIP_RDONLY, &code));
    // Being a plain runtime_error and not a VolumeError, this makes open_zip_volume try the
    // archive reader instead.
    if (!archive_) throw std::runtime_error("not a readable ZIP");
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    // Every entry in the directory counts, folders included, and the limit is checked before any
    // of them is looked at.
    check_entry_count(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)), limits);
    std::uint64_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
      zip_stat_t stat;
      zip_stat_init(&stat);
      // The flag has libzip guess how a name was encoded and return it as UTF-8. An entry without
      // usable details is left out of the listing.
      if (zip_stat_index(archive_.get(), i, ZIP_FL_ENC_GUESS, &stat) != 0 || !stat.name) continue;
      const std::string name = stat.name;
      if (name.empty() || name.back() == '/') continue;  // a folder
      // libzip fills in the method only when the matching bit of `valid` is set, so the bit is
      // tested first.
      if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        throw VolumeError("The archive is encrypted");
      total += stat.size;
      // Checked after each addition, so the listing stops at the first entry that takes the total
      // past the limit.
      check_sizes(total, limits);
      check_ratio(name, stat.size, stat.comp_size, limits);
      entries_[name] = i;
      order_.push_back(name);
    }
    // An EPUB is known by the content of its "mimetype" entry, not by the file's extension.
    // Comparing just the start accepts a line break after the type.
    if (const auto mimetype = entries_.find("mimetype");
        mimetype != entries_.end() && read_entry(archive_.get(), mimetype->second, "mimetype", 64)
                                          .starts_with("application/epub+zip"))
      read_spine();
    else
      read_pages();
    refuse_without_pages(pages_);
  }

  std::string format() const override { return epub_ ? "epub" : "cbz"; }
  std::string entry_bytes(const std::string& name) const override {
    const auto found = entries_.find(name);
    if (found == entries_.end()) throw VolumePageError("No entry " + name);
    // A libzip handle must not be used by two threads at once. The lookup above needs no lock, as
    // entries_ stays fixed once the volume is open.
    const std::lock_guard lock(mutex_);
    return read_entry(archive_.get(), found->second, name, 0);
  }

 private:
  void add_page(const std::string& name) {
    VolumePage page{.name = name};
    // Unpacks no more than the first kHeaderBytes, as an image states its size near its start.
    // When no size is found, the page is still listed, with width and height 0.
    const std::string start = read_entry(archive_.get(), entries_.at(name), name, kHeaderBytes);
    if (const std::optional<ImageSize> size = image_size_of(start)) {
      page.width = static_cast<int>(size->width);
      page.height = static_cast<int>(size->height);
    }
    pages_.push_back(std::move(page));
  }

  void read_pages() {
    for (const std::string& name : order_) {
      if (is_page_image_name(name)) {
        // add_page appends as its last step, so a failed read has added nothing and the catch
        // cannot list the page twice.
        try {
          add_page(name);
        } catch (const VolumePageError&) {
          pages_.push_back(VolumePage{.name = name});  // fails when it is translated
        }
      } else {
        others_.push_back(name);
      }
    }
    sort_pages(pages_);
  }

  // A comic EPUB's pages are the images its spine documents show, in spine
  // order; a document with text, or with no image or several, makes it a book.
  void read_spine() {
    epub_ = true;
    const std::string opf = package_path();
    pugi::xml_document package;
    if (!package.load_string(entry_bytes(opf).c_str()))
      throw VolumeError("The EPUB's package document cannot be read");
    // The spine names its documents by id and the manifest maps each id to a path, so the manifest
    // is read whole first, wherever it stands.
    std::map<std::string, std::string> manifest;
    const pugi::xml_node root = package.document_element();
    for (const pugi::xml_node child : root.children())
      if (local_name(child.name()) == "manifest")
        for (const pugi::xml_node item : child.children())
          manifest[item.attribute("id").value()] = item.attribute("href").value();
    std::vector<std::string> shown;
    for (const pugi::xml_node child : root.children()) {
      if (local_name(child.name()) != "spine") continue;
      for (const pugi::xml_node itemref : child.children()) {
        const auto item = manifest.find(itemref.attribute("idref").value());
        // An id the manifest does not know is passed over, whereas a known one whose file is
        // absent refuses the volume.
        if (item == manifest.end()) continue;
        const std::optional<std::string> document = resolve_reference(opf, item->second);
        if (!document || !entries_.contains(*document))
          throw VolumeError("The EPUB's spine names a missing document");
        // Throws when the document is not a single image, so the whole spine has been checked
        // before the first page is added.
        shown.push_back(image_shown_by(*document));
      }
    }
    for (const std::string& name : shown) {
      add_page(name);
      // Spine order is reading order, so sort_pages is not called and the index is set here: the
      // first page gets 0.
      pages_.back().index = pages_.size() - 1;
    }
    // What no spine document shows, the EPUB's own documents included, is kept as another entry in
    // the archive's order.
    for (const std::string& name : order_)
      if (std::find(shown.begin(), shown.end(), name) == shown.end()) others_.push_back(name);
  }

  std::string package_path() const {
    pugi::xml_document container;
    if (!entries_.contains("META-INF/container.xml") ||
        !container.load_string(entry_bytes("META-INF/container.xml").c_str()))
      throw VolumeError("The EPUB has no readable META-INF/container.xml");
    // Matching on the local name finds the element under any namespace prefix; the first path that
    // exists in the archive is used.
    for (const pugi::xpath_node rootfile : container.select_nodes("//*[local-name()='rootfile']")) {
      const std::string path = rootfile.node().attribute("full-path").value();
      if (entries_.contains(path)) return path;
    }
    throw VolumeError("The EPUB names no package document");
  }

  std::string image_shown_by(const std::string& document) const {
    pugi::xml_document page;
    if (!page.load_string(entry_bytes(document).c_str()))
      throw VolumeError("The EPUB document " + document + " cannot be read");
    std::vector<std::string> images;
    bool text = false;
    // Walked with a list of its own, not by recursion: a document may nest deeply.
    std::vector<pugi::xml_node> pending{page.document_element()};
    // One piece of text or a second image already settles that this is no comic page, so the walk
    // stops there.
    while (!pending.empty() && !text && images.size() < 2) {
      const pugi::xml_node node = pending.back();
      pending.pop_back();
      for (const pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
          const std::string value = child.value();
          // White space between tags is layout and does not count as text.
          if (value.find_first_not_of(" \t\r\n") != std::string::npos) text = true;
          continue;
        }
        const std::string name = local_name(child.name());
        // Nothing inside these elements is shown on the page; as they are not pushed, their text
        // is not mistaken for the page's own.
        if (name == "title" || name == "style" || name == "script") continue;
        if (name == "img") images.push_back(child.attribute("src").value());
        // An SVG image gives its file in xlink:href or in plain href. With neither, the value is
        // empty, resolve_reference gives none and the document is refused below.
        if (name == "image") {
          const pugi::xml_attribute href = child.attribute("xlink:href");
          images.push_back(href ? href.value() : child.attribute("href").value());
        }
        pending.push_back(child);
      }
    }
    const std::optional<std::string> image =
        images.size() == 1 ? resolve_reference(document, images[0]) : std::nullopt;
    if (text || !image || !entries_.contains(*image) || !is_page_image_name(*image))
      throw VolumeError("This EPUB is a book, not a comic (" + document +
                            " is not a single image): open it as a book",
                        ErrorCode::unsupported_type);
    return *image;
  }

  std::unique_ptr<zip_t, ZipDiscard> archive_;
  // Maps an entry's full name to its index in the archive.
  std::map<std::string, zip_uint64_t> entries_;
  std::vector<std::string> order_;  // the archive's own order
  bool epub_ = false;
  // Mutable because entry_bytes is const but still has to lock.
  mutable std::mutex mutex_;
};

}  // namespace

std::unique_ptr<VolumeReader> open_zip_volume(const fs::path& file, const VolumeLimits& limits) {
  try {
    return std::make_unique<ZipVolume>(file, limits);
  } catch (const VolumePageError& e) {
    // A file the listing needs (the EPUB's own documents) cannot be read.
    throw VolumeError(e.what());
  } catch (const CodedError&) {
    // Passed limits, encryption and a lack of pages are verdicts on the volume, so they go to the
    // caller and the other reader is not tried. This catch must stand before the one for
    // runtime_error, since the first match wins.
    throw;
  } catch (const std::runtime_error&) {
    // No usable directory (a truncated download): read the entries' own headers.
    return open_archive_volume(file, limits, true);
  }
}

}  // namespace pw
