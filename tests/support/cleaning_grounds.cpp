/*
 * Builds test pages whose clean background is known, so that text removal can be scored. A table
 * of grounds pairs a target score with a function that paints the background; ground_sample()
 * paints one, keeps it as the reference and darkens centred text into a copy, and psnr() measures
 * how far two images differ. The noisy grounds draw on the caller's random generator, so the order
 * in which samples are made changes their noise.
 */
#include "support/cleaning_grounds.hpp"

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "support/bubble_pages.hpp"

namespace pw::test {

namespace {

cv::Mat tone(cv::Size size, int spacing, double radius) {
  cv::Mat page(size, CV_8UC3, cv::Scalar(255, 255, 255));
  // Odd rows start half a spacing in, at x = 3 for a spacing of 7. Both loops run past the page so
  // that dots cut by its edge are drawn too.
  for (int y = 0; y < size.height + spacing; y += spacing)
    for (int x = (y / spacing % 2) * spacing / 2; x < size.width + spacing; x += spacing)
      cv::circle(page, {x, y}, static_cast<int>(std::lround(radius)), cv::Scalar(40, 40, 40),
                 cv::FILLED, cv::LINE_AA);
  return page;
}

}  // namespace

const std::vector<Ground>& cleaning_grounds() {
  static const std::vector<Ground> all = {
      {"flat white", 35, [](cv::Size s, cv::RNG&) { return cv::Mat(s, CV_8UC3, cv::Scalar::all(255)); }},
      {"paper", 35,
       [](cv::Size s, cv::RNG& rng) {
         cv::Mat page(s, CV_8UC3, cv::Scalar(228, 236, 242));
         cv::Mat noisy;
         // Signed 16-bit values hold negative noise and sums above 255; converting back to 8 bits
         // clamps them.
         page.convertTo(noisy, CV_16SC3);
         cv::Mat noise(s, CV_16SC3);
         rng.fill(noise, cv::RNG::NORMAL, 0, 3);
         noisy += noise;
         noisy.convertTo(page, CV_8UC3);
         return page;
       }},
      {"screentone, light", 24, [](cv::Size s, cv::RNG&) { return tone(s, 7, 1.5); }},
      {"screentone, dense", 24, [](cv::Size s, cv::RNG&) { return tone(s, 5, 2.0); }},
      {"gradient", 24,
       [](cv::Size s, cv::RNG&) {
         cv::Mat page(s, CV_8UC3);
         for (int y = 0; y < s.height; ++y)
           page.row(y).setTo(cv::Scalar::all(60 + 170 * y / std::max(1, s.height - 1)));
         return page;
       }},
      {"hatching", 24,
       [](cv::Size s, cv::RNG&) {
         cv::Mat page(s, CV_8UC3, cv::Scalar::all(250));
         for (int x = -s.height; x < s.width; x += 6)
           cv::line(page, {x, 0}, {x + s.height, s.height}, cv::Scalar::all(110), 1, cv::LINE_AA);
         return page;
       }},
      {"noisy texture", 20,
       [](cv::Size s, cv::RNG& rng) {
         cv::Mat noise(s, CV_32FC1);
         rng.fill(noise, cv::RNG::NORMAL, 0, 1);
         cv::GaussianBlur(noise, noise, {0, 0}, 3);
         // Blurring shrinks the range of the noise, so it is stretched to 70..200 here.
         cv::normalize(noise, noise, 70, 200, cv::NORM_MINMAX);
         cv::Mat fine(s, CV_32FC1);
         rng.fill(fine, cv::RNG::NORMAL, 0, 6);
         noise += fine;
         cv::Mat grey;
         noise.convertTo(grey, CV_8UC1);
         cv::Mat page;
         cv::cvtColor(grey, page, cv::COLOR_GRAY2BGR);
         return page;
       }},
  };
  return all;
}

GroundSample ground_sample(const Ground& ground, int index, cv::RNG& rng, cv::Size size) {
  GroundSample s;
  s.reference = ground.make(size, rng);
  const bool vertical = index % 2 == 0;
  const auto& lines = vertical ? japanese_lines() : english_lines();
  const DrawnText text = draw_text_block(
      lines[static_cast<std::size_t>(index) % lines.size()], vertical ? kCjkFont : kComicFont,
      24 + index % 3 * 4, vertical, vertical ? 5 : 14);
  const cv::Rect ink = text.ink;
  // Centres the ink rather than the image around it, hence the subtraction of the ink's own
  // offset.
  const cv::Point at((s.reference.cols - ink.width) / 2 - ink.x, (s.reference.rows - ink.height) / 2 - ink.y);
  s.page = s.reference.clone();
  const cv::Rect place = cv::Rect(at, text.image.size()) & cv::Rect(0, 0, s.page.cols, s.page.rows);
  cv::Mat region = s.page(place);
  // The darker value wins in each channel, so the ground shows wherever the text image is lighter.
  // `region` is a view, so this writes into the page.
  cv::min(region, text.image(place - at), region);
  const cv::Rect inked = ink + at;
  s.box = Box{inked.x - 4, inked.y - 4, inked.br().x + 4, inked.br().y + 4};
  return s;
}

double psnr(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  // Squaring needs floats, as 8-bit squares would clamp at 255. A difference of 1 everywhere gives
  // a mean of 1 and about 48.1 dB.
  diff.convertTo(diff, CV_32F);
  diff = diff.mul(diff);
  const cv::Scalar sums = cv::sum(diff);
  const double mse = (sums[0] + sums[1] + sums[2]) / (3.0 * static_cast<double>(a.total()));
  return mse <= 1e-10 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace pw::test
