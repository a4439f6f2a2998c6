// The page module's entry point: the only symbol the module exports.

#include "manga/page_pipeline_impl.hpp"

extern "C" __attribute__((visibility("default"))) pw::PagePipeline* pw_make_page_pipeline_v2(
    const pw::PagePipelineOptions& options) {
  return pw::make_page_pipeline(options).release();
}
