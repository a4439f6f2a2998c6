/*
 * Prepares OCR crops for web services, sending images and base64 text to their own encoders and
 * spreading a list over at most one thread per crop.
 */
#include "ocr/api_images.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

namespace pw {

std::string optimize_crop_for_api(const OcrCrop& crop, int max_dimension) {
  if (const auto* image = std::get_if<cv::Mat>(&crop))
    return optimize_numpy_for_api(*image, max_dimension);
  return optimize_image_for_api(std::get<std::string>(crop), max_dimension);
}

std::vector<std::string> optimize_crops_for_api(const std::vector<OcrCrop>& crops,
                                                int max_dimension) {
  std::vector<std::string> optimized(crops.size());
  const auto threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, crops.size());
  if (threads <= 1) {
    for (std::size_t i = 0; i < crops.size(); ++i)
      optimized[i] = optimize_crop_for_api(crops[i], max_dimension);
    return optimized;
  }
  boost::asio::thread_pool pool(threads);
  // Each task writes only its own slot of the presized vector, which keeps the order without a
  // lock. `i` is captured by value because the loop moves on before the task runs.
  for (std::size_t i = 0; i < crops.size(); ++i)
    boost::asio::post(pool,
                      [&, i] { optimized[i] = optimize_crop_for_api(crops[i], max_dimension); });
  pool.join();
  return optimized;
}

}  // namespace pw
