// Typesetting one generated 1600 x 1131 page with 20 boxes of English text
// (3 to 25 words each): drawing the bubbles, laying them out and compositing.
// Cold pages run in fresh child processes (every cache empty), warm pages in
// this one; each figure is the median of repeated runs. The floor is the bare
// FreeType cost of rendering the final glyphs once (outline and fill, no
// layout search, blending or compositing), on this thread.
//
//   build/typeset_bench [--save page.png]
//   build/typeset_bench --warm-only      (warm pages alone, for a profiler)
//   build/typeset_bench --cold-only      (one cold page alone, for a profiler)

#include <ft2build.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include "core/utf32.hpp"
#include "typeset/text_measurer.hpp"
#include "typeset/textbox_inpainter.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace pw;
using namespace pw::typeset;

constexpr int PAGE_WIDTH = 1600;
constexpr int PAGE_HEIGHT = 1131;
constexpr int COLD_RUNS = 5;
constexpr int WARM_RUNS = 21;

struct Page {
  cv::Mat raster;
  std::vector<Box> boxes;
  std::vector<std::string> texts;
};

// Deterministic: paper with a little noise, panel borders, 20 boxes in the
// cells of a 5 x 4 grid with bars of "source text", and English texts of 3
// to 25 words.
Page make_page() {
  std::mt19937 random(1131);
  Page page;
  page.raster = cv::Mat(PAGE_HEIGHT, PAGE_WIDTH, CV_8UC3, cv::Scalar(238, 243, 246));
  cv::Mat noise(page.raster.size(), CV_8UC3);
  cv::randn(noise, 0, 4);
  page.raster -= noise;
  const char* vocabulary[] = {
      "I",       "you",       "we",         "never",    "thought", "this",    "would",
      "happen",  "so",        "fast",       "wait",     "for",     "me",      "please",
      "the",     "city",      "is",         "burning",  "again",   "what",    "are",
      "doing",   "here",      "tonight",    "don't",    "look",    "back",    "run",
      "listen",  "carefully", "everything", "changes",  "now",     "really?", "unbelievable",
      "hey!",    "maybe",     "tomorrow",   "together", "it's",    "over",    "...",
      "promise", "well-known"};
  std::uniform_int_distribution<int> word(0, std::size(vocabulary) - 1);
  std::uniform_int_distribution<int> words(3, 25);
  std::uniform_int_distribution<int> width(110, 240);
  std::uniform_int_distribution<int> height(70, 180);
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 5; ++col) {
      const int cell_x = col * (PAGE_WIDTH / 5);
      const int cell_y = row * (PAGE_HEIGHT / 4);
      cv::rectangle(page.raster,
                    cv::Rect(cell_x + 4, cell_y + 4, PAGE_WIDTH / 5 - 8, PAGE_HEIGHT / 4 - 8),
                    cv::Scalar::all(20), 3);
      // Two cells hold a pair of small neighbouring boxes whose bubbles
      // cover each other (and are merged); the last two cells hold none.
      const bool pair = (row == 1 && col == 1) || (row == 2 && col == 3);
      if (row == 3 && (col == 0 || col == 4)) continue;
      std::vector<Box> boxes;
      if (pair) {
        const int x = cell_x + 60;
        const int y = cell_y + 80;
        boxes = {Box{x, y, x + 60, y + 40}, Box{x + 70, y, x + 130, y + 40}};
      } else {
        const int w = width(random);
        const int h = height(random);
        const int x = cell_x + 20 + static_cast<int>(random() % (PAGE_WIDTH / 5 - 40 - w));
        const int y = cell_y + 20 + static_cast<int>(random() % (PAGE_HEIGHT / 4 - 40 - h));
        boxes = {Box{x, y, x + w, y + h}};
      }
      for (const Box& box : boxes) {
        page.boxes.push_back(box);
        for (int bar = box.y1 + 10; bar + 6 < box.y2 - 10; bar += 16)
          page.raster(cv::Rect(box.x1 + 12, bar, box.width() - 24, 6)).setTo(cv::Scalar::all(15));
        std::string text;
        for (int i = words(random); i > 0; --i) text += std::string(vocabulary[word(random)]) + " ";
        text.pop_back();
        page.texts.push_back(text);
      }
    }
  }
  return page;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_of(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of every thread of the process, so a busy machine shows less.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// One page in a fresh child process, so no cache holds anything yet.
double cold_page_ms(const Page& page) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::freopen("/dev/null", "w", stdout);  // the stage's console line
    cv::Mat raster = page.raster.clone();
    const double ms =
        ms_of([&] { TextboxInpainter("English").typeset_page(raster, page.boxes, page.texts); });
    [[maybe_unused]] const auto written = write(fds[1], &ms, sizeof ms);
    _exit(0);
  }
  close(fds[1]);
  double ms = -1;
  [[maybe_unused]] const auto got = read(fds[0], &ms, sizeof ms);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return ms;
}

// The final text of every bubble, as the layout step leaves them.
std::vector<FittedText> final_layouts(const TextboxInpainter& inpainter, const Page& page) {
  const BubbleBundle bundle =
      inpainter.render_bubbles(page.texts, page.boxes, PAGE_WIDTH, PAGE_HEIGHT);
  const TextBoxGenerator& generator = bundle.textbox_renderer->test_generator();
  const BubbleDrawer draw = [&](const std::vector<std::string>& words, std::pair<int, int> size) {
    return bundle.textbox_renderer->create_bubble_img(words, size);
  };
  std::vector<FittedText> fitted;
  for (const CompObj& placed :
       prune_candidates(draw, page.boxes, bundle.processed_en_text, bundle.bubble_imgs,
                        bundle.max_overlap_fill_thresh)) {
    std::vector<std::string> words = clean_words(placed.txt);
    if (words.empty()) words = {" "};
    fitted.push_back(generator.compute_best_fit_fontsize(
        to_u32(words), generator.bubble_target({placed.box.width(), placed.box.height()})));
  }
  return fitted;
}

// FreeType alone: every character of the final lines loaded, outlined (a
// series of widths where the drawing uses one) and rendered, then rendered
// plain; faces made beforehand.
class FreeTypeFloor {
 public:
  FreeTypeFloor(const std::vector<FittedText>& texts, const GeneratorSettings& settings)
      : texts_(texts), settings_(settings) {
    FT_Init_FreeType(&library_);
    FT_Stroker_New(library_, &stroker_);
    for (const auto& text : texts_)
      for (const Font& font : {text.fonts.character_font(), text.fonts.symbol_font()}) face(font);
  }
  ~FreeTypeFloor() {
    for (auto& [key, face] : faces_) FT_Done_Face(face);
    FT_Stroker_Done(stroker_);
    FT_Done_FreeType(library_);
  }

  // Every glyph of every line, or with `unique` each character of a text
  // once (as drawing reuses a text's rendered glyphs).
  void render_all(bool unique) {
    for (const auto& text : texts_) {
      std::set<char32_t> seen;
      for (const auto& line : text.block.lines) {
        for (char32_t c : line) {
          if (c == U' ' || (unique && !seen.insert(c).second)) continue;
          const bool symbol = is_in(c, SYMBOLS);
          FT_Face f = face(symbol ? text.fonts.symbol_font() : text.fonts.character_font());
          FT_Load_Char(f, c, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
          FT_Glyph glyph;
          FT_Get_Glyph(f->glyph, &glyph);
          const bool several = settings_.force_multiple_strokes || is_in(c, CHARS_WITH_DOTS);
          for (int w = several ? 1 : settings_.stroke_width; w <= settings_.stroke_width; ++w) {
            FT_Glyph grown;
            FT_Glyph_Copy(glyph, &grown);
            FT_Stroker_Set(stroker_, w * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND,
                           0);
            FT_Glyph_StrokeBorder(&grown, stroker_, 0, 1);
            FT_Glyph_To_Bitmap(&grown, FT_RENDER_MODE_NORMAL, nullptr, 1);
            FT_Done_Glyph(grown);
          }
          FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1);
          FT_Done_Glyph(glyph);
        }
      }
    }
  }

  std::size_t glyphs() const {
    std::size_t n = 0;
    for (const auto& text : texts_)
      for (const auto& line : text.block.lines)
        n += line.size() - std::count(line.begin(), line.end(), U' ');
    return n;
  }

 private:
  FT_Face face(const Font& font) {
    auto& slot = faces_[{font.path(), font.size()}];
    if (!slot) {
      FT_New_Face(library_, font.path().c_str(), 0, &slot);
      FT_Set_Char_Size(slot, 0, std::max<FT_F26Dot6>(1, std::lround(font.size() * 64)), 72, 72);
    }
    return slot;
  }

  const std::vector<FittedText>& texts_;
  const GeneratorSettings& settings_;
  FT_Library library_ = nullptr;
  FT_Stroker stroker_ = nullptr;
  std::map<std::pair<std::string, double>, FT_Face> faces_;
};

}  // namespace

int main(int argc, char** argv) {
  const Page page = make_page();
  const bool warm_only = argc > 1 && std::strcmp(argv[1], "--warm-only") == 0;
  if (warm_only || (argc > 1 && std::strcmp(argv[1], "--cold-only") == 0)) {
    const TextboxInpainter inpainter("English");
    for (int i = 0; i <= (warm_only ? WARM_RUNS : 0); ++i) {
      cv::Mat raster = page.raster.clone();
      inpainter.typeset_page(raster, page.boxes, page.texts);
    }
    return 0;
  }

  // Before anything in this process touches a cache or starts a thread.
  std::vector<double> cold;
  for (int i = 0; i < COLD_RUNS; ++i) cold.push_back(cold_page_ms(page));

  const TextboxInpainter inpainter("English");
  std::vector<double> warm, warm_cpu, render, layout, composite;
  cv::Mat finished;
  for (int i = 0; i <= WARM_RUNS; ++i) {
    cv::Mat raster = page.raster.clone();
    BubbleBundle bundle;
    LaidOutBubbles laid_out;
    CompositeResult result;
    const double cpu_start = cpu_ms();
    const double r = ms_of([&] {
      bundle = inpainter.render_bubbles(page.texts, page.boxes, PAGE_WIDTH, PAGE_HEIGHT);
    });
    const double l =
        ms_of([&] { laid_out = inpainter.layout_bubbles(bundle, page.boxes, page.texts); });
    const double c = ms_of([&] {
      const std::vector<std::optional<Box>> boxes(laid_out.boxes.begin(), laid_out.boxes.end());
      result = inpainter.composite_image(raster, laid_out.bubbles, boxes, page.boxes);
    });
    const double cpu = cpu_ms() - cpu_start;
    if (i == 0) continue;  // the first run warms the caches
    warm.push_back(r + l + c);
    warm_cpu.push_back(cpu);
    render.push_back(r);
    layout.push_back(l);
    composite.push_back(c);
    finished = result.image;
  }

  const std::vector<FittedText> texts = final_layouts(inpainter, page);
  const GeneratorSettings& settings = settings_for_page(PAGE_WIDTH, Json::object(), "English")
                                          .renderer->test_generator()
                                          .settings();
  FreeTypeFloor floor(texts, settings);
  const auto floor_ms_of = [&](bool unique) {
    floor.render_all(unique);
    std::vector<double> runs;
    for (int i = 0; i < WARM_RUNS; ++i) runs.push_back(ms_of([&] { floor.render_all(unique); }));
    return median(runs);
  };
  const double floor_ms = floor_ms_of(false);
  const double unique_floor_ms = floor_ms_of(true);

  const double warm_ms = median(warm);
  std::printf("page %d x %d, %zu boxes, %zu bubbles after layout, %zu glyphs drawn\n", PAGE_WIDTH,
              PAGE_HEIGHT, page.boxes.size(), texts.size(), floor.glyphs());
  std::printf("cold page      %8.1f ms (median of %d fresh processes)\n", median(cold), COLD_RUNS);
  std::printf("warm page      %8.1f ms (median of %d): render %.1f, layout %.1f, composite %.1f\n",
              warm_ms, WARM_RUNS, median(render), median(layout), median(composite));
  std::printf("               %8.1f ms CPU, all threads\n", median(warm_cpu));
  std::printf("FreeType floor %8.1f ms (every final glyph once, one thread)\n", floor_ms);
  std::printf("               %8.1f ms (each text's distinct glyphs once, as drawing does)\n",
              unique_floor_ms);
  std::printf("warm / floor   %8.2f and %.2f (targets: warm <= 50 ms, ratio <= 3)\n",
              warm_ms / floor_ms, warm_ms / unique_floor_ms);
  std::printf("caches: %zu measurements, %zu faces, %zu renderers\n", measurement_cache_size(),
              font_cache_size(), renderer_cache_size());

  if (argc > 2 && std::strcmp(argv[1], "--save") == 0) cv::imwrite(argv[2], finished);
  return 0;
}
