#pragma once

#include <string>
#include <vector>

#include "ocr/ocr_backend.hpp"

namespace pw {

// A crop as base64 text for a web service, its longest side at most
// `max_dimension`: images are encoded as JPEG, text is passed through the
// base64 variant (a small image stays as it is). Never throws.
std::string optimize_crop_for_api(const OcrCrop& crop, int max_dimension);

// The same for every crop, in parallel on a temporary pool that is finished
// before this returns; the results keep the crops' order.
std::vector<std::string> optimize_crops_for_api(const std::vector<OcrCrop>& crops,
                                                int max_dimension);

}  // namespace pw
