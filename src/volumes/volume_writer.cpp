/*
 * Turns a list of entries into a CBZ, a PDF or a folder of files. write_volume first sets the
 * language in any ComicInfo.xml, then hands the list to one of three writers, which take the
 * entries in order and get each one's bytes through bytes_of just before writing it. The CBZ and
 * PDF writers stream into a Sink, whose C callbacks store an exception for the writer to rethrow,
 * and they commit the file only after the library has written its last bytes. The CBZ and folder
 * writers name their files through one EntryNamer per volume.
 */
#include "volumes/volume_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <cctype>
#include <cstring>
#include <exception>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "core/files.hpp"
#include "page_common/image_codec.hpp"
#include "page_common/image_size.hpp"
#include "volumes/volume_formats.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Pages without a size of their own are laid out at this resolution.
constexpr double kPdfDpi = 200;

struct ArchiveWriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// What a C callback could not throw, kept to be thrown once it has returned.
struct Sink {
  AtomicFileWriter file;
  std::exception_ptr failure;

  explicit Sink(const fs::path& path) : file(path) {}
  // Reports failure by its result because an exception must not unwind through the C library's
  // frames that called it.
  bool append(const void* data, std::size_t size) {
    try {
      file.append(std::string_view(static_cast<const char*>(data), size));
      return true;
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  }
  // write_pdf and the `fail` of write_cbz call this before reporting the library's own error, so
  // the cause kept here wins over a general "write error". It does nothing when no append failed.
  void rethrow() const {
    if (failure) std::rethrow_exception(failure);
  }
};

// libarchive reads the result as the number of bytes taken and -1 as failure; an append takes all
// or nothing, so there is no partial count.
la_ssize_t archive_sink(archive* /*a*/, void* client, const void* data, std::size_t size) {
  return static_cast<Sink*>(client)->append(data, size) ? static_cast<la_ssize_t>(size) : -1;
}

cairo_status_t cairo_sink(void* closure, const unsigned char* data, unsigned int length) {
  return static_cast<Sink*>(closure)->append(data, length) ? CAIRO_STATUS_SUCCESS
                                                           : CAIRO_STATUS_WRITE_ERROR;
}

// The entry's bytes: as given, or read now into `loaded`.
const std::string& bytes_of(const VolumeOutputEntry& entry, std::string& loaded) {
  // `load` wins over `bytes` when both are set. The reference points into `entry` or `loaded`, so
  // both must outlive its use; callers declare `loaded` inside their loop, which frees one page's
  // bytes before the next is loaded.
  if (!entry.load) return entry.bytes;
  loaded = entry.load();
  return loaded;
}

bool is_comic_info(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base == "comicinfo.xml";
}

// The extension an image file's first bytes call for; empty when unknown.
std::string extension_of_content(std::string_view bytes) {
  const auto starts = [&](std::string_view magic) {
    // substr() stops at the end of the data, so input shorter than the magic compares unequal.
    return bytes.substr(0, magic.size()) == magic;
  };
  if (starts("\xFF\xD8\xFF")) return ".jpg";
  if (starts("\x89PNG")) return ".png";
  if (starts("GIF8")) return ".gif";
  if (starts("RIFF") && bytes.substr(8, 4) == "WEBP") return ".webp";
  if (starts("BM")) return ".bmp";
  // The lengths are given because these magics hold a zero byte, where a plain literal would end:
  // "MM\0*" would shrink to "MM".
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return ".tif";
  return {};
}

// Lowers `ext` alone, so `wanted` must come in lower case, as extension_of_content gives it.
// ".JPEG" counts as ".jpg", and such a page keeps its name.
bool same_kind(std::string ext, const std::string& wanted) {
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == wanted) return true;
  return (wanted == ".jpg" && ext == ".jpeg") || (wanted == ".tif" && ext == ".tiff");
}

// Safe and unique names, given entry by entry in writing order. A page's
// name takes the extension its bytes call for (a PNG page translated into
// a JPEG, a PDF page), keeping its stem.
class EntryNamer {
 public:
  // Each call uses up a name, so call it once per entry, and only for entries that are really
  // written. A page's bytes must be loaded first, since they decide the extension.
  std::string name(const VolumeOutputEntry& entry, std::string_view bytes) {
    std::string name = safe_entry_name(entry.name);
    // A name such as "../" has nothing left once made safe; if two names were given before it, it
    // becomes "entry-3".
    if (name.empty()) name = "entry-" + std::to_string(taken_.size() + 1);
    std::string ext = entry_extension(name);
    std::string stem = name.substr(0, name.size() - ext.size());
    if (entry.page) {
      const std::string wanted = extension_of_content(bytes);
      if (!wanted.empty() && !same_kind(ext, wanted)) {
        // "003.png" holding a JPEG keeps the stem "003" and becomes "003.jpg". "3.5" was split
        // into "3" and ".5", which is no image extension, so the whole name is taken back as the
        // stem and gives "3.5.jpg", not "3.jpg".
        if (!is_page_image_name(name))
          stem = name;  // "page-0001", "3.5": the whole name is the stem
        ext = wanted;
        name = stem + ext;
      }
    }
    // "003.png" and "003.jpg" may both end up as "003.jpg"; the second then becomes "003-2.jpg", a
    // third "003-3.jpg". The number goes before the extension, so the file still counts as a page
    // when read back.
    for (int n = 2; taken_.contains(name); ++n) {
      name = stem;
      name += "-";
      name += std::to_string(n);
      name += ext;
    }
    taken_.insert(name);
    return name;
  }

 private:
  std::set<std::string> taken_;
};

struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

bool is_jpeg(std::string_view bytes) {
  return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 &&
         static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// The page as a Cairo image: a JPEG keeps its own bytes (attached to a
// surface of its size, which the PDF embeds instead of the pixels); any
// other image is decoded.
Surface page_surface(const std::string& name, const std::string& bytes) {
  if (is_jpeg(bytes)) {
    const std::optional<ImageSize> size = image_size_of(bytes);
    if (!size || size->width == 0 || size->height == 0)
      throw VolumePageError("The page " + name + " is not an image that can be read");
    check_image_size(*size);
    // The pixels stay blank: this surface supplies the page's size and carries the JPEG bytes.
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(size->width),
                                               static_cast<int>(size->height)));
    // Cairo keeps the pointer and does not copy the data, and it may need it after `bytes` is
    // gone, so it gets a heap copy and the function that deletes it.
    auto* copy = new std::string(bytes);
    if (cairo_surface_set_mime_data(
            surface.get(), CAIRO_MIME_TYPE_JPEG,
            reinterpret_cast<const unsigned char*>(copy->data()), copy->size(),
            [](void* data) { delete static_cast<std::string*>(data); },
            copy) != CAIRO_STATUS_SUCCESS) {
      // Cairo has not taken the copy over when the call fails, so it is deleted here.
      delete copy;
      throw std::runtime_error("The page " + name + " cannot be embedded");
    }
    return surface;
  }
  const cv::Mat image = decode_image_bytes(bytes, cv::IMREAD_COLOR);
  if (image.empty())
    throw VolumePageError("The page " + name + " is not an image that can be read");
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.cols, image.rows));
  // Cairo returns an error surface rather than null, so the status is what tells whether there are
  // pixels to write to.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("The page " + name + " is too large for a PDF page");
  // Direct access to the pixels needs a flush before it and mark_dirty after it, or Cairo may work
  // from stale content.
  cairo_surface_flush(surface.get());
  unsigned char* pixels = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < image.rows; ++y) {
    const auto* row = image.ptr<cv::Vec3b>(y);
    // Rows are found by Cairo's own stride, which need not be four times the width; the cast keeps
    // the product from overflowing an int on a big image.
    unsigned char* out = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < image.cols; ++x) {
      out[4 * x] = row[x][0];  // B, G, R, unused: Cairo's RGB24 on a little-endian machine
      out[4 * x + 1] = row[x][1];
      out[4 * x + 2] = row[x][2];
      out[4 * x + 3] = 0;
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace

// Cuts the name at its slashes and joins the parts worth keeping. "/a\..\b//c.jpg" gives
// "a/b/c.jpg": ".." is dropped, not applied, so "a" stays.
std::string safe_entry_name(const std::string& name) {
  std::string slashed = name;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  std::string safe;
  std::size_t start = 0;
  for (;;) {
    const std::size_t next = slashed.find('/', start);
    // On the last part `next` is npos and the length is far too large; substr() stops at the end
    // of the string.
    const std::string part = slashed.substr(start, next - start);
    if (!part.empty() && part != "." && part != ".." && part.find('\0') == std::string::npos)
      safe += (safe.empty() ? "" : "/") + part;
    if (next == std::string::npos) break;
    start = next + 1;
  }
  return safe;
}

std::string with_language(const std::string& comic_info, const std::string& language) {
  pugi::xml_document document;
  // parse_default drops the XML declaration; the added flag keeps the source's own, so that saving
  // writes it back.
  if (!document.load_string(comic_info.c_str(), pugi::parse_default | pugi::parse_declaration))
    return comic_info;
  pugi::xml_node root = document.document_element();
  if (!root) return comic_info;
  pugi::xml_node field = root.child("LanguageISO");
  if (!field) field = root.append_child("LanguageISO");
  field.text().set(language.c_str());
  std::ostringstream out;
  document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

void write_cbz(const fs::path& output, const std::vector<VolumeOutputEntry>& entries) {
  // libarchive converts entry names through the thread's locale, so this object has to live as
  // long as the archive; names outside ASCII could fail otherwise.
  const Utf8Names utf8;
  // Declared before the archive so that it is destroyed after it: archive_write_free closes an
  // archive that an exception left open, and that may call archive_sink again.
  Sink sink(output);
  std::unique_ptr<archive, ArchiveWriteFree> a(archive_write_new());
  archive_write_set_format_zip(a.get());
  // A last block of one byte means no padding, so the file ends where the ZIP data ends.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open2(a.get(), &sink, nullptr, archive_sink, nullptr, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(std::string("The archive cannot be written: ") +
                             archive_error_string(a.get()));
  EntryNamer namer;
  const auto fail = [&](const std::string& name) {
    sink.rethrow();
    // libarchive may have no message to give, and adding a null pointer to a string is undefined,
    // hence the "?".
    const char* why = archive_error_string(a.get());
    throw std::runtime_error("The entry " + name + " cannot be written: " + (why ? why : "?"));
  };
  // The compression choice holds for headers written after it, so it is set again for each entry
  // before archive_write_header.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Images are compressed already: stored, they go in and out unchanged and fast.
    if (entries[i].page)
      archive_write_zip_set_compression_store(a.get());
    else
      archive_write_zip_set_compression_deflate(a.get());
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    std::string loaded;
    const std::string& bytes = bytes_of(entries[i], loaded);
    // A page without bytes, or a load that gives nothing, is left out before it can use up a name.
    // Another entry given with empty `bytes` and no `load` is a genuine empty file and is written.
    if (bytes.empty() && (entries[i].page || entries[i].load)) continue;
    const std::string name = namer.name(entries[i], bytes);
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    // libarchive's error codes are negative and fall with severity, so a plain warning passes and
    // anything worse stops the write.
    if (archive_write_header(a.get(), entry.get()) < ARCHIVE_WARN) fail(name);
    if (archive_write_data(a.get(), bytes.data(), bytes.size()) !=
        static_cast<la_ssize_t>(bytes.size()))
      fail(name);
  }
  // Closing writes the ZIP's central directory and the last buffered bytes through the sink, so
  // the commit must wait until this has succeeded.
  if (archive_write_close(a.get()) != ARCHIVE_OK) fail("(the directory)");
  sink.rethrow();
  sink.file.commit();
}

void write_pdf(const fs::path& output, const std::vector<VolumeOutputEntry>& entries) {
  Sink sink(output);
  // The 612 by 792 points are just a starting size; each page sets its own before it is drawn.
  Surface pdf(cairo_pdf_surface_create_for_stream(cairo_sink, &sink, 612, 792));
  cairo_t* cr = cairo_create(pdf.get());
  // `cr` is a plain pointer and holds a reference to the surface, so it is released first, on
  // success and on failure alike. This must happen while the sink is alive, as Cairo may still
  // write to it.
  const auto finish = [&] {
    cairo_destroy(cr);
    cr = nullptr;
    pdf.reset();
  };
  try {
    for (const VolumeOutputEntry& entry : entries) {
      if (!entry.page) continue;
      std::string loaded;
      const std::string& bytes = bytes_of(entry, loaded);
      if (bytes.empty()) continue;
      const Surface image = page_surface(entry.name, bytes);
      const double width = cairo_image_surface_get_width(image.get());
      const double height = cairo_image_surface_get_height(image.get());
      PageSizePoints size = entry.size;
      // A page of 1600 by 2400 pixels without a size becomes 576 by 864 points (1600 * 72 / 200 =
      // 576).
      if (size.width <= 0 || size.height <= 0) size = {width * 72 / kPdfDpi, height * 72 / kPdfDpi};
      // Cairo accepts a new page size only before anything is drawn on the page.
      cairo_pdf_surface_set_size(pdf.get(), size.width, size.height);
      cairo_save(cr);
      // Maps one pixel to its share of the page, 576 / 1600 = 0.36 in the example above. The save
      // and restore around it keep scales from multiplying from page to page.
      cairo_scale(cr, size.width / width, size.height / height);
      cairo_set_source_surface(cr, image.get(), 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_show_page(cr);
      sink.rethrow();
      if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("The page " + entry.name +
                                 " cannot be drawn: " + cairo_status_to_string(cairo_status(cr)));
    }
    // Finishing sends the rest of the PDF through the sink, so the two checks below can only be
    // trusted after it, and the commit after them.
    cairo_surface_finish(pdf.get());
    sink.rethrow();
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error(std::string("The PDF cannot be written: ") +
                               cairo_status_to_string(cairo_surface_status(pdf.get())));
  } catch (...) {
    finish();
    throw;
  }
  finish();
  sink.file.commit();
}

void write_volume_folder(const fs::path& folder, const std::vector<VolumeOutputEntry>& entries) {
  EntryNamer namer;
  // These paths start with `folder` as given, like those the directory iterator returns, so the
  // two can be compared directly.
  std::set<fs::path> written;
  for (const VolumeOutputEntry& entry : entries) {
    std::string loaded;
    const std::string& bytes = bytes_of(entry, loaded);
    if (bytes.empty() && (entry.page || entry.load)) continue;
    const fs::path path = folder / fs::path(namer.name(entry, bytes));
    fs::create_directories(path.parent_path());
    write_file_atomically(path, bytes);
    written.insert(path);
  }
  // An earlier write's pages under other names (a page once PNG, now JPEG)
  // would show twice; folders left empty go too.
  std::vector<fs::path> folders;
  // The sweep starts once all entries are written, so a write that throws removes nothing.
  // increment() sets `ec` afresh before the loop tests it: a failed step through the tree ends the
  // sweep, a failed removal does not.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Links are left as they are, neither removed nor followed.
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec))
      folders.push_back(it->path());
    else if (!written.contains(it->path()))
      fs::remove(it->path(), ec);
  }
  // The iterator lists a parent before its children, so going backwards reaches "a/b" before "a",
  // and a folder that held only empty folders is removed too.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (fs::is_empty(*it, ec)) fs::remove(*it, ec);
}

void write_volume(const fs::path& output, const std::string& format,
                  std::vector<VolumeOutputEntry> entries, const std::string& language) {
  if (!language.empty())
    for (VolumeOutputEntry& entry : entries) {
      if (entry.page || !is_comic_info(entry.name)) continue;
      std::string loaded;
      const std::string& text = bytes_of(entry, loaded);
      if (text.empty()) continue;  // unreadable: left out as it is
      // `text` may be entry.bytes itself; with_language returns a new string, so the old text is
      // read in full before it is replaced.
      entry.bytes = with_language(text, language);
      // bytes_of prefers `load`, which would bring back the text without the new language.
      entry.load = nullptr;
    }
  // Any format other than "pdf" and "folder" is written as a CBZ.
  if (format == "pdf")
    write_pdf(output, entries);
  else if (format == "folder")
    write_volume_folder(output, entries);
  else
    write_cbz(output, entries);
}

}  // namespace pw
