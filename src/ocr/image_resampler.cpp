#include "ocr/image_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace pw {

namespace {

constexpr int kPrecisionBits = 32 - 8 - 2;

struct Kernel {
  double support;
  double (*weight)(double);
};

double box_weight(double x) {
  return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
}

double bilinear_weight(double x) {
  x = std::abs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

double hamming_weight(double x) {
  x = std::abs(x);
  if (x == 0.0) return 1.0;
  if (x >= 1.0) return 0.0;
  x *= std::numbers::pi;
  return std::sin(x) / x * (0.54 + 0.46 * std::cos(x));
}

double bicubic_weight(double x) {
  constexpr double a = -0.5;
  x = std::abs(x);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos_weight(double x) {
  return x > -3.0 && x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

Kernel kernel_of(ResampleFilter filter) {
  switch (filter) {
    case ResampleFilter::box:
      return {0.5, box_weight};
    case ResampleFilter::hamming:
      return {1.0, hamming_weight};
    case ResampleFilter::bicubic:
      return {2.0, bicubic_weight};
    case ResampleFilter::lanczos:
      return {3.0, lanczos_weight};
    default:
      return {1.0, bilinear_weight};
  }
}

// For every output position: the first input index, how many inputs, and
// their fixed-point weights.
struct Coefficients {
  int taps = 0;
  std::vector<int> first;
  std::vector<int> count;
  std::vector<int> weights;  // taps per output position
};

Coefficients coefficients(int in_size, int out_size, const Kernel& kernel) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kernel.support * filter_scale;
  Coefficients c;
  c.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  c.first.resize(out_size);
  c.count.resize(out_size);
  c.weights.assign(static_cast<std::size_t>(out_size) * c.taps, 0);
  std::vector<double> k(c.taps);
  for (int out = 0; out < out_size; ++out) {
    const double center = (out + 0.5) * scale;
    const int lo = std::max(static_cast<int>(center - support + 0.5), 0);
    const int hi = std::min(static_cast<int>(center + support + 0.5), in_size);
    const int n = std::min(hi - lo, c.taps);
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
      k[i] = kernel.weight((i + lo - center + 0.5) / filter_scale);
      total += k[i];
    }
    for (int i = 0; i < n; ++i) {
      const double w = (total != 0.0 ? k[i] / total : k[i]) * (1 << kPrecisionBits);
      c.weights[static_cast<std::size_t>(out) * c.taps + i] =
          static_cast<int>(w < 0 ? w - 0.5 : w + 0.5);
    }
    c.first[out] = lo;
    c.count[out] = n;
  }
  return c;
}

// 8-bit samples times 22-bit weights summed over the taps fit in 32 bits, as in
// the raster library's own fixed-point path.
unsigned char clip8(int value) {
  if (value >= (1 << kPrecisionBits << 8)) return 255;
  if (value <= 0) return 0;
  return static_cast<unsigned char>(value >> kPrecisionBits);
}

// Along each row: every output sample sums its taps of one row.
cv::Mat convolve_rows(const cv::Mat& in, int out_width, const Kernel& kernel) {
  const int channels = in.channels();
  const Coefficients c = coefficients(in.cols, out_width, kernel);
  cv::Mat out(in.rows, out_width, in.type());
  for (int y = 0; y < in.rows; ++y) {
    const unsigned char* source = in.ptr<unsigned char>(y);
    unsigned char* target = out.ptr<unsigned char>(y);
    for (int x = 0; x < out_width; ++x) {
      const int* w = &c.weights[static_cast<std::size_t>(x) * c.taps];
      const unsigned char* first = source + static_cast<std::ptrdiff_t>(c.first[x]) * channels;
      for (int ch = 0; ch < channels; ++ch) {
        int sum = 1 << (kPrecisionBits - 1);
        for (int i = 0; i < c.count[x]; ++i)
          sum += first[i * channels + ch] * w[i];
        target[x * channels + ch] = clip8(sum);
      }
    }
  }
  return out;
}

// Down the columns: an output row is a weighted sum of whole input rows,
// accumulated row by row so memory is read in order.
cv::Mat convolve_columns(const cv::Mat& in, int out_height, const Kernel& kernel) {
  const int samples = in.cols * in.channels();
  const Coefficients c = coefficients(in.rows, out_height, kernel);
  cv::Mat out(out_height, in.cols, in.type());
  std::vector<int> sums(static_cast<std::size_t>(samples));
  for (int y = 0; y < out_height; ++y) {
    std::fill(sums.begin(), sums.end(), 1 << (kPrecisionBits - 1));
    const int* w = &c.weights[static_cast<std::size_t>(y) * c.taps];
    for (int i = 0; i < c.count[y]; ++i) {
      const unsigned char* source = in.ptr<unsigned char>(c.first[y] + i);
      const int weight = w[i];
      for (int k = 0; k < samples; ++k) sums[k] += source[k] * weight;
    }
    unsigned char* target = out.ptr<unsigned char>(y);
    for (int k = 0; k < samples; ++k) target[k] = clip8(sums[k]);
  }
  return out;
}

// Source positions of the pixel centres, accumulated step by step as raster
// libraries do it (a product would land on the other side of exact
// boundaries now and then, picking a different pixel).
std::vector<int> nearest_positions(int in_size, int out_size) {
  const double step = static_cast<double>(in_size) / out_size;
  std::vector<int> positions(out_size);
  double position = step * 0.5;
  for (int i = 0; i < out_size; ++i) {
    positions[i] = std::clamp(static_cast<int>(position), 0, in_size - 1);
    position += step;
  }
  return positions;
}

cv::Mat nearest(const cv::Mat& in, cv::Size size) {
  const std::vector<int> xs = nearest_positions(in.cols, size.width);
  const std::vector<int> ys = nearest_positions(in.rows, size.height);
  const std::size_t pixel = in.elemSize();
  cv::Mat out(size, in.type());
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      std::copy_n(in.ptr(ys[y]) + xs[x] * pixel, pixel, out.ptr(y) + x * pixel);
  return out;
}

}  // namespace

ResampleFilter resample_filter_from_code(int code) {
  switch (code) {
    case 0:
      return ResampleFilter::nearest;
    case 1:
      return ResampleFilter::lanczos;
    case 3:
      return ResampleFilter::bicubic;
    case 4:
      return ResampleFilter::box;
    case 5:
      return ResampleFilter::hamming;
    default:
      return ResampleFilter::bilinear;
  }
}

cv::Mat resample_image(const cv::Mat& image, cv::Size size, ResampleFilter filter) {
  if (image.empty() || image.depth() != CV_8U)
    throw std::invalid_argument("resample_image needs a non-empty 8-bit image");
  if (size.width <= 0 || size.height <= 0)
    throw std::invalid_argument("resample_image needs a positive target size");
  if (size == image.size()) return image.clone();
  if (filter == ResampleFilter::nearest) return nearest(image, size);
  const Kernel kernel = kernel_of(filter);
  cv::Mat result = image;
  if (size.width != image.cols) result = convolve_rows(result, size.width, kernel);
  if (size.height != image.rows) result = convolve_columns(result, size.height, kernel);
  return result;
}

}  // namespace pw
