/*
 * Supplies a factory that looks up the page module's entry point at each call and takes ownership
 * of the raw pipeline pointer it returns.
 */
#include "manga/page_pipeline.hpp"

#include "core/module_loader.hpp"

namespace pw {

PagePipelineFactory page_module_factory(std::vector<std::filesystem::path> search) {
  return [search = std::move(search)](const PagePipelineOptions& options) {
    const auto entry = reinterpret_cast<PagePipelineEntry>(
        module_entry_point(PAGE_PIPELINE_MODULE, PAGE_PIPELINE_ENTRY, "the page pipeline", search));
    return std::unique_ptr<PagePipeline>(entry(options));
  };
}

}  // namespace pw
