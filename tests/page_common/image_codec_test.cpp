/*
 * Covers the way images travel as text and bytes: base64, data URLs, shrinking for services, alpha
 * blending, and the size check made before decoding. Most tests build a small picture with
 * gradient, or a plain one, and compare what comes back from encoding and decoding. Bad input has
 * several outcomes that callers can tell apart: an exception, an empty image, or the text handed
 * back.
 */
#include "page_common/image_codec.hpp"
#include "page_common/image_size.hpp"

#include <gtest/gtest.h>

namespace pw {
namespace {

// Each channel follows a different direction, so swapped axes or channels change the picture.
// Values wrap at 256, which leaves sharp edges in the larger images.
cv::Mat gradient(int width, int height) {
  cv::Mat image(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, (x + y) % 256);
  return image;
}

std::string png_text(const cv::Mat& image) {
  return encode_img(image, "png", true);
}

// Four characters carry three bytes. A last group of two characters needs two "=" and one of three
// needs one; surplus "=" is ignored, but too few is an error. A single leftover character holds
// only 6 bits, less than a byte.
TEST(Base64, SkipsForeignCharactersAndChecksPadding) {
  const struct {
    const char* text;
    const char* bytes;  // nullptr: an error
  } cases[] = {
      {"aGVsbG8=", "hello"}, {"aGVs\nbG8=", "hello"}, {"aGVs*bG8=", "hello"},
      {"aGVsbG8", nullptr},  {"aGVsbA==", "hell"},    {"aGVsbA=", nullptr},
      {"aGVsbA===", "hell"}, {"aGVsb", nullptr},      {"", ""},
  };
  for (const auto& c : cases) {
    if (c.bytes) {
      EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    } else {
      EXPECT_THROW(base64_decode(c.text), std::invalid_argument) << c.text;
    }
  }
  // Lengths 0 to 4 cover each remainder modulo 3, so endings with no, one and two "=" all occur.
  for (const std::string bytes : {"", "a", "ab", "abc", "abcd", "\xff\x00\x10"})
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
}

TEST(ImageCodec, DecodesWithOrWithoutADataUrlPrefix) {
  const cv::Mat image = gradient(30, 20);
  const std::string text = png_text(image);
  const cv::Mat bare = decode_img(text, cv::IMREAD_COLOR);
  const cv::Mat prefixed = decode_img("data:image/png;base64," + text, cv::IMREAD_COLOR);
  EXPECT_EQ(cv::norm(bare, image, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(prefixed, image, cv::NORM_INF), 0);
  EXPECT_EQ(decode_img(text, cv::IMREAD_GRAYSCALE).channels(), 1);
  // A prefix is removed only if a subtype follows "image/" and no line break precedes the marker.
  // With two markers, the cut is made after the last.
  EXPECT_EQ(strip_data_url_prefix("data:image/;base64,abc"), "data:image/;base64,abc");
  EXPECT_EQ(strip_data_url_prefix("data:image/a;base64,b;base64,cd"), "cd");
  EXPECT_EQ(strip_data_url_prefix("data:image/a\n;base64,cd"), "data:image/a\n;base64,cd");

  // Valid base64 that holds no image gives an empty matrix, while an empty payload throws, so
  // callers have to handle both.
  EXPECT_TRUE(decode_img(base64_encode("not an image at all")).empty());
  EXPECT_THROW(decode_img(""), std::invalid_argument);
  EXPECT_THROW(decode_img("data:image/png;base64,"), std::invalid_argument);
  EXPECT_THROW(encode_img(cv::Mat(), "png"), cv::Exception);

  // JPEG quality 95 keeps a smooth image close.
  const cv::Mat jpeg = decode_img(encode_img(image, "jpg", true), cv::IMREAD_COLOR);
  // The norm sums over three channels but is divided by pixels, so 12 allows a mean error of 4 per
  // sample.
  EXPECT_LT(cv::norm(jpeg, image, cv::NORM_L1) / image.total(), 12.0);
  EXPECT_EQ(encode_img(image, "jpg").substr(0, 2), "\xff\xd8");
}

TEST(ImageCodec, ShrinksLargeImagesForServices) {
  const struct {
    int width, height, expected_width, expected_height;
  } cases[] = {{2048, 1000, 1024, 500}, {1000, 2048, 500, 1024}, {2000, 2000, 1024, 1024}};
  // The longer side becomes 1024 and the other keeps the ratio: 2048 x 1000 is halved to 1024 x
  // 500.
  for (const auto& c : cases) {
    const std::string out = optimize_image_for_api(png_text(gradient(c.width, c.height)));
    const cv::Mat result = decode_img(out, cv::IMREAD_COLOR);
    EXPECT_EQ(result.size(), cv::Size(c.expected_width, c.expected_height)) << c.width;
    EXPECT_EQ(base64_decode(out).substr(0, 2), "\xff\xd8");  // JPEG
  }
  const std::string small = png_text(gradient(300, 200));
  // A small image is not encoded again and only loses its prefix. The matrix variant has no text
  // to return and so encodes a JPEG at any size.
  EXPECT_EQ(optimize_image_for_api("data:image/png;base64," + small), small);
  EXPECT_EQ(base64_decode(optimize_numpy_for_api(gradient(300, 200))).substr(0, 2), "\xff\xd8");
  EXPECT_EQ(optimize_image_for_api("plain words"), "plain words");
  EXPECT_EQ(optimize_numpy_for_api(cv::Mat()), "");

  testing::internal::CaptureStdout();
  // Scaled to 1024 wide, the height would be 2 x 1024 / 5000 = 0.4, which leaves no whole row. The
  // failure is printed as a warning and the input comes back without its prefix.
  const std::string strip = png_text(gradient(5000, 2));
  EXPECT_EQ(optimize_image_for_api("data:image/png;base64," + strip), strip);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Warning: Image optimization failed: "),
            std::string::npos);
}

TEST(ImageCodec, AlphaCompositeIsUnroundedFloat) {
  const cv::Mat fg(2, 2, CV_8UC3, cv::Scalar(200, 200, 200));
  const cv::Mat bg(2, 2, CV_8UC3, cv::Scalar(0, 0, 0));
  const struct {
    int alpha;
    float expected;
  } cases[] = {{255, 200.0f}, {0, 0.0f}, {128, 100.39216f}};
  // For alpha 128 the blend is 200 x 128 / 255 = 100.392, a fraction that 8-bit output would lose.
  // The type is asserted first because at<Vec3f> would misread other pixels.
  for (const auto& c : cases) {
    const cv::Mat out = alpha_composite(fg, bg, cv::Mat(2, 2, CV_8UC1, cv::Scalar(c.alpha)));
    ASSERT_EQ(out.type(), CV_32FC3);
    // One float rounding step apart from dividing alpha by 255 exactly.
    EXPECT_NEAR(out.at<cv::Vec3f>(1, 1)[2], c.expected, 1e-4) << c.alpha;
  }
  EXPECT_THROW(alpha_composite(fg, cv::Mat(3, 2, CV_8UC3), cv::Mat(2, 2, CV_8UC1)),
               std::invalid_argument);
}

// A header is read for its size before anything is decoded: a small file
// that claims a huge page is refused instead of exhausting memory.
TEST(ImageCodec, PagesClaimingTooManyPixelsAreRefusedBeforeDecoding) {
  const cv::Mat page(37, 53, CV_8UC3, cv::Scalar(10, 20, 30));
  for (const char* format : {".png", ".jpg", ".bmp", ".webp"}) {
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(format, page, bytes)) << format;
    const auto size = image_size_of(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(size) << format;
    EXPECT_EQ(size->width, 53u) << format;
    EXPECT_EQ(size->height, 37u) << format;
  }
  // GIF stores its size little-endian after the six signature bytes: 10 00 is 16 and 20 00 is 32.
  // The explicit length of 10 is needed because the data contains zero bytes.
  EXPECT_EQ(image_size_of(std::string_view("GIF89a\x10\x00\x20\x00", 10)), (ImageSize{16, 32}));
  EXPECT_FALSE(image_size_of("not an image"));

  std::vector<uchar> png;
  cv::imencode(".png", page, png);
  std::string bomb(png.begin(), png.end());
  // In a PNG, width and height are big-endian at bytes 16 to 23, after the signature and the IHDR
  // chunk's length and name; 0x4e20 is 20000. That makes 400 megapixels.
  bomb.replace(16, 8, std::string("\x00\x00\x4e\x20\x00\x00\x4e\x20", 8));  // 20000 x 20000
  try {
    decode_image_bytes(bomb);
    ADD_FAILURE() << "decoded";
  } catch (const ImageTooLargeError& e) {
    EXPECT_STREQ(e.what(),
                 "The image is too large: 20000 x 20000 pixels (the limit is 100 megapixels)");
  }
  EXPECT_THROW(decode_img(base64_encode(bomb)), ImageTooLargeError);
}

}  // namespace
}  // namespace pw
