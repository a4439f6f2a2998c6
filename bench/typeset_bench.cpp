// Typesetting one generated 1600 x 1131 page with 20 boxes of text (3 to 25
// words each) in English, Japanese and Arabic: drawing the bubbles, laying
// them out and compositing. Cold pages run in fresh child processes (every
// cache empty), warm pages in this one; each figure is the median of
// repeated runs. The floor is the bare FreeType cost of rendering the final
// glyphs once (outline and fill, no shaping, layout search, blending or
// compositing), on this thread.
//
//   build/typeset_bench [--save prefix]   (writes prefix-en.png, prefix-ja.png, prefix-ar.png)
//   build/typeset_bench --warm-only [en|ja|ar]   (warm pages alone, for a profiler)
//   build/typeset_bench --cold-only [en|ja|ar]   (one cold page alone, for a profiler)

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
#include "typeset/text_shaper.hpp"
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

// Words of each language's texts. Japanese is written without blanks: its
// "words" are phrases joined into one run.
struct Language {
  const char* name;  // as the stage receives it
  const char* code;
  std::vector<const char*> vocabulary;
  const char* joiner;
};

const Language& language(const std::string& code) {
  static const Language languages[] = {
      {"English",
       "en",
       {"I",       "you",       "we",         "never",    "thought", "this",    "would",
        "happen",  "so",        "fast",       "wait",     "for",     "me",      "please",
        "the",     "city",      "is",         "burning",  "again",   "what",    "are",
        "doing",   "here",      "tonight",    "don't",    "look",    "back",    "run",
        "listen",  "carefully", "everything", "changes",  "now",     "really?", "unbelievable",
        "hey!",    "maybe",     "tomorrow",   "together", "it's",    "over",    "...",
        "promise", "well-known"},
       " "},
      {"Japanese",
       "ja",
       {"私は",   "あなたを", "信じて",   "いる",     "こんなに",   "早く",   "起きる", "とは",
        "思わな", "かった",   "待って",   "ください", "街が",       "また",   "燃えて", "いる",
        "何を",   "して",     "いるの？", "今夜",     "振り返る",   "な",     "走れ！", "よく",
        "聞いて", "すべてが", "変わる",   "本当に？", "ありえない", "ねえ！", "たぶん", "明日",
        "一緒に", "もう",     "終わった", "約束",     "する",       "「",     "」",     "、",
        "。",     "ちょっと", "ラーメン", "コーヒー"},
       ""},
      {"Arabic",
       "ar",
       {"أنا",    "أنت",    "نحن", "أبدا",   "ظننت",    "هذا",   "سيحدث", "بهذه",
        "السرعة", "انتظر",  "من",  "فضلك",   "المدينة", "تحترق", "مرة",   "أخرى",
        "ماذا",   "تفعل",   "هنا", "الليلة", "لا",      "تنظر",  "للخلف", "اركض",
        "استمع",  "بعناية", "كل",  "شيء",    "يتغير",   "الآن",  "حقا؟",  "مستحيل",
        "مهلا!",  "ربما",   "غدا", "معا",    "انتهى",   "...",   "أعدك",  "بالتأكيد"},
       " "}};
  for (const auto& l : languages)
    if (code == l.code) return l;
  return languages[0];
}

// Deterministic: paper with a little noise, panel borders, 20 boxes in the
// cells of a 5 x 4 grid with bars of "source text", and texts of 3 to 25
// words.
Page make_page(const Language& lang) {
  std::mt19937 random(1131);
  Page page;
  page.raster = cv::Mat(PAGE_HEIGHT, PAGE_WIDTH, CV_8UC3, cv::Scalar(238, 243, 246));
  cv::Mat noise(page.raster.size(), CV_8UC3);
  cv::randn(noise, 0, 4);
  page.raster -= noise;
  const auto& vocabulary = lang.vocabulary;
  std::uniform_int_distribution<int> word(0, static_cast<int>(vocabulary.size()) - 1);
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
        for (int i = words(random); i > 0; --i) {
          if (!text.empty()) text += lang.joiner;
          text += vocabulary[word(random)];
        }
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
double cold_page_ms(const Page& page, const Language& lang) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::freopen("/dev/null", "w", stdout);  // the stage's console line
    cv::Mat raster = page.raster.clone();
    const double ms =
        ms_of([&] { TextboxInpainter(lang.name).typeset_page(raster, page.boxes, page.texts); });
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
  const BubbleMeasurer measure = [&](const std::vector<std::string>& words,
                                     std::pair<int, int> size) {
    return bundle.textbox_renderer->bubble_size(words, size);
  };
  std::vector<FittedText> fitted;
  for (const CompObj& placed :
       prune_candidates(measure, page.boxes, bundle.processed_en_text, bundle.bubble_imgs,
                        bundle.max_overlap_fill_thresh)) {
    std::vector<std::string> words = clean_words(placed.txt);
    if (words.empty()) words = {" "};
    fitted.push_back(generator.compute_best_fit_fontsize(
        to_u32(words), generator.bubble_target({placed.box.width(), placed.box.height()})));
  }
  return fitted;
}

// FreeType alone: every glyph of the final lines (as shaped) loaded,
// outlined (a series of widths where the drawing uses one) and rendered,
// then rendered plain; faces made beforehand.
class FreeTypeFloor {
 public:
  FreeTypeFloor(const std::vector<FittedText>& texts, const TextBoxGenerator& generator)
      : settings_(generator.settings()) {
    FT_Init_FreeType(&library_);
    FT_Stroker_New(library_, &stroker_);
    const TextShaper& shaper = *generator.shaper();
    for (const auto& text : texts) {
      Glyphs glyphs;
      for (const auto& line : text.block.lines) {
        const ShapedLine shaped = shaper.shape_line(line, text.fonts.font_size(),
                                                    settings_.stroke_width, text.block.orientation);
        for (const Unit* unit : shaped.units) {
          if (unit->blank) continue;
          FT_Face f = face(shaper.font(unit->slot, text.fonts.font_size()));
          const bool several = settings_.force_multiple_strokes || unit->many_strokes;
          for (const ShapedGlyph& g : unit->glyphs) glyphs.push_back({f, g.glyph, several});
        }
      }
      texts_.push_back(std::move(glyphs));
    }
  }
  ~FreeTypeFloor() {
    for (auto& [key, face] : faces_) FT_Done_Face(face);
    FT_Stroker_Done(stroker_);
    FT_Done_FreeType(library_);
  }

  // Every glyph of every line, or with `unique` each glyph of a text once
  // (as drawing reuses a text's rendered glyphs).
  void render_all(bool unique) {
    for (const auto& glyphs : texts_) {
      std::set<std::pair<FT_Face, unsigned>> seen;
      for (const auto& [f, index, several] : glyphs) {
        if (unique && !seen.insert({f, index}).second) continue;
        FT_Load_Glyph(f, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
        FT_Glyph glyph;
        FT_Get_Glyph(f->glyph, &glyph);
        for (int w = several ? 1 : settings_.stroke_width; w <= settings_.stroke_width; ++w) {
          FT_Glyph grown;
          FT_Glyph_Copy(glyph, &grown);
          FT_Stroker_Set(stroker_, w * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
          FT_Glyph_StrokeBorder(&grown, stroker_, 0, 1);
          FT_Glyph_To_Bitmap(&grown, FT_RENDER_MODE_NORMAL, nullptr, 1);
          FT_Done_Glyph(grown);
        }
        FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1);
        FT_Done_Glyph(glyph);
      }
    }
  }

  std::size_t glyphs() const {
    std::size_t n = 0;
    for (const auto& text : texts_) n += text.size();
    return n;
  }

 private:
  struct Glyph {
    FT_Face face;
    unsigned index;
    bool several;
  };
  using Glyphs = std::vector<Glyph>;

  FT_Face face(const Font& font) {
    auto& slot = faces_[{font.path() + "#" + std::to_string(font.face_index()), font.size()}];
    if (!slot) {
      FT_New_Face(library_, font.path().c_str(), font.face_index(), &slot);
      FT_Set_Char_Size(slot, 0, std::max<FT_F26Dot6>(1, std::lround(font.size() * 64)), 72, 72);
    }
    return slot;
  }

  const GeneratorSettings& settings_;
  std::vector<Glyphs> texts_;
  FT_Library library_ = nullptr;
  FT_Stroker stroker_ = nullptr;
  std::map<std::pair<std::string, double>, FT_Face> faces_;
};

struct Figures {
  double cold = 0, warm = 0, warm_cpu = 0, render = 0, layout = 0, composite = 0;
  double floor = 0, unique_floor = 0;
  std::size_t bubbles = 0, glyphs = 0, words = 0, faces = 0;
};

// Cold pages fork this process: they must all run before any thread starts.
double cold_ms(const Language& lang) {
  const Page page = make_page(lang);
  std::vector<double> cold;
  for (int i = 0; i < COLD_RUNS; ++i) cold.push_back(cold_page_ms(page, lang));
  return median(cold);
}

Figures measure(const Language& lang, double cold, const char* save_prefix) {
  const Page page = make_page(lang);
  Figures figures;

  const TextboxInpainter inpainter(lang.name);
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
  const auto renderer = settings_for_page(PAGE_WIDTH, Json::object(), lang.name).renderer;
  const TextBoxGenerator& generator = renderer->test_generator();
  FreeTypeFloor floor(texts, generator);
  const auto floor_ms_of = [&](bool unique) {
    floor.render_all(unique);
    std::vector<double> runs;
    for (int i = 0; i < WARM_RUNS; ++i) runs.push_back(ms_of([&] { floor.render_all(unique); }));
    return median(runs);
  };
  figures.cold = cold;
  figures.warm = median(warm);
  figures.warm_cpu = median(warm_cpu);
  figures.render = median(render);
  figures.layout = median(layout);
  figures.composite = median(composite);
  figures.floor = floor_ms_of(false);
  figures.unique_floor = floor_ms_of(true);
  figures.bubbles = texts.size();
  figures.glyphs = floor.glyphs();
  figures.words = generator.shaper()->cache_size();
  figures.faces = generator.shaper()->font_cache().size();
  if (save_prefix) cv::imwrite(std::string(save_prefix) + "-" + lang.code + ".png", finished);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const bool warm_only = argc > 1 && std::strcmp(argv[1], "--warm-only") == 0;
  if (warm_only || (argc > 1 && std::strcmp(argv[1], "--cold-only") == 0)) {
    const Language& lang = language(argc > 2 ? argv[2] : "en");
    const Page page = make_page(lang);
    const TextboxInpainter inpainter(lang.name);
    for (int i = 0; i <= (warm_only ? WARM_RUNS : 0); ++i) {
      cv::Mat raster = page.raster.clone();
      inpainter.typeset_page(raster, page.boxes, page.texts);
    }
    return 0;
  }
  const char* save_prefix = argc > 2 && std::strcmp(argv[1], "--save") == 0 ? argv[2] : nullptr;

  std::printf("page %d x %d, %d boxes; medians of %d cold (fresh processes) and %d warm runs\n",
              PAGE_WIDTH, PAGE_HEIGHT, 20, COLD_RUNS, WARM_RUNS);
  std::fflush(stdout);  // before the cold runs fork
  const char* codes[] = {"en", "ja", "ar"};
  std::map<std::string, double> cold;
  for (const char* code : codes) cold[code] = cold_ms(language(code));
  Figures english;
  for (const char* code : codes) {
    const Language& lang = language(code);
    const Figures f = measure(lang, cold[code], save_prefix);
    if (std::strcmp(code, "en") == 0) english = f;
    std::printf("\n%s: %zu bubbles after layout, %zu glyphs drawn\n", lang.name, f.bubbles,
                f.glyphs);
    std::printf("  cold page      %8.1f ms\n", f.cold);
    std::printf("  warm page      %8.1f ms: render %.1f, layout %.1f, composite %.1f\n", f.warm,
                f.render, f.layout, f.composite);
    std::printf("                 %8.1f ms CPU, all threads\n", f.warm_cpu);
    std::printf("  FreeType floor %8.1f ms (every final glyph once, one thread)\n", f.floor);
    std::printf("                 %8.1f ms (each text's distinct glyphs once, as drawing does)\n",
                f.unique_floor);
    std::printf("  warm / 50 ms   %8.2f  (target <= 1)\n", f.warm / 50.0);
    std::printf("  warm / floor   %8.2f and %.2f\n", f.warm / f.floor, f.warm / f.unique_floor);
    if (std::strcmp(code, "en") != 0)
      std::printf("  warm / English %8.2f\n", f.warm / english.warm);
    std::printf("  caches: %zu shaped words, %zu faces, %zu renderers\n", f.words, f.faces,
                renderer_cache_size());
  }
  return 0;
}
