/*
 * Turns PNG bytes into OpenCV rasters and back by running libpng over memory. Decoding checks the
 * signature, reads the header, refuses oversized images, picks transforms by colour type and
 * Reading, then lets libpng write straight into the Mat's rows; encoding hands libpng the rows and
 * gathers its output in a string. Both share error callbacks that jump to a setjmp in the calling
 * function, so the objects that own memory are made ahead of it. A file that cannot be decoded
 * gives an empty Mat, while a failed encode throws.
 */
#include <png.h>

#include <bit>
#include <cstring>
#include <vector>

#include "page_common/image_size.hpp"
#include "page_common/raster_codecs.hpp"

namespace pw::raster {

namespace {

// A cursor over bytes it does not own. `at` never passes `size`, which keeps the subtraction in
// read_from_memory from wrapping.
struct MemoryReader {
  const unsigned char* data;
  std::size_t size;
  std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // png_error does not return: with 10 bytes left, a request for 12 copies nothing and ends in
  // decode_png's failure branch.
  if (length > reader->size - reader->at) png_error(png, "truncated");
  std::memcpy(out, reader->data + reader->at, length);
  reader->at += length;
}

void append_to_string(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

// A null flush callback would make libpng use its own stdio one.
void flush_nothing(png_structp) {}

// libpng's errors jump back to the call that started the work; its warnings
// are of no use to anyone here.
void jump_back(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void stay_quiet(png_structp, png_const_charp) {}

}  // namespace

cv::Mat decode_png(std::string_view bytes, Reading reading) {
  const bool for_color = reading != Reading::as_stored;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 8 || png_sig_cmp(data, 0, 8) != 0) return {};
  cv::Mat image;
  std::vector<png_bytep> rows;
  MemoryReader reader{data, bytes.size()};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jump_back, stay_quiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A null `png` leaves `info` null too, so one test catches both failures.
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return {};
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, info);
  try {
    check_image_size(ImageSize{png_get_image_width(png, info), png_get_image_height(png, info)});
  } catch (const ImageTooLargeError&) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);

  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
    // A palette with transparent entries reads as BGRA.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  }
  // Scales as well as widens: a 4-bit 7 becomes 119, a 1-bit 1 becomes 255.
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // The file holds 16-bit samples big-endian; those kept at full depth are swapped to the
  // machine's order for CV_16U.
  if (bit_depth == 16) {
    if (for_color)
      png_set_strip_16(png);
    else if constexpr (std::endian::native == std::endian::little)
      png_set_swap(png);
  }
  // for_color is true for a grey reading as well, so that too ends as three-channel BGR here.
  if (for_color) png_set_strip_alpha(png);
  // Grey with alpha reads as BGRA; grey alone stays one channel unless
  // colour is asked for.
  if (color_type == PNG_COLOR_TYPE_GRAY_ALPHA || (for_color && (color_type == PNG_COLOR_TYPE_GRAY)))
    png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // From here `info` describes the rows libpng will deliver, so the Mat's type is worked out only
  // afterwards. A 4-bit palette with transparency, read as stored, now reports 8 bits and four
  // channels.
  png_read_update_info(png, info);

  const int depth = png_get_bit_depth(png, info) == 16 ? CV_16U : CV_8U;
  const int channels = png_get_channels(png, info);
  image.create(static_cast<int>(png_get_image_height(png, info)),
               static_cast<int>(png_get_image_width(png, info)), CV_MAKETYPE(depth, channels));
  rows.resize(static_cast<std::size_t>(image.rows));
  for (int y = 0; y < image.rows; ++y) rows[static_cast<std::size_t>(y)] = image.ptr(y);
  png_read_image(png, rows.data());
  // What follows the pixels (text, the end marker) is not needed.
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

std::string encode_png(const cv::Mat& image, int compression_level) {
  CV_Assert(!image.empty() && (image.depth() == CV_8U || image.depth() == CV_16U));
  const int channels = image.channels();
  CV_Assert(channels == 1 || channels == 3 || channels == 4);
  std::string bytes;
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.rows));
  // libpng transforms its own copy of each row, so the const_cast leaves the caller's image
  // unchanged.
  for (int y = 0; y < image.rows; ++y)
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(image.ptr(y));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jump_back, stay_quiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    CV_Error(cv::Error::StsNoMem, "The PNG encoder could not start");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    CV_Error(cv::Error::StsError, "The image could not be encoded as PNG");
  }
  png_set_write_fn(png, &bytes, append_to_string, flush_nothing);
  png_set_compression_level(png, compression_level);
  const int color_type = channels == 1   ? PNG_COLOR_TYPE_GRAY
                         : channels == 3 ? PNG_COLOR_TYPE_RGB
                                         : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols),
               static_cast<png_uint_32>(image.rows), image.depth() == CV_16U ? 16 : 8, color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Both transforms wait for png_write_info, because png_set_swap acts only once the bit depth of
  // 16 has been recorded by it.
  png_set_bgr(png);
  if constexpr (std::endian::native == std::endian::little)
    if (image.depth() == CV_16U) png_set_swap(png);  // PNG stores 16-bit samples big-endian
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

}  // namespace pw::raster
