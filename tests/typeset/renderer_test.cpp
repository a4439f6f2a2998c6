/*
 * Checks what settings_for_page makes of a page's longest side, its overrides and its language,
 * and what the renderer it returns then draws. Some tests read the settings back through the
 * renderer's generator; others compare renderer pointers to see when pages share one, or compare
 * the pixels and sizes of finished bubbles. The helpers for rounding, font paths and outline style
 * are also called directly.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "page_common/errors.hpp"
#include "typeset/textbox_renderer.hpp"

namespace pw::typeset {
namespace {

TEST(Renderer, SettingsScaleToThePage) {
  // Settings scale by side / 1119 unless the side is within 1 % of 1119: 1600 gives a factor of
  // 1.43, so font size 15 becomes 21 and the cutoff 200 becomes 286. Sides 1108 and 1130 still
  // count as unscaled, 1107 and 1131 do not. The minimum bubble size instead fits a twentieth of
  // the side with the fraction dropped: 1119 gives 55, 1131 gives 56.
  const struct {
    int longest_side;
    int font_size, stroke, spacing, margin, big_font_cutoff, min_bubble;
  } cases[] = {
      {1119, 15, 3, -3, 10, 200, 55}, {1600, 21, 4, -4, 14, 286, 80},
      {560, 8, 2, -2, 5, 100, 28},    {1108, 15, 3, -3, 10, 200, 55},
      {1130, 15, 3, -3, 10, 200, 56}, {1107, 15, 3, -3, 10, 198, 55},
      {1131, 15, 3, -3, 10, 202, 56},
  };
  for (const auto& c : cases) {
    const PageSettings page = settings_for_page(c.longest_side, Json::object(), "English");
    const GeneratorSettings& g = page.renderer->test_generator().settings();
    EXPECT_EQ(g.initial_font_size, c.font_size) << c.longest_side;
    EXPECT_EQ(g.stroke_width, c.stroke) << c.longest_side;
    EXPECT_EQ(g.character_spacing, c.spacing) << c.longest_side;
    EXPECT_EQ(g.margins, (std::array<int, 4>{c.margin, c.margin, c.margin, c.margin}))
        << c.longest_side;
    EXPECT_EQ(g.big_font_cutoff, c.big_font_cutoff) << c.longest_side;
    EXPECT_EQ(g.min_bubble_size, c.min_bubble) << c.longest_side;
    EXPECT_EQ(page.min_bubble_size, c.min_bubble) << c.longest_side;
  }
  const struct {
    double value;
    int expected;
  } halves[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-1.5, -2}, {0.5, 0}, {2.4999, 2}, {-3.7, -4}};
  // Halves go to the even neighbour, where std::round would turn 2.5 into 3 and 0.5 into 1.
  for (const auto& h : halves) EXPECT_EQ(round_half_even(h.value), h.expected) << h.value;
}

TEST(Renderer, OverridesWorkOnACopy) {
  // The unknown key is passed over without an error, while a known key with a value of the wrong
  // type raises one below.
  const PageSettings page = settings_for_page(1119, Json{{"stroke_width", 5}, {"nope", 1}}, "en");
  EXPECT_EQ(page.renderer->test_generator().settings().stroke_width, 5);
  EXPECT_EQ(config::text_gen.stroke_width, 3);
  // A later page without overrides must not see the 5 set above.
  EXPECT_EQ(settings_for_page(1119, Json::object(), "en")
                .renderer->test_generator()
                .settings()
                .stroke_width,
            3);
  EXPECT_THROW(settings_for_page(1119, Json{{"stroke_width", "wide"}}, "en"), ConfigurationError);

  // Font files come from the fonts folder; an absolute name is taken as is.
  const GeneratorSettings& g = page.renderer->test_generator().settings();
  EXPECT_EQ(g.character_font_path, (config::fonts_dir() / "CommonComic-Regular.otf").string());
  EXPECT_EQ(g.symbol_font_path, (config::fonts_dir() / "seguisym.ttf").string());
  EXPECT_EQ(settings_for_page(1119, Json{{"font_name", "/elsewhere/a.otf"}}, "en")
                .renderer->test_generator()
                .settings()
                .character_font_path,
            "/elsewhere/a.otf");
  // Folders in a relative name are dropped, and only its last part is looked up in the fonts
  // folder.
  EXPECT_EQ(resolve_font_path("fonts/x.otf"), (config::fonts_dir() / "x.otf").string());
  EXPECT_EQ(resolve_font_path("some/where/x.otf"), (config::fonts_dir() / "x.otf").string());
}

TEST(Renderer, PagesOfTheSameSettingsShareOne) {
  // Returns the shared pointer itself, so that equality below means the same object and not just
  // equal settings.
  const auto renderer = [](int side, const char* language, const Json& overrides) {
    return settings_for_page(side, overrides, std::string(language)).renderer;
  };
  const Json none = Json::object();
  EXPECT_EQ(renderer(1600, "English", none), renderer(1600, "English", none));
  EXPECT_EQ(renderer(1600, "English", none), renderer(1600, "English", Json{{"unknown", 1}}));
  EXPECT_NE(renderer(1600, "English", none), renderer(1500, "English", none));
  EXPECT_NE(renderer(1600, "English", none), renderer(1600, "en", none));  // as received
  EXPECT_NE(renderer(1600, "English", none), renderer(1600, "English", Json{{"h_mult", 1.5}}));
  // Within 1 % of the reference side the settings are unscaled, but the
  // minimum bubble size still follows the page.
  EXPECT_EQ(renderer(1119, "English", none), renderer(1110, "English", none));
  // 1119 and 1110 both have a minimum of 55, whereas 1130 has 56, and that alone is enough for a
  // renderer of its own.
  EXPECT_NE(renderer(1119, "English", none), renderer(1130, "English", none));
}

TEST(Renderer, EastAsianTargetsDrawOutlinesAsASeriesOfWidths) {
  for (const char* language :
       {"Korean", "ko", "Japanese", "ja", "Chinese", "zh", "Chinese (Simplified)", "zh-TW"})
    EXPECT_TRUE(wants_multiple_strokes(std::string(language))) << language;
  // Unknown, empty and absent languages do not ask for the series.
  for (const char* language : {"English", "en", "Klingon", ""})
    EXPECT_FALSE(wants_multiple_strokes(std::string(language))) << language;
  EXPECT_FALSE(wants_multiple_strokes(std::nullopt));

  const auto bubble = [](const char* language, const std::vector<std::string>& words) {
    return settings_for_page(1119, Json::object(), std::string(language))
        .renderer->create_bubble_img(words, {120, 50});
  };
  const auto alpha_sum = [](const cv::Mat& bgra) { return cv::sum(bgra)[3]; };
  // These letters have no dots, so the language alone decides how the outline is drawn.
  const cv::Mat korean = bubble("Korean", {"WORD", "HERE"});
  const cv::Mat english = bubble("English", {"WORD", "HERE"});
  ASSERT_EQ(korean.size(), english.size());
  EXPECT_GT(alpha_sum(korean), alpha_sum(english));  // denser outline edges
  // Characters with dots get the series anyway.
  EXPECT_EQ(cv::norm(bubble("Korean", {"ij!?"}), bubble("English", {"ij!?"}), cv::NORM_INF), 0);
}

// Placement is decided on measured sizes; the drawing must come out that size.
TEST(Renderer, AMeasuredBubbleIsTheSizeOfTheDrawnOne) {
  // The rows cover a box with room for several words, an empty word list, a tall box for Japanese
  // and right-to-left words; measuring and drawing have to agree in each case.
  const struct {
    const char* language;
    std::vector<std::string> words;
    std::pair<int, int> box;
  } cases[] = {
      {"English", {"A", "longer", "line", "of", "merged", "text"}, {300, 90}},
      {"English", {}, {40, 40}},
      {"Japanese", {"\u3042\u3044\u3046\u3048\u304a\u304b\u304d\u304f\u3051\u3053"}, {80, 240}},
      {"Arabic", {"\u0645\u0631\u062d\u0628\u0627", "\u0628\u0643"}, {120, 200}},
  };
  for (const auto& c : cases) {
    const auto renderer = settings_for_page(1600, Json::object(), std::string(c.language)).renderer;
    EXPECT_EQ(renderer->bubble_size(c.words, c.box), renderer->create_bubble_img(c.words, c.box).size())
        << c.language;
  }
}

}  // namespace
}  // namespace pw::typeset
