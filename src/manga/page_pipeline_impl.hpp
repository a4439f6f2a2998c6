#pragma once

#include <memory>

#include "manga/page_pipeline.hpp"

namespace pw {

// The page pipeline itself, built from this process's libraries (the page
// module wraps it; tests and benchmarks may call it directly).
std::unique_ptr<PagePipeline> make_page_pipeline(const PagePipelineOptions& options);

}  // namespace pw
