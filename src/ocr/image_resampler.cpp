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

// The choice between clones is made while the program is loaded, before a
// ThreadSanitizer runtime is ready: such builds take the default code only.
#if defined(__SANITIZE_THREAD__)
#define PW_AVX2_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PW_AVX2_CLONES
#endif
#endif
#ifndef PW_AVX2_CLONES
#define PW_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// One input row times one weight added to the running sums. Built for AVX2
// as well, chosen at run time: the loop is the resampler's whole cost.
PW_AVX2_CLONES void add_weighted(int* sums, const unsigned char* source, int weight, int samples) {
  for (int k = 0; k < samples; ++k) sums[k] += source[k] * weight;
}

// A sum at or below zero shifts to at most zero, so clamping the shifted
// value is the whole rule; written as min and max, the loop vectorises.
PW_AVX2_CLONES void store_clipped(unsigned char* target, const int* sums, int samples) {
  for (int k = 0; k < samples; ++k)
    target[k] = static_cast<unsigned char>(std::min(std::max(sums[k] >> kPrecisionBits, 0), 255));
}

// A raster of `size` and `type` over a per-thread buffer that only grows:
// crops come in every size, and a fresh allocation for each (large enough to
// be mapped anew) costs more in page faults than the resize itself.
cv::Mat over_buffer(std::vector<unsigned char>& buffer, int rows, int cols, int type) {
  const std::size_t bytes = static_cast<std::size_t>(rows) * cols * CV_ELEM_SIZE(type);
  if (buffer.size() < bytes) buffer.resize(bytes);
  return cv::Mat(rows, cols, type, buffer.data());
}

// Down the columns: an output row is a weighted sum of whole input rows,
// accumulated row by row so memory is read in order, into `out` (of the
// result's size).
void convolve_columns(const cv::Mat& in, int out_height, const Kernel& kernel, cv::Mat& out) {
  const int samples = in.cols * in.channels();
  const Coefficients c = coefficients(in.rows, out_height, kernel);
  CV_Assert(out.rows == out_height && out.cols == in.cols && out.type() == in.type());
  thread_local std::vector<int> sums;
  sums.resize(static_cast<std::size_t>(samples));
  for (int y = 0; y < out_height; ++y) {
    std::fill(sums.begin(), sums.end(), 1 << (kPrecisionBits - 1));
    const int* w = &c.weights[static_cast<std::size_t>(y) * c.taps];
    for (int i = 0; i < c.count[y]; ++i)
      add_weighted(sums.data(), in.ptr<unsigned char>(c.first[y] + i), w[i], samples);
    store_clipped(out.ptr<unsigned char>(y), sums.data(), samples);
  }
}

// In tiles, so that both sides stay in cache; each pixel's bytes are copied
// one by one, which the compiler keeps in registers (a call to copy three
// bytes cost more than the rest of the resize).
template <int Channels>
void transpose_fixed(const cv::Mat& in, cv::Mat& out) {
  constexpr int kTile = 32;
  for (int y0 = 0; y0 < in.rows; y0 += kTile) {
    const int y1 = std::min(y0 + kTile, in.rows);
    for (int x0 = 0; x0 < in.cols; x0 += kTile) {
      const int x1 = std::min(x0 + kTile, in.cols);
      for (int y = y0; y < y1; ++y) {
        const unsigned char* source = in.ptr<unsigned char>(y);
        for (int x = x0; x < x1; ++x) {
          unsigned char* target = out.ptr<unsigned char>(x) + y * Channels;
          for (int k = 0; k < Channels; ++k) target[k] = source[x * Channels + k];
        }
      }
    }
  }
}

// Rows become columns, pixels kept whole; `out` has the turned size.
void transpose_pixels(const cv::Mat& in, cv::Mat& out) {
  CV_Assert(out.rows == in.cols && out.cols == in.rows && out.type() == in.type());
  switch (in.channels()) {
    case 1:
      return transpose_fixed<1>(in, out);
    case 3:
      return transpose_fixed<3>(in, out);
    case 4:
      return transpose_fixed<4>(in, out);
    default:
      break;
  }
  const std::size_t pixel = in.elemSize();
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x)
      std::copy_n(in.ptr(y) + x * pixel, pixel, out.ptr(x) + y * pixel);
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
  cv::Mat out;
  resample_image(image, size, filter, out);
  return out;
}

void resample_image(const cv::Mat& image, cv::Size size, ResampleFilter filter, cv::Mat& out) {
  if (image.empty() || image.depth() != CV_8U)
    throw std::invalid_argument("resample_image needs a non-empty 8-bit image");
  if (size.width <= 0 || size.height <= 0)
    throw std::invalid_argument("resample_image needs a positive target size");
  if (&out == &image) throw std::invalid_argument("resample_image cannot work in place");
  if (size == image.size()) {
    image.copyTo(out);
    return;
  }
  if (filter == ResampleFilter::nearest) {
    out = nearest(image, size);
    return;
  }
  const Kernel kernel = kernel_of(filter);
  const int type = image.type();
  out.create(size, type);
  if (size.width == image.cols) {
    convolve_columns(image, size.height, kernel, out);
    return;
  }
  // The horizontal pass runs as a vertical one on the turned image, where the
  // sums go along contiguous rows; per-thread buffers hold the turned images.
  thread_local std::vector<unsigned char> turned_buffer, turned_sized_buffer, sized_buffer;
  cv::Mat turned = over_buffer(turned_buffer, image.cols, image.rows, type);
  cv::Mat turned_sized = over_buffer(turned_sized_buffer, size.width, image.rows, type);
  transpose_pixels(image, turned);
  convolve_columns(turned, size.width, kernel, turned_sized);
  if (size.height == image.rows) {
    transpose_pixels(turned_sized, out);
    return;
  }
  cv::Mat sized = over_buffer(sized_buffer, image.rows, size.width, type);
  transpose_pixels(turned_sized, sized);
  convolve_columns(sized, size.height, kernel, out);
}

}  // namespace pw
