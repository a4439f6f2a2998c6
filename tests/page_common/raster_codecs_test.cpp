#include "page_common/raster_codecs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "core/files.hpp"
#include "page_common/image_codec.hpp"
#include "page_common/image_size.hpp"

// Our decoders against OpenCV's own image codecs as the reference: the same
// rasters in every read mode, for the kinds of file each format holds.
namespace pw {
namespace {

std::string bytes_of(const std::vector<uchar>& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), buffer.size()};
}

std::string encoded_by_opencv(const cv::Mat& image, const std::string& extension,
                              const std::vector<int>& flags = {}) {
  std::vector<uchar> buffer;
  EXPECT_TRUE(cv::imencode(extension, image, buffer, flags)) << extension;
  return bytes_of(buffer);
}

cv::Mat reference(const std::string& bytes, int mode) {
  const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
  return cv::imdecode(buffer, mode);
}

// Not symmetric in any direction, so every turn and flip shows.
cv::Mat pattern(int width, int height, int type) {
  cv::Mat image(height, width, type);
  const int channels = image.channels();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        const int value = (x * 7 + y * 3 + c * 50) % 256;
        // 16-bit samples get a low byte of their own, which an 8-bit read drops.
        if (image.depth() == CV_16U)
          image.ptr<std::uint16_t>(y)[x * channels + c] =
              static_cast<std::uint16_t>(value * 256 + x);
        else
          image.ptr<std::uint8_t>(y)[x * channels + c] = static_cast<std::uint8_t>(value);
      }
  return image;
}

// A read as the pipeline makes it; a header claiming too many pixels is
// refused before anything is decoded, and counts as nothing read here.
cv::Mat read(const std::string& bytes, int mode) {
  try {
    return decode_image_bytes(bytes, mode);
  } catch (const ImageTooLargeError&) {
    return {};
  }
}

double difference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return -1;
  return cv::norm(a, b, cv::NORM_INF);
}

TEST(RasterCodecs, DecodeAsOpenCvDoesInEveryMode) {
  const struct {
    const char* name;
    int type;
    const char* extension;
    std::vector<int> flags;
  } files[] = {
      {"grey PNG", CV_8UC1, ".png", {}},
      {"BGR PNG", CV_8UC3, ".png", {}},
      {"BGRA PNG", CV_8UC4, ".png", {}},
      {"16-bit grey PNG", CV_16UC1, ".png", {}},
      {"16-bit BGRA PNG", CV_16UC4, ".png", {}},
      {"grey JPEG", CV_8UC1, ".jpg", {}},
      {"BGR JPEG", CV_8UC3, ".jpg", {}},
      {"progressive JPEG", CV_8UC3, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
      {"lossy WebP", CV_8UC3, ".webp", {cv::IMWRITE_WEBP_QUALITY, 80}},
      {"lossless BGRA WebP", CV_8UC4, ".webp", {cv::IMWRITE_WEBP_QUALITY, 101}},
      {"24-bit BMP", CV_8UC3, ".bmp", {}},
      {"32-bit BMP", CV_8UC4, ".bmp", {}},
      {"8-bit palette BMP", CV_8UC1, ".bmp", {}},
  };
  for (const auto& file : files) {
    const std::string bytes =
        encoded_by_opencv(pattern(37, 23, file.type), file.extension, file.flags);
    for (int mode : {cv::IMREAD_UNCHANGED, cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE}) {
      SCOPED_TRACE(std::string(file.name) + ", mode " + std::to_string(mode));
      const cv::Mat expected = reference(bytes, mode);
      const cv::Mat ours = decode_image_bytes(bytes, mode);
      ASSERT_FALSE(ours.empty());
      // A grey read of a colour PNG goes through a colour conversion whose
      // rounding may differ from the library's own by one.
      EXPECT_GE(difference(ours, expected), 0) << ours.size() << " " << ours.type();
      EXPECT_LE(difference(ours, expected), mode == cv::IMREAD_GRAYSCALE ? 1 : 0);
    }
  }
}

TEST(RasterCodecs, ReadFilesOfOtherMakersAsOpenCvDoes) {
  // Pillow's files: a CMYK JPEG, a PNG palette with a transparent entry,
  // 1-bit and palette BMPs, 16-bit grey, an EXIF orientation.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PW_IMAGE_SEEDS_DIR)) {
    const std::string bytes = read_file(entry.path());
    ++files;
    for (int mode : {cv::IMREAD_UNCHANGED, cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE}) {
      SCOPED_TRACE(entry.path().filename().string() + ", mode " + std::to_string(mode));
      const cv::Mat ours = decode_image_bytes(bytes, mode);
      const cv::Mat expected = reference(bytes, mode);
      EXPECT_GE(difference(ours, expected), 0) << ours.size() << " " << ours.type() << " vs "
                                               << expected.size() << " " << expected.type();
      EXPECT_LE(difference(ours, expected), mode == cv::IMREAD_GRAYSCALE ? 1 : 0);
    }
  }
  EXPECT_GE(files, 10);
}

// An APP1 segment holding a TIFF block with only the orientation tag.
std::string with_orientation(const std::string& jpeg, int orientation, bool big_endian) {
  std::string tiff =
      big_endian ? std::string("MM\0\x2a\0\0\0\x08", 8) : std::string("II\x2a\0\x08\0\0\0", 8);
  const auto u16 = [&](int v) {
    return big_endian ? std::string{char(v >> 8), char(v & 0xff)}
                      : std::string{char(v & 0xff), char(v >> 8)};
  };
  tiff += u16(1);  // one entry
  tiff +=
      u16(0x0112) + u16(3) + (big_endian ? std::string("\0\0\0\1", 4) : std::string("\1\0\0\0", 4));
  tiff += u16(orientation) + u16(0);
  tiff += std::string(4, '\0');  // no next IFD
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = payload.size() + 2;
  const std::string segment =
      std::string("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + payload;
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

TEST(RasterCodecs, JpegsAreTurnedUprightByTheirExifOrientation) {
  const std::string plain = encoded_by_opencv(pattern(40, 24, CV_8UC3), ".jpg");
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(std::to_string(orientation) + (big_endian ? " MM" : " II"));
      const std::string bytes = with_orientation(plain, orientation, big_endian);
      EXPECT_EQ(raster::jpeg_exif_orientation(bytes), orientation);
      EXPECT_EQ(difference(decode_image_bytes(bytes, cv::IMREAD_COLOR),
                           reference(bytes, cv::IMREAD_COLOR)),
                0);
      // Read as stored, the orientation is left alone.
      EXPECT_EQ(decode_image_bytes(bytes, cv::IMREAD_UNCHANGED).size(), cv::Size(40, 24));
    }
  }
  EXPECT_EQ(raster::jpeg_exif_orientation(plain), 1);
  // A segment that claims more than the file holds is not read.
  std::string cut = with_orientation(plain, 6, false).substr(0, 12);
  EXPECT_EQ(raster::jpeg_exif_orientation(cut), 1);
}

// 1-bit, top-down, 3 x 2, palette black and red: the bits of each row are
// read from the most significant end, and rows are padded to four bytes.
TEST(RasterCodecs, ReadsATopDownOneBitBmp) {
  std::string bmp = "BM";
  const auto u32 = [](std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  const auto u16 = [](int v) { return std::string{char(v), char(v >> 8)}; };
  bmp += u32(14 + 40 + 8 + 8) + u32(0) + u32(14 + 40 + 8);
  bmp += u32(40) + u32(3) + u32(static_cast<std::uint32_t>(-2)) + u16(1) + u16(1) + u32(0) +
         u32(8) + u32(0) + u32(0) + u32(2) + u32(0);
  bmp += std::string("\0\0\0\0", 4) + std::string("\0\0\xff\0", 4);    // black, red (BGRX)
  bmp += std::string("\xa0\0\0\0", 4) + std::string("\x40\0\0\0", 4);  // 101, 010
  const cv::Mat image = decode_image_bytes(bmp, cv::IMREAD_COLOR);
  ASSERT_EQ(image.size(), cv::Size(3, 2));
  const cv::Vec3b red(0, 0, 255), black(0, 0, 0);
  EXPECT_EQ(image.at<cv::Vec3b>(0, 0), red);
  EXPECT_EQ(image.at<cv::Vec3b>(0, 1), black);
  EXPECT_EQ(image.at<cv::Vec3b>(0, 2), red);
  EXPECT_EQ(image.at<cv::Vec3b>(1, 0), black);
  EXPECT_EQ(image.at<cv::Vec3b>(1, 1), red);
  // Pixels the file does not hold in full are not read.
  EXPECT_TRUE(decode_image_bytes(bmp.substr(0, bmp.size() - 1), cv::IMREAD_COLOR).empty());
}

TEST(RasterCodecs, BrokenFilesGiveNothingOrWhatCouldBeRead) {
  const cv::Mat image = pattern(64, 48, CV_8UC3);
  for (const char* extension : {".png", ".jpg", ".webp", ".bmp"}) {
    const std::string bytes = encoded_by_opencv(image, extension);
    for (std::size_t keep : {std::size_t(4), std::size_t(40), bytes.size() / 2}) {
      SCOPED_TRACE(std::string(extension) + " cut to " + std::to_string(keep));
      const cv::Mat cut = read(bytes.substr(0, keep), cv::IMREAD_COLOR);
      // A JPEG's missing end is filled in, as its library does; the others
      // refuse the file.
      if (!cut.empty()) {
        EXPECT_EQ(cut.size(), image.size());
      }
    }
    std::string scrambled = bytes;
    for (std::size_t i = 16; i < scrambled.size(); i += 7) scrambled[i] = char(scrambled[i] ^ 0x5a);
    const cv::Mat garbled = read(scrambled, cv::IMREAD_COLOR);
    if (!garbled.empty()) {
      EXPECT_EQ(garbled.type(), CV_8UC3);
    }
  }
}

// The pixel limit holds in the decoders themselves, whatever the size check
// on the header made of the file.
TEST(RasterCodecs, DecodersRefuseSizesOverTheLimit) {
  std::string jpeg = encoded_by_opencv(pattern(16, 16, CV_8UC3), ".jpg");
  const std::size_t frame = jpeg.find("\xff\xc0");
  ASSERT_NE(frame, std::string::npos);
  jpeg.replace(frame + 5, 4, std::string("\x4e\x20\x4e\x20", 4));  // 20000 x 20000
  EXPECT_THROW(raster::decode_jpeg(jpeg, raster::Reading::colour), ImageTooLargeError);

  std::string bmp = encoded_by_opencv(pattern(16, 16, CV_8UC3), ".bmp");
  bmp.replace(18, 8, std::string("\x20\x4e\0\0\x20\x4e\0\0", 8));
  EXPECT_THROW(raster::decode_bmp(bmp), ImageTooLargeError);
}

TEST(RasterCodecs, EncodedFilesReadBackThroughOpenCv) {
  for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3}) {
    SCOPED_TRACE(type);
    const cv::Mat image = pattern(31, 17, type);
    const std::string png = encode_img(image, "png");
    EXPECT_EQ(difference(reference(png, cv::IMREAD_UNCHANGED), image), 0);
  }
  for (int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
    SCOPED_TRACE(type);
    const cv::Mat image = pattern(31, 17, type);
    const cv::Mat read = reference(encode_img(image, "jpg"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.size(), image.size());
    EXPECT_EQ(read.channels(), type == CV_8UC1 ? 1 : 3);
  }
  EXPECT_THROW(encode_img(cv::Mat(4, 4, CV_32FC1, cv::Scalar(0.5)), "png"), cv::Exception);
  EXPECT_THROW(encode_img(pattern(4, 4, CV_8UC3), "tiff"), cv::Exception);
}

}  // namespace
}  // namespace pw
