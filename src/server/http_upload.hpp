#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pw {

// The largest file an upload may carry.
inline constexpr std::uint64_t MAX_UPLOAD_BYTES = std::uint64_t{1} << 30;

// Where a `PUT /files/<path>` may write, or why it may not: a status other
// than 0 with its plain-text reason.
struct UploadPlan {
  unsigned status = 0;
  std::string reason{};
  std::filesystem::path target{};  // resolved folder, own name as sent
  bool replaces = false;           // a file is there and the request may replace it
};

// Checks, in this order: the target is under /files/ and names a file (400),
// stays inside the workspace folder, links included (403), has a served
// extension (415), and is not a folder or, without `overwrite`, an existing
// file (409). `files_dir` is resolved.
UploadPlan plan_upload(std::string_view decoded_target, const std::filesystem::path& files_dir,
                       bool overwrite);

}  // namespace pw
