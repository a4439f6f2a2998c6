// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>

#include "page_common/image_size.hpp"
#include "page_common/raster_codecs.hpp"

namespace pw::raster {

namespace {

// libjpeg reports errors through a callback that must not return; it jumps
// back to the call that started the work. Only objects made before that
// point live across the jump.
struct ErrorManager {
  // Has to stay the first member: libjpeg hands back only the address of this part, and jump_back
  // casts it to the whole ErrorManager.
  jpeg_error_mgr base{};
  std::jmp_buf resume{};
};

// The 1 is what setjmp returns the second time, which sends decode_jpeg or encode_jpeg into its
// failure branch.
void jump_back(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->resume, 1);
}

// Warnings go unprinted and uncounted, so a scan that libjpeg can patch over, such as one cut
// short, still comes out as an image.
void stay_quiet(j_common_ptr, int) {}

// jpeg_std_error fills in the whole table, so the two overrides have to follow it. The result
// points into `errors`, which must outlive the libjpeg struct using it.
jpeg_error_mgr* jumping_back(ErrorManager& errors) {
  jpeg_error_mgr* manager = jpeg_std_error(&errors.base);
  manager->error_exit = jump_back;
  manager->emit_message = stay_quiet;
  return manager;
}

// Adobe's CMYK is stored inverted; each of B, G and R is its channel
// scaled by K.
void cmyk_to_bgr(const unsigned char* cmyk, unsigned char* bgr, int width) {
  // With k = 200, a value of 255 gives 200 and a value of 128 gives 200 - (127 * 200 >> 8) = 200 -
  // 99 = 101. The shift divides by 256 in place of 255, and the result stays within 0 to k.
  const auto scaled = [](int value, int k) {
    return static_cast<unsigned char>(k - ((255 - value) * k >> 8));
  };
  for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    const int k = cmyk[3];
    bgr[0] = scaled(cmyk[2], k);
    bgr[1] = scaled(cmyk[1], k);
    bgr[2] = scaled(cmyk[0], k);
  }
}

// Putting the bytes together singly allows unaligned offsets and any byte order of the machine.
// The casts come before the shifts because a byte of 128 or more, shifted by 24, does not fit an
// int.
std::uint32_t read_u32(const unsigned char* p, bool big_endian) {
  return big_endian ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                       std::uint32_t(p[2]) << 8 | p[3])
                    : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 |
                       std::uint32_t(p[1]) << 8 | p[0]);
}

std::uint16_t read_u16(const unsigned char* p, bool big_endian) {
  return big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                    : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

// The orientation tag (0x0112) of IFD0 in a TIFF block.
int tiff_orientation(const unsigned char* tiff, std::size_t size) {
  // The TIFF header takes eight bytes; the test also keeps `size - 2` below from wrapping.
  if (size < 8) return 1;
  bool big_endian;
  if (tiff[0] == 'M' && tiff[1] == 'M')
    big_endian = true;
  else if (tiff[0] == 'I' && tiff[1] == 'I')
    big_endian = false;
  else
    return 1;
  const std::uint32_t ifd = read_u32(tiff + 4, big_endian);
  if (ifd > size - 2) return 1;
  const unsigned count = read_u16(tiff + ifd, big_endian);
  for (unsigned i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the two-byte count, with the tag at 0, the type at 2 and the
    // value at 8. With ifd = 8, entry 1 starts at 8 + 2 + 12 = 22.
    const std::size_t entry = ifd + 2 + std::size_t(i) * 12;
    if (entry + 12 > size) return 1;
    if (read_u16(tiff + entry, big_endian) != 0x0112) continue;
    if (read_u16(tiff + entry + 2, big_endian) != 3) return 1;  // a SHORT
    // A SHORT fills the first two bytes of the four-byte value field in either byte order.
    const int value = read_u16(tiff + entry + 8, big_endian);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

}  // namespace

int jpeg_exif_orientation(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 1;
  std::size_t at = 2;
  // Markers up to the first scan; each but the fill bytes carries a length.
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return 1;
    const unsigned char marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // start of scan, end of image
    // The length is big-endian and counts its own two bytes but not the marker: 16 means 14 bytes
    // of content and a step of 18 to the next marker.
    const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
    if (length < 2 || at + 2 + length > size) return 1;
    const unsigned char* segment = data + at + 4;
    const std::size_t segment_size = length - 2;
    // APP1 can hold XMP as well, so a segment without the Exif signature is passed over. TIFF
    // offsets count from just after these six bytes.
    if (marker == 0xE1 && segment_size >= 6 && std::equal(segment, segment + 6, "Exif\0\0"))
      return tiff_orientation(segment + 6, segment_size - 6);
    at += 2 + length;
  }
  return 1;
}

// Flip code 1 mirrors left to right, 0 top to bottom, -1 both. Orientations 5 to 8 transpose
// first, which exchanges width and height; 6 then mirrors, so the top left pixel ends at the top
// right, a quarter turn clockwise.
void apply_exif_orientation(cv::Mat& image, int orientation) {
  switch (orientation) {
    case 2:
      cv::flip(image, image, 1);
      break;
    case 3:
      cv::flip(image, image, -1);
      break;
    case 4:
      cv::flip(image, image, 0);
      break;
    case 5:
      cv::transpose(image, image);
      break;
    case 6:
      cv::transpose(image, image);
      cv::flip(image, image, 1);
      break;
    case 7:
      cv::transpose(image, image);
      cv::flip(image, image, -1);
      break;
    case 8:
      cv::transpose(image, image);
      cv::flip(image, image, 0);
      break;
    default:
      break;
  }
}

cv::Mat decode_jpeg(std::string_view bytes, Reading reading) {
  cv::Mat image;
  cv::Mat cmyk_row;
  jpeg_decompress_struct info{};
  ErrorManager errors;
  info.err = jumping_back(errors);
  // Set before jpeg_create_decompress, since that call can already fail; `info` is zeroed, so
  // destroying it then finds nothing to free.
  if (setjmp(errors.resume)) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Checked before anything is allocated for the pixels. The catch releases libjpeg's state, which
  // has no destructor, before the error travels on.
  try {
    check_image_size(ImageSize{info.image_width, info.image_height});
  } catch (const ImageTooLargeError&) {
    jpeg_destroy_decompress(&info);
    throw;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // libjpeg gives no grey of CMYK: that comes through BGR.
  const bool grey = (reading == Reading::grey && !cmyk) ||
                    (reading == Reading::as_stored && info.jpeg_color_space == JCS_GRAYSCALE);
  // Set after the header, which puts libjpeg's default here, and before jpeg_start_decompress,
  // which fixes the conversion.
  info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  image.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width),
               grey ? CV_8UC1 : CV_8UC3);
  if (cmyk) cmyk_row.create(1, image.cols, CV_8UC4);
  while (info.output_scanline < info.output_height) {
    unsigned char* row = image.ptr(static_cast<int>(info.output_scanline));
    JSAMPROW target = cmyk ? cmyk_row.ptr() : row;
    jpeg_read_scanlines(&info, &target, 1);
    if (cmyk) cmyk_to_bgr(cmyk_row.ptr(), row, image.cols);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (reading != Reading::as_stored) apply_exif_orientation(image, jpeg_exif_orientation(bytes));
  return image;
}

std::string encode_jpeg(const cv::Mat& image, int quality) {
  CV_Assert(!image.empty() && image.depth() == CV_8U);
  const int channels = image.channels();
  CV_Assert(channels == 1 || channels == 3 || channels == 4);
  unsigned char* output = nullptr;
  unsigned long output_size = 0;
  jpeg_compress_struct info{};
  ErrorManager errors;
  info.err = jumping_back(errors);
  if (setjmp(errors.resume)) {
    jpeg_destroy_compress(&info);
    std::free(output);
    CV_Error(cv::Error::StsError, "The image could not be encoded as JPEG");
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &output, &output_size);
  info.image_width = static_cast<JDIMENSION>(image.cols);
  info.image_height = static_cast<JDIMENSION>(image.rows);
  info.input_components = channels;
  info.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 3 ? JCS_EXT_BGR : JCS_EXT_BGRX;
  // The defaults depend on in_color_space and include a quality, so this call goes after the one
  // and before the other.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(image.ptr(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The buffer comes from malloc and belongs to the caller, so jpeg_destroy_compress leaves it.
  // Its address and size are final only after jpeg_finish_compress.
  std::string bytes(reinterpret_cast<const char*>(output), output_size);
  std::free(output);
  return bytes;
}

}  // namespace pw::raster
