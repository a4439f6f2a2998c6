// PDF volumes through Poppler: a page that is one image covering the page
// gives that image at its own resolution; any other page is rendered at
// 300 DPI (fewer when that would pass the pixel limit).

#include <cairo.h>
#include <poppler.h>

#include <cmath>
#include <mutex>

#include "page_common/image_size.hpp"
#include "volumes/volume_formats.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

constexpr double kRenderDpi = 300;
// An image covering this much of its page is the page.
constexpr double kFullPage = 0.97;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string png_of(cairo_surface_t* surface) {
  std::string bytes;
  if (cairo_surface_write_to_png_stream(surface, append_bytes, &bytes) != CAIRO_STATUS_SUCCESS)
    throw VolumePageError("The page cannot be encoded");
  return bytes;
}

// Index 0 gives page-0001 and index 12344 gives page-12345: numbers of four or more digits are
// neither padded nor cut.
std::string page_name(std::size_t index) {
  std::string number = std::to_string(index + 1);
  if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
  return "page-" + number;
}

// The constructor measures each page once into layouts_, which runs parallel to pages_ by index.
// page_bytes later follows the stored layout: it takes out the page's single image or renders the
// page, and either way returns a PNG. The document stays open for the reader's whole life.
class PdfVolume final : public ListedVolume {
 public:
  PdfVolume(const fs::path& file, const VolumeLimits& limits) {
    GError* error = nullptr;
    // Poppler takes a URI, and g_filename_to_uri needs an absolute path. The caller owns the
    // string, hence g_free once the document call has used it.
    gchar* uri = g_filename_to_uri(fs::absolute(file).c_str(), nullptr, &error);
    if (!uri) {
      const std::string reason = error ? error->message : "bad file name";
      if (error) g_error_free(error);
      throw VolumeError("The PDF cannot be opened: " + reason);
    }
    document_.reset(poppler_document_new_from_file(uri, nullptr, &error));
    g_free(uri);
    if (!document_) {
      // Both the code and the message are taken out of error before g_error_free, as the throws
      // come after it.
      const bool locked =
          error && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED;
      const std::string reason = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      if (locked) throw VolumeError("The PDF needs a password");
      throw VolumeError("This PDF cannot be read (" + reason + ")", ErrorCode::unsupported_type);
    }
    const int count = poppler_document_get_n_pages(document_.get());
    check_entry_count(static_cast<std::size_t>(std::max(count, 0)), limits);
    for (int i = 0; i < count; ++i) {
      Layout layout = layout_of(i);
      pages_.push_back(VolumePage{.index = static_cast<std::size_t>(i),
                                  .name = page_name(static_cast<std::size_t>(i)),
                                  .width = layout.width,
                                  .height = layout.height});
      layouts_.push_back(layout);
    }
    refuse_without_pages(pages_);
  }

  std::string format() const override { return "pdf"; }

  PageSizePoints page_size(std::size_t index) const override {
    return index < layouts_.size() ? layouts_[index].points : PageSizePoints{};
  }

  std::string page_bytes(std::size_t index) const override {
    if (index >= pages_.size()) throw VolumePageError("No page " + std::to_string(index));
    // The PopplerDocument is shared by all callers of this reader, so one page at a time is
    // fetched and drawn.
    const std::lock_guard lock(mutex_);
    const Layout& layout = layouts_[index];
    std::unique_ptr<PopplerPage, GObjectUnref> page(
        poppler_document_get_page(document_.get(), static_cast<int>(index)));
    if (!page) throw VolumePageError("The page " + pages_[index].name + " cannot be read");
    if (layout.image_id >= 0) {
      Surface image(poppler_page_get_image(page.get(), layout.image_id));
      if (image && cairo_surface_status(image.get()) == CAIRO_STATUS_SUCCESS)
        return png_of(image.get());
    }
    Surface surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.render_width, layout.render_height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
      throw VolumePageError("The page " + pages_[index].name + " is too large to render");
    cairo_t* cr = cairo_create(surface.get());
    // A new RGB24 surface is black and a PDF page need not paint a background of its own, so white
    // goes on first.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Turns points into pixels, with a factor for each axis because the two sides were rounded
    // separately: 2550 / 612 across for a Letter page.
    cairo_scale(cr, layout.render_width / layout.points.width,
                layout.render_height / layout.points.height);
    poppler_page_render(page.get(), cr);
    cairo_destroy(cr);
    return png_of(surface.get());
  }

  // A PDF is listed without named entries, and others_ stays empty, so no name can be valid here.
  std::string entry_bytes(const std::string& name) const override {
    throw VolumePageError("No entry " + name);
  }

 private:
  struct Layout {
    PageSizePoints points;
    int image_id = -1;  // the image that is the page, or -1
    int width = 0;      // the page's pixels as read
    int height = 0;
    int render_width = 0;  // when rendered
    int render_height = 0;
  };

  // Settles how page_bytes will make the page. A page that Poppler cannot give keeps the default
  // layout, with zero pixels and no image, so it is still listed and the pages after it keep their
  // numbers.
  Layout layout_of(int index) {
    Layout layout;
    std::unique_ptr<PopplerPage, GObjectUnref> page(
        poppler_document_get_page(document_.get(), index));
    if (!page) return layout;
    poppler_page_get_size(page.get(), &layout.points.width, &layout.points.height);
    // A Letter page of 612 by 792 points at 300 / 72 gives 2550 by 3300 pixels.
    double scale = kRenderDpi / 72.0;
    const double pixels = layout.points.width * layout.points.height * scale * scale;
    // The square root spreads the cut over both sides: at four times the limit, scale is halved.
    if (pixels > static_cast<double>(kMaxImagePixels))
      scale *= std::sqrt(static_cast<double>(kMaxImagePixels) / pixels);
    layout.render_width = std::max(1, static_cast<int>(std::lround(layout.points.width * scale)));
    layout.render_height = std::max(1, static_cast<int>(std::lround(layout.points.height * scale)));
    layout.width = layout.render_width;
    layout.height = layout.render_height;
    GList* images = poppler_page_get_image_mapping(page.get());
    if (g_list_length(images) == 1) {
      const auto* mapping = static_cast<const PopplerImageMapping*>(images->data);
      const double covered =
          (mapping->area.x2 - mapping->area.x1) * (mapping->area.y2 - mapping->area.y1);
      // On 612 by 792 points the bar is about 470163 square points: an image of 612 by 770
      // (471240) passes, one of 600 by 770 (462000) does not and the page is rendered.
      if (covered >= kFullPage * layout.points.width * layout.points.height) {
        Surface image(poppler_page_get_image(page.get(), mapping->image_id));
        if (image && cairo_surface_status(image.get()) == CAIRO_STATUS_SUCCESS) {
          layout.image_id = mapping->image_id;
          // The listing then shows the image's own pixels. render_width and render_height stay
          // set, because page_bytes renders the page if the image cannot be had later.
          layout.width = cairo_image_surface_get_width(image.get());
          layout.height = cairo_image_surface_get_height(image.get());
        }
      }
    }
    // Freed after image_id was copied, since mapping points into this list.
    poppler_page_free_image_mapping(images);
    return layout;
  }

  std::unique_ptr<PopplerDocument, GObjectUnref> document_;
  std::vector<Layout> layouts_;
  mutable std::mutex mutex_;
};

}  // namespace

std::unique_ptr<VolumeReader> open_pdf_volume(const fs::path& file, const VolumeLimits& limits) {
  return std::make_unique<PdfVolume>(file, limits);
}

}  // namespace pw
