// Typesetting an edited page again: a 20-block page re-rendered from its
// page document, cold (every block redrawn), after one block's edit, and
// unchanged; the typesetting stage of a page job over the same blocks is the
// anchor. Target: a re-render under 300 ms.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "page/page_renderer.hpp"
#include "typeset/textbox_inpainter.hpp"

namespace {

using namespace pw;

// One text for each of the twenty blocks, indexed by block number. Short cries and longer
// sentences alternate, so the typesetting meets different lengths.
const char* const kTexts[] = {
    "What are you doing here?",      "I told you to wait outside!",
    "Hey...",                        "This is not the time for jokes, you know.",
    "Run!",                          "We have to find the others before nightfall.",
    "Huh?",                          "Did you hear that sound coming from the forest?",
    "Don't worry about me.",         "I'll be fine, I promise.",
    "Wait for me!",                  "Where is everyone going in such a hurry?",
    "It can't be...",                "The gate is open. Someone got through.",
    "Stop right there!",             "You again? I thought we were done.",
    "Thank you.",                    "Let's go home and eat something warm.",
    "No way!",                       "That's the last train of the evening!",
};

// Builds the same document on every call, so all the benchmarks start from equal blocks.
PageDocument twenty_blocks() {
  PageDocument document;
  document.target_lang = "English";
  document.width = 800;
  document.height = 1119;
  for (int i = 0; i < 20; ++i) {
    PageBlock block;
    const int column = i % 4;
    const int row = i / 4;
    // Four columns by five rows, with heights of 120, 150 or 180 that stay below the row step of
    // 215, so boxes never overlap. Block 7 is in column 3, row 1, and spans 605 to 775 across and
    // 235 to 385 down. The lowest edge is 1060, inside the page height of 1119.
    block.box = Box{20 + column * 195, 20 + row * 215, 20 + column * 195 + 170,
                    20 + row * 215 + 120 + (i % 3) * 30};
    block.text = "text";
    block.translation = kTexts[i];
    document.blocks.push_back(block);
  }
  return document;
}

// Puts a dark rectangle 8 pixels inside each box on a light page, so every block has content
// beneath it.
cv::Mat page_for(const PageDocument& document) {
  cv::Mat page(document.height, document.width, CV_8UC3, cv::Scalar(245, 245, 245));
  for (const PageBlock& block : document.blocks)
    cv::rectangle(page, cv::Rect(block.box.x1 + 8, block.box.y1 + 8, block.box.width() - 16,
                                 block.box.height() - 16),
                  cv::Scalar(30, 30, 30), cv::FILLED);
  return page;
}

void BM_RerenderEveryBlockNew(benchmark::State& state) {
  PageDocument document = twenty_blocks();
  const cv::Mat original = page_for(document);
  int run = 0;
  for (auto _ : state) {
    ++run;
    // Every block gets a text not used in an earlier iteration, so no earlier drawing fits it.
    // Starting from kTexts each time keeps the text from growing; the pointer difference is the
    // block's index.
    for (PageBlock& block : document.blocks)
      block.translation = std::string(kTexts[&block - document.blocks.data()]) + " " +
                          std::to_string(run);
    benchmark::DoNotOptimize(render_page(original, document));
  }
}

void BM_RerenderAfterOneEdit(benchmark::State& state) {
  PageDocument document = twenty_blocks();
  const cv::Mat original = page_for(document);
  // Rendered once before the timed loop, so the first drawing of all twenty blocks is not counted.
  render_page(original, document);
  int run = 0;
  for (auto _ : state) {
    // The counter makes the text differ each time. A constant text would turn every iteration
    // after the first into the unchanged case.
    document.blocks[7].translation = "An edited line, take " + std::to_string(++run);
    benchmark::DoNotOptimize(render_page(original, document));
  }
}

void BM_RerenderUnchanged(benchmark::State& state) {
  PageDocument document = twenty_blocks();
  const cv::Mat original = page_for(document);
  // This untimed render is of the same document the loop repeats, so the first drawing stays out
  // of the figure.
  render_page(original, document);
  for (auto _ : state) benchmark::DoNotOptimize(render_page(original, document));
}

// Anchor: the page job's typesetting stage over the same blocks.
void BM_PageJobTypesetting(benchmark::State& state) {
  const PageDocument document = twenty_blocks();
  const cv::Mat original = page_for(document);
  std::vector<Box> boxes;
  std::vector<std::string> texts;
  // Boxes and texts are filled in step, so one index means the same block in both.
  for (const PageBlock& block : document.blocks) {
    boxes.push_back(block.box);
    texts.push_back(block.translation);
  }
  // Built outside the loop, so its construction is not timed.
  const typeset::TextboxInpainter inpainter("English");
  int run = 0;
  for (auto _ : state) {
    ++run;
    // Replaces the old run number instead of adding another: "Run! #1" becomes "Run! #2". On the
    // first pass nothing is found, and substr keeps the whole text.
    for (auto& text : texts) text = text.substr(0, text.find(" #")) + " #" + std::to_string(run);
    // Each iteration typesets a fresh copy, so no text from the previous one is left on the page.
    // The copying is part of the measured time.
    cv::Mat page = original.clone();
    benchmark::DoNotOptimize(inpainter.typeset_page(page, boxes, texts));
  }
}

BENCHMARK(BM_PageJobTypesetting)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_RerenderEveryBlockNew)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_RerenderAfterOneEdit)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_RerenderUnchanged)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
