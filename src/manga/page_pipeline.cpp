#include "manga/page_pipeline.hpp"

#include "core/module_loader.hpp"

namespace pw {

std::unique_ptr<PagePipeline> make_module_page_pipeline(const PagePipelineOptions& options) {
  const auto entry = reinterpret_cast<PagePipelineEntry>(
      module_entry_point(PAGE_PIPELINE_MODULE, PAGE_PIPELINE_ENTRY, "the page pipeline"));
  return std::unique_ptr<PagePipeline>(entry(options));
}

}  // namespace pw
