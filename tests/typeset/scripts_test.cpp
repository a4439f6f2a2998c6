/*
 * Checks that text in many scripts is shaped with the right fonts, order and line breaks, and that
 * the result can be drawn. The helpers get a renderer for a language, shape a line through its
 * generator's shaper and reduce that line to font names, missing units or glyph numbers, which the
 * tests compare. Two tables supply samples, one by script and one by language code. Along the way
 * the tests write a contact sheet and a coverage report into a folder under the working directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/language_codes.hpp"
#include "core/utf32.hpp"
#include "typeset/line_breaking.hpp"
#include "typeset/page_bubbles.hpp"
#include "typeset/textbox_renderer.hpp"

namespace pw::typeset {
namespace {

namespace fs = std::filesystem;

// Test artefacts (the contact sheet, the coverage report) go beside the
// build's other outputs.
fs::path artefact(const std::string& name) {
  // The folder depends on where the tests are started from. Creating it again when it already
  // exists is no error.
  const fs::path dir = fs::current_path() / "test-artefacts";
  fs::create_directories(dir);
  return dir / name;
}

// At side 1119 the settings are unscaled, so renderers from here differ by language alone.
std::shared_ptr<const TextboxRenderer> renderer_for(const std::string& language) {
  return settings_for_page(1119, Json::object(), language).renderer;
}

const TextShaper& shaper_of(const TextboxRenderer& renderer) {
  return *renderer.test_generator().shaper();
}

// The same 24 and 3 go into each call, so lines from separate calls can be compared glyph by
// glyph.
ShapedLine shape(const TextboxRenderer& renderer, std::u32string_view text,
                 Orientation orientation = Orientation::horizontal) {
  return shaper_of(renderer).shape_line(text, 24, 3, orientation);
}

// A unit's slot is an index into the shaper's font chain and must not be negative, as the cast
// would turn it into a huge index.
std::string font_file(const TextShaper& shaper, int slot) {
  return fs::path(shaper.chain().fonts()[static_cast<std::size_t>(slot)].path).filename();
}

// File names of the fonts a text's units use, and whether any unit has a
// glyph no font has.
struct Coverage {
  // Each file once, in the order of first use on the line.
  std::vector<std::string> fonts;
  int missing = 0;
};

Coverage coverage_of(const TextboxRenderer& renderer, std::u32string_view text) {
  const ShapedLine line = shape(renderer, text);
  Coverage coverage;
  for (const Unit* unit : line.units) {
    // Counted before the blank test, so a blank without a glyph is missing too. Only the font of a
    // blank is ignored, as it says nothing about the letters.
    if (unit->notdef) ++coverage.missing;
    const std::string file = font_file(shaper_of(renderer), unit->slot);
    if (!unit->blank &&
        std::find(coverage.fonts.begin(), coverage.fonts.end(), file) == coverage.fonts.end())
      coverage.fonts.push_back(file);
  }
  return coverage;
}

// Runs through the units and their glyphs in display order, left to right on a horizontal line.
// Glyph numbers belong to one font, so they can be compared only between lines set in the same
// font.
std::vector<std::uint32_t> glyph_ids(const ShapedLine& line) {
  std::vector<std::uint32_t> ids;
  for (const Unit* unit : line.units)
    for (const ShapedGlyph& glyph : unit->glyphs) ids.push_back(glyph.glyph);
  return ids;
}

cv::Mat bubble_for(const TextboxRenderer& renderer, const std::string& text,
                   std::pair<int, int> box) {
  return renderer.create_bubble_img(split_at_blanks(replace_phrases(text)), box);
}

// Counts pixels that are not fully transparent, faint outline edges included. Alpha is taken out
// first because countNonZero accepts one channel only.
int ink(const cv::Mat& bgra) {
  cv::Mat alpha;
  cv::extractChannel(bgra, alpha, 3);
  return cv::countNonZero(alpha);
}

// One short sentence per script, the font expected for its letters, and the
// box it is drawn in for the contact sheet.
struct ScriptSample {
  const char* script;
  const char* language;
  const char* text;
  // Must equal the file name exactly. At least one unit that is not blank has to use this font,
  // while others may use another.
  const char* font;
  std::pair<int, int> box = {260, 110};
};

const std::vector<ScriptSample>& script_samples() {
  // Built on the first call and kept, so the returned reference stays valid. The two Japanese
  // entries share their text and differ in the box, which is what leads to columns in one of them.
  static const std::vector<ScriptSample> samples = {
      {"Latin", "English", "Hello there, how are you?", "CommonComic-Regular.otf"},
      {"Latin + marks", "Vietnamese", "Xin chào, người Việt khỏe không?", "NotoSans-Regular.ttf"},
      {"Cyrillic", "Russian", "Привет, как твои дела?", "NotoSans-Regular.ttf"},
      {"Greek", "Greek", "Γειά σου, τι κάνεις σήμερα;", "NotoSans-Regular.ttf"},
      {"Japanese", "Japanese", "こんにちは、今日はいい天気ですね。", "MTLmr3m.ttf"},
      {"Japanese vertical",
       "Japanese",
       "こんにちは、今日はいい天気ですね。",
       "MTLmr3m.ttf",
       {90, 260}},
      {"Chinese (Simplified)", "Chinese (Simplified)", "你好，今天天气很好。",
       "NotoSansCJK-Regular.ttc"},
      {"Chinese (Traditional)", "Chinese (Traditional)", "你好，今天天氣很好。",
       "NotoSansCJK-Regular.ttc"},
      {"Hangul", "Korean", "안녕하세요, 잘 지내세요?", "NanumSquareRoundR.ttf"},
      {"Arabic", "Arabic", "مرحبا، كيف حالك اليوم؟", "NotoSansArabic-Regular.ttf"},
      {"Hebrew", "Hebrew", "שלום, מה שלומך היום?", "NotoSansHebrew-Regular.ttf"},
      {"Devanagari", "Hindi", "नमस्ते, आप कैसे हैं? क्षत्रिय", "NotoSansDevanagari-Regular.ttf"},
      {"Bengali", "Bengali", "হ্যালো, তুমি কেমন আছ?", "NotoSansBengali-Regular.ttf"},
      {"Gurmukhi", "Punjabi", "ਸਤ ਸ੍ਰੀ ਅਕਾਲ, ਤੁਸੀਂ ਕਿਵੇਂ ਹੋ?", "NotoSansGurmukhi-Regular.ttf"},
      {"Gujarati", "Gujarati", "નમસ્તે, તમે કેમ છો?", "NotoSansGujarati-Regular.ttf"},
      {"Tamil", "Tamil", "வணக்கம், நீங்கள் எப்படி இருக்கிறீர்கள்?", "NotoSansTamil-Regular.ttf"},
      {"Telugu", "Telugu", "నమస్కారం, మీరు ఎలా ఉన్నారు?", "NotoSansTelugu-Regular.ttf"},
      {"Kannada", "Kannada", "ನಮಸ್ಕಾರ, ನೀವು ಹೇಗಿದ್ದೀರಿ?", "NotoSansKannada-Regular.ttf"},
      {"Malayalam", "Malayalam", "നമസ്കാരം, സുഖമാണോ?", "NotoSansMalayalam-Regular.ttf"},
      {"Odia", "Odia", "ନମସ୍କାର, ଆପଣ କେମିତି ଅଛନ୍ତି?", "NotoSansOriya-Regular.ttf"},
      {"Sinhala", "Sinhala", "ආයුබෝවන්, ඔබට කොහොමද?", "NotoSansSinhala-Regular.ttf"},
      {"Thai", "Thai", "สวัสดีครับคุณสบายดีไหม", "NotoSansThai-Regular.ttf"},
      {"Lao", "Lao", "ສະບາຍດີເຈົ້າສະບາຍດີບໍ", "NotoSansLao-Regular.ttf"},
      {"Khmer", "Khmer", "សួស្តីតើអ្នកសុខសប្បាយទេ", "NotoSansKhmer-Regular.ttf"},
      {"Myanmar", "Myanmar (Burmese)", "မင်္ဂလာပါ၊ နေကောင်းလား။", "NotoSansMyanmar-Regular.ttf"},
      {"Georgian", "Georgian", "გამარჯობა, როგორ ხარ?", "NotoSansGeorgian-Regular.ttf"},
      {"Armenian", "Armenian", "Բարև, ինչպե՞ս ես։", "NotoSansArmenian-Regular.ttf"},
      {"Ethiopic", "Amharic", "ሰላም፣ እንዴት ነህ?", "NotoSansEthiopic-Regular.ttf"},
  };
  return samples;
}

TEST(Scripts, EveryScriptIsShapedInItsFontAndDrawnOnTheContactSheet) {
  const int cell_w = 300, cell_h = 300, columns = 7;
  // Rounds up: 28 samples in 7 columns give (28 + 6) / 7 = 4 rows, and a 29th would start a fifth.
  const int rows = static_cast<int>((script_samples().size() + columns - 1) / columns);
  cv::Mat sheet(rows * cell_h, columns * cell_w, CV_8UC3, cv::Scalar::all(255));
  int index = 0;
  for (const ScriptSample& sample : script_samples()) {
    const auto renderer = renderer_for(sample.language);
    // Coverage is read from a horizontal line, whatever orientation the bubble below ends up with.
    const Coverage coverage = coverage_of(*renderer, to_u32(sample.text));
    EXPECT_EQ(coverage.missing, 0) << sample.script;
    EXPECT_NE(std::find(coverage.fonts.begin(), coverage.fonts.end(), sample.font),
              coverage.fonts.end())
        << sample.script << " is not set in " << sample.font;

    const cv::Mat bubble = bubble_for(*renderer, sample.text, sample.box);
    EXPECT_GT(ink(bubble), 0) << sample.script;
    // Onto the sheet, over white, with the script's name above it.
    const int x = (index % columns) * cell_w, y = (index / columns) * cell_h;
    // Cells fill row by row: index 8 lands in column 1 of row 1, at (300, 300).
    cv::putText(sheet, sample.script, {x + 6, y + 18}, cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(200, 0, 0), 1, cv::LINE_AA);
    // The bubble's corner lies 26 pixels down to clear the name. Clipping to 290 by 269 leaves 5
    // pixels free at the right and bottom edges of the cell; a larger bubble is cut off there. It
    // also keeps the loops below inside both images, which at() does not check in release builds.
    const cv::Rect area(x + 5, y + 26, std::min(bubble.cols, cell_w - 10),
                        std::min(bubble.rows, cell_h - 31));
    for (int r = 0; r < area.height; ++r)
      for (int c = 0; c < area.width; ++c) {
        const cv::Vec4b p = bubble.at<cv::Vec4b>(r, c);
        cv::Vec3b& out = sheet.at<cv::Vec3b>(area.y + r, area.x + c);
        // Blends the three colours by alpha: black at alpha 128 over white gives (0 * 128 + 255 *
        // 127) / 255 = 127. The products are computed as int, so they do not overflow a byte
        // before the division.
        for (int k = 0; k < 3; ++k)
          out[k] = static_cast<uchar>((p[k] * p[3] + out[k] * (255 - p[3])) / 255);
      }
    // Drawn after the pixels, or the bubble could cover its own frame.
    cv::rectangle(sheet, area, cv::Scalar(220, 220, 220), 1);
    ++index;
  }
  // The expectations above do not stop the test, so the sheet is written even when a script fails
  // them.
  ASSERT_TRUE(cv::imwrite(artefact("typeset_contact_sheet.png").string(), sheet));
}

TEST(Scripts, RightToLeftTextIsMirroredInOrder) {
  const auto arabic = renderer_for("Arabic");
  // Words run right to left: the first word comes last on the line.
  const ShapedLine line = shape(*arabic, U"كتاب قلم");
  const ShapedLine first = shape(*arabic, U"كتاب");
  const ShapedLine second = shape(*arabic, U"قلم");
  // The blank is a word of its own. The count is asserted because the next lines index into the
  // list.
  ASSERT_EQ(line.words.size(), 3u);
  EXPECT_EQ(*line.words[0], *second.words[0]);
  EXPECT_TRUE(line.units[1]->blank);
  EXPECT_EQ(*line.words[2], *first.words[0]);

  // Letters join: three behs are final, medial and initial forms, none of
  // them the isolated one, left to right in display order.
  const auto isolated = glyph_ids(shape(*arabic, U"ب"));
  const ShapedLine joined = shape(*arabic, U"ببب");
  const auto ids = glyph_ids(joined);
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_EQ(isolated.size(), 1u);
  for (auto id : ids) EXPECT_NE(id, isolated[0]);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  // Two behs have only a final and an initial form, so the last glyph here is the initial one.
  const auto initial = glyph_ids(shape(*arabic, U"بب"));
  EXPECT_EQ(ids.back(), initial.back());  // the first letter is drawn rightmost
  // A joined word is one unit: character spacing never enters it.
  EXPECT_EQ(joined.units.size(), 1u);
  const auto& glyphs = joined.units[0]->glyphs;
  for (std::size_t i = 1; i < glyphs.size(); ++i) EXPECT_GT(glyphs[i].x, glyphs[i - 1].x);

  // Digits inside right-to-left text keep their own order.
  const ShapedLine mixed = shape(*arabic, U"عام 2024");
  // Word, blank and number again. The number comes last in the text and so stands leftmost, yet it
  // must look the same as when shaped alone.
  ASSERT_EQ(mixed.words.size(), 3u);
  EXPECT_EQ(*mixed.words[0], *shape(*arabic, U"2024").words[0]);

  // Hebrew: the first letter is the rightmost glyph.
  const auto hebrew = renderer_for("Hebrew");
  const auto shin = glyph_ids(shape(*hebrew, U"ש"));
  const auto shalom = glyph_ids(shape(*hebrew, U"שלום"));
  ASSERT_EQ(shalom.size(), 4u);
  EXPECT_EQ(shalom.back(), shin[0]);
  // In an English bubble, a Hebrew word still reads right to left.
  const auto english = renderer_for("English");
  EXPECT_EQ(glyph_ids(shape(*english, U"שלום")).back(), shin[0]);
}

TEST(Scripts, ClustersKeepTheirMarksAndFallBackWhole) {
  const auto english = renderer_for("English");
  const auto units = [&](std::u32string_view text) { return shape(*english, text).units; };
  // A decomposed letter with two marks is one unit in one font.
  const auto vietnamese = units(U"Vie\u0323\u0302t");
  // Six code points form four units: V, i, e with both marks, and t.
  ASSERT_EQ(vietnamese.size(), 4u);
  EXPECT_FALSE(vietnamese[2]->notdef);
  // Letters the text font has stay in it; the rest come from the fallback.
  EXPECT_EQ(font_file(shaper_of(*english), vietnamese[0]->slot), "CommonComic-Regular.otf");
  // Unit 2 is the e with its marks. The plain letter moves to the fallback font along with them,
  // since a unit has one slot for all its glyphs.
  EXPECT_EQ(font_file(shaper_of(*english), vietnamese[2]->slot), "NotoSans-Regular.ttf");
  // An Indic conjunct is one unit, so spacing never cuts it.
  const auto hindi = renderer_for("Hindi");
  // The word has 8 code points, two of them viramas that tie letters together.
  EXPECT_LT(shape(*hindi, U"क्षत्रिय").units.size(), std::u32string_view(U"क्षत्रिय").size());
  // Symbols keep the symbol font.
  EXPECT_TRUE(units(U"\u2665")[0]->symbol);
  EXPECT_EQ(font_file(shaper_of(*english), units(U"\u2665")[0]->slot), "seguisym.ttf");
  // Hyphenation never tears a cluster: the split moves past marks and viramas.
  const auto [front, back] = split_word(U"aaaaaaa\u0301bbbbbbb");
  // The word has 15 code points, and half of that, 7, falls between the last a and its accent. The
  // expected front keeps the accent, so it has 8 code points before the hyphen.
  EXPECT_EQ(front, U"aaaaaaa\u0301-");
  // The index counts code points, and the question is whether a cut just before that one is
  // allowed: 1 lies between two whole letters.
  EXPECT_TRUE(is_cluster_boundary(U"कक्ष", 1));
  EXPECT_FALSE(is_cluster_boundary(U"कक्ष", 3));  // after the virama
}

TEST(Scripts, LinesBreakInsideTextWithoutBlanksByTheKinsokuRules) {
  // Closing brackets, punctuation, small kana and the long vowel mark may not open a line. The
  // piece must not be empty, as front() needs a character.
  const auto starts_badly = [](std::u32string_view piece) {
    return std::u32string_view(U"」』）。、！？ゃゅょっャュョッー").find(piece.front()) !=
           std::u32string_view::npos;
  };
  const auto ends_badly = [](std::u32string_view piece) {
    return std::u32string_view(U"「『（").find(piece.back()) != std::u32string_view::npos;
  };
  for (const char* text : {"「ちょっと待って」と彼は言った。", "キャッシュをクリアしてください！",
                           "（注意）ここは危ない。", "我们今天去看电影，好吗？"}) {
    const auto pieces = line_break_pieces(to_u32(text), "ja");
    EXPECT_GT(pieces.size(), 2u) << text;
    // Putting the pieces together again shows that breaking adds no hyphen and loses no character.
    std::u32string joined;
    for (const auto& piece : pieces) {
      EXPECT_FALSE(starts_badly(piece)) << text << " / " << to_utf8(piece);
      EXPECT_FALSE(ends_badly(piece)) << text << " / " << to_utf8(piece);
      joined += piece;
    }
    EXPECT_EQ(joined, to_u32(text));
  }
  // Thai breaks between dictionary words, never before a mark.
  const auto thai = line_break_pieces(U"สวัสดีครับคุณสบายดีไหม", "th");
  EXPECT_GE(thai.size(), 3u);
  // With an x in front, a piece that began with a mark would attach to the x, and index 1 would no
  // longer be a boundary.
  for (const auto& piece : thai) EXPECT_TRUE(is_cluster_boundary(U"x" + piece, 1));

  // A Japanese sentence without blanks wraps into several lines instead of
  // shrinking as one word, and no line starts with closing punctuation.
  const auto japanese = renderer_for("Japanese");
  const TextBoxGenerator& generator = japanese->test_generator();
  // The whole text goes in as one word, and the box is wider than tall, so it is set in lines and
  // not in columns.
  const FittedText fitted = generator.compute_best_fit_fontsize(
      {U"「ちょっと待って」と彼は言った。本当に？"}, {200, 120});
  EXPECT_GE(fitted.block.lines.size(), 2u);
  EXPECT_GT(fitted.fonts.font_size(), 12);
  for (const auto& line : fitted.block.lines) EXPECT_FALSE(starts_badly(line)) << to_utf8(line);
}

TEST(Scripts, TallJapaneseBubblesAreSetInColumnsFromTheRight) {
  const auto japanese = renderer_for("Japanese");
  const TextBoxGenerator& generator = japanese->test_generator();
  const std::vector<std::u32string> words = {U"あいうえおかきくけこさしすせそたちつてとなにぬね"};
  // Tall enough: columns. Wide, vertical_text off, or Korean: lines.
  EXPECT_TRUE(generator.sets_vertically(words, {80, 240}));
  // Taller than wide is not enough: 140 / 100 stays in lines, while 240 / 80 above gives columns.
  EXPECT_FALSE(generator.sets_vertically(words, {100, 140}));
  EXPECT_FALSE(generator.sets_vertically({U"OK!"}, {80, 240}));
  // A copy, because the generator belongs to a renderer that other pages may share.
  GeneratorSettings off = generator.settings();
  off.vertical_text = false;
  EXPECT_FALSE(TextBoxGenerator(off).sets_vertically(words, {80, 240}));
  EXPECT_FALSE(
      renderer_for("Korean")->test_generator().sets_vertically({U"안녕하세요"}, {80, 240}));
  EXPECT_TRUE(renderer_for("Chinese (Traditional)")
                  ->test_generator()
                  .sets_vertically({U"你好"}, {80, 240}));
  // Same text and box as for Traditional, so the language alone makes the difference.
  EXPECT_FALSE(
      renderer_for("Chinese (Simplified)")->test_generator().sets_vertically({U"你好"}, {80, 240}));

  const FittedText fitted = generator.compute_best_fit_fontsize(words, {80, 240});
  ASSERT_EQ(fitted.block.orientation, Orientation::vertical);
  ASSERT_GE(fitted.block.lines.size(), 2u);
  const cv::Mat bubble = generator.draw_textbox(fitted);
  EXPECT_GT(bubble.rows, bubble.cols);
  // The first column is the rightmost: where only the first is full, the
  // bottom of the right half has ink and the bottom of the left half none.
  const auto& lines = fitted.block.lines;
  // Runs only when the first column is clearly the longer: 24 kana split 17 and 7 pass, since 14
  // is less than 17, but 12 and 12 do not.
  if (lines.size() == 2 && lines[1].size() * 2 < lines[0].size()) {
    // Looks at the lowest quarter, less the last ten rows. The image must have more than 40 rows
    // for this range to hold any.
    const cv::Mat bottom = bubble.rowRange(bubble.rows * 3 / 4, bubble.rows - 10);
    EXPECT_GT(ink(bottom.colRange(bubble.cols / 2, bubble.cols)), 0);
    EXPECT_EQ(ink(bottom.colRange(0, bubble.cols / 2)), 0);
  }

  // Vertical forms: the ideographic comma and the long vowel mark turn into
  // their vertical glyphs; Latin letters and digits are set sideways.
  for (std::u32string_view mark : {U"、", U"ー", U"「"})
    EXPECT_NE(glyph_ids(shape(*japanese, mark, Orientation::vertical)),
              glyph_ids(shape(*japanese, mark)))
        << to_utf8(std::u32string(mark));
  const ShapedLine mixed = shape(*japanese, U"東京2024", Orientation::vertical);
  // Each character is a unit of its own: 0 and 1 are the kanji, 2 to 5 the digits, so the next two
  // checks take the first of each kind.
  ASSERT_EQ(mixed.units.size(), 6u);
  EXPECT_FALSE(mixed.units[0]->rotated);
  EXPECT_TRUE(mixed.units[2]->rotated);
  // Units follow each other down the column.
  for (const Unit* unit : mixed.units) EXPECT_GT(unit->width, 0);
}

// Sample text per target language: its own name and a short sentence with
// the letters it needs beyond plain Latin.
const std::map<std::string, const char*>& language_samples() {
  // Keyed by the codes of the language table, so a code spelled otherwise is not found. Two codes
  // for one language, such as iw and he, each need an entry.
  static const std::map<std::string, const char*> samples = {
      {"auto", "日本語：こんにちは、元気ですか？"},
      {"af", "Afrikaans: Hallo, hoe gaan dit met jou? Sê, wêreld."},
      {"sq", "Shqip: Përshëndetje, si jeni? Çdo ditë."},
      {"am", "አማርኛ፦ ሰላም፣ እንዴት ነህ?"},
      {"ar", "العربية: مرحبا، كيف حالك؟"},
      {"hy", "Հայերեն՝ Բարև, ինչպե՞ս ես։"},
      {"az", "Azərbaycanca: Salam, necəsən? Ağ şəhər."},
      {"eu", "Euskara: Kaixo, zer moduz zaude?"},
      {"be", "Беларуская: Прывітанне, як ты? Ўсё добра."},
      {"bn", "বাংলা: হ্যালো, তুমি কেমন আছ?"},
      {"bs", "Bosanski: Zdravo, kako si? Čaša, đak, šuma."},
      {"bg", "Български: Здравей, как си?"},
      {"ca", "Català: Hola, com estàs? Col·legi."},
      {"ceb", "Cebuano: Kumusta ka? Maayong buntag."},
      {"ny", "Chichewa: Moni, muli bwanji?"},
      {"zh", "中文：你好，你好吗？"},
      {"zh-cn", "简体中文：你好，今天天气很好。"},
      {"zh-tw", "繁體中文：你好，今天天氣很好。"},
      {"co", "Corsu: Bonghjornu, cumu stai?"},
      {"hr", "Hrvatski: Bok, kako si? Čćđšž."},
      {"cs", "Čeština: Ahoj, jak se máš? Příliš žluťoučký kůň."},
      {"da", "Dansk: Hej, hvordan går det? Æble, øl, å."},
      {"nl", "Nederlands: Hallo, hoe gaat het? Één ijsje."},
      {"en", "English: Hello, how are you?"},
      {"eo", "Esperanto: Saluton, kiel vi fartas? Ĉu ĝi ŝanĝiĝas?"},
      {"et", "Eesti: Tere, kuidas läheb? Õun, šokolaad."},
      {"tl", "Filipino: Kumusta ka? Salamat po."},
      {"fi", "Suomi: Hei, mitä kuuluu? Äiti ja öljy."},
      {"fr", "Français: Bonjour, comment ça va ? Œuvre, naïf."},
      {"fy", "Frysk: Hallo, hoe giet it? Dêr is in skûtsje."},
      {"gl", "Galego: Ola, como estás? Ñandú."},
      {"ka", "ქართული: გამარჯობა, როგორ ხარ?"},
      {"de", "Deutsch: Hallo, wie geht's? Größe, Straße."},
      {"el", "Ελληνικά: Γειά σου, τι κάνεις;"},
      {"gu", "ગુજરાતી: નમસ્તે, તમે કેમ છો?"},
      {"ht", "Kreyòl ayisyen: Bonjou, kijan ou ye?"},
      {"ha", "Hausa: Sannu, yaya kake? Ɓaƙi, ɗaki, ƴaƴa."},
      {"haw", "ʻŌlelo Hawaiʻi: Aloha, pehea ʻoe?"},
      {"iw", "עברית: שלום, מה שלומך?"},
      {"he", "עברית: שלום, מה נשמע?"},
      {"hi", "हिन्दी: नमस्ते, आप कैसे हैं?"},
      {"hmn", "Hmoob: Nyob zoo, koj nyob li cas?"},
      {"hu", "Magyar: Szia, hogy vagy? Őszi szélű úton."},
      {"is", "Íslenska: Halló, hvernig hefur þú það? Ðæ."},
      {"ig", "Igbo: Ndewo, kedu ka ị mere? Ọ dị mma."},
      {"id", "Bahasa Indonesia: Halo, apa kabar?"},
      {"ga", "Gaeilge: Dia duit, conas atá tú?"},
      {"it", "Italiano: Ciao, come stai? Perché è così."},
      {"ja", "日本語：こんにちは、元気ですか？"},
      {"jw", "Basa Jawa: Halo, piye kabare?"},
      {"kn", "ಕನ್ನಡ: ನಮಸ್ಕಾರ, ನೀವು ಹೇಗಿದ್ದೀರಿ?"},
      {"kk", "Қазақ тілі: Сәлем, қалайсың? Ғ, Қ, Ң, Ө, Ұ, Ү, Һ, І."},
      {"km", "ភាសាខ្មែរ៖ សួស្តី តើអ្នកសុខសប្បាយទេ?"},
      {"ko", "한국어: 안녕하세요, 잘 지내세요?"},
      {"ku", "Kurdî: Silav, tu çawa yî? Êş û şîr."},
      {"ky", "Кыргызча: Салам, кандайсың? Ң, Ө, Ү."},
      {"lo", "ພາສາລາວ: ສະບາຍດີ ເຈົ້າສະບາຍດີບໍ?"},
      {"la", "Latina: Salve, quid agis?"},
      {"lv", "Latviešu: Sveiki, kā jums klājas? Ģ, ķ, ļ, ņ, ū."},
      {"lt", "Lietuvių: Labas, kaip sekasi? Ąžuolas, ė, į, ų."},
      {"lb", "Lëtzebuergesch: Moien, wéi geet et?"},
      {"mk", "Македонски: Здраво, како си? Ѓ, Ќ, Ѕ, Џ."},
      {"mg", "Malagasy: Manao ahoana, salama ve ianao?"},
      {"ms", "Bahasa Melayu: Helo, apa khabar?"},
      {"ml", "മലയാളം: നമസ്കാരം, സുഖമാണോ?"},
      {"mt", "Malti: Bongu, kif int? Ħ, ġ, ż, ċ."},
      {"mi", "Te Reo Māori: Kia ora, kei te pēhea koe?"},
      {"mr", "मराठी: नमस्कार, तुम्ही कसे आहात?"},
      {"mn", "Монгол: Сайн байна уу? Ө, Ү."},
      {"my", "မြန်မာဘာသာ: မင်္ဂလာပါ၊ နေကောင်းလား။"},
      {"ne", "नेपाली: नमस्ते, तपाईंलाई कस्तो छ?"},
      {"no", "Norsk: Hei, hvordan har du det? Blåbær og øl."},
      {"or", "ଓଡ଼ିଆ: ନମସ୍କାର, ଆପଣ କେମିତି ଅଛନ୍ତି?"},
      {"ps", "پښتو: سلام، څنګه یې؟"},
      {"fa", "فارسی: سلام، حال شما چطور است؟"},
      {"pl", "Polski: Cześć, jak się masz? Zażółć gęślą jaźń."},
      {"pt", "Português: Olá, como vai você? Ação, coração."},
      {"pa", "ਪੰਜਾਬੀ: ਸਤ ਸ੍ਰੀ ਅਕਾਲ, ਤੁਸੀਂ ਕਿਵੇਂ ਹੋ?"},
      {"ro", "Română: Bună, ce mai faci? Ș, ț, ă, î, â."},
      {"ru", "Русский: Привет, как дела? Съешь ещё этих булок."},
      {"sm", "Gagana Sāmoa: Tālofa, o ā mai oe?"},
      {"gd", "Gàidhlig: Halò, ciamar a tha thu?"},
      {"sr", "Српски: Здраво, како си? Ђ, Ћ, Љ, Њ, Џ."},
      {"st", "Sesotho: Dumela, o phela joang?"},
      {"sn", "ChiShona: Mhoro, makadii?"},
      {"sd", "سنڌي: هيلو، توهان ڪيئن آهيو؟"},
      {"si", "සිංහල: ආයුබෝවන්, ඔබට කොහොමද?"},
      {"sk", "Slovenčina: Ahoj, ako sa máš? Ľ, ĺ, ŕ, ô, ä."},
      {"sl", "Slovenščina: Živjo, kako si?"},
      {"so", "Soomaali: Salaan, sidee tahay?"},
      {"es", "Español: Hola, ¿cómo estás? Niño, pingüino."},
      {"su", "Basa Sunda: Halo, kumaha damang?"},
      {"sw", "Kiswahili: Habari, hujambo?"},
      {"sv", "Svenska: Hej, hur mår du? Åsa, ärlig, öl."},
      {"tg", "Тоҷикӣ: Салом, чӣ хел шумо? Ғ, Ӣ, Қ, Ӯ, Ҳ, Ҷ."},
      {"ta", "தமிழ்: வணக்கம், நீங்கள் எப்படி இருக்கிறீர்கள்?"},
      {"te", "తెలుగు: నమస్కారం, మీరు ఎలా ఉన్నారు?"},
      {"th", "ภาษาไทย: สวัสดีครับ คุณสบายดีไหม"},
      {"tr", "Türkçe: Merhaba, nasılsın? Ğ, ı, İ, ş."},
      {"uk", "Українська: Привіт, як справи? Ґ, Є, І, Ї."},
      {"ur", "اردو: ہیلو، آپ کیسے ہیں؟"},
      {"ug", "ئۇيغۇرچە: ياخشىمۇسىز، قانداق ئەھۋالىڭىز؟"},
      {"uz", "Oʻzbekcha: Salom, qalaysiz? Gʻ, oʻ."},
      {"vi", "Tiếng Việt: Xin chào, bạn có khỏe không? Người Việt."},
      {"cy", "Cymraeg: Helo, sut wyt ti? Ŵ, ŷ."},
      {"xh", "isiXhosa: Molo, unjani?"},
      {"yi", "ייִדיש: שלום, ווי גייט עס?"},
      {"yo", "Yorùbá: Báwo ni, ṣé dáadáa ni? Ẹ ọ̀ ṣ."},
      {"zu", "isiZulu: Sawubona, unjani?"},
  };
  return samples;
}

TEST(Scripts, EveryTargetLanguageIsCovered) {
  // Filled while the test runs, so the languages done before an early stop are still in the file.
  std::ofstream report(artefact("typeset_coverage.txt"));
  report << "Typesetting coverage of every target language: its own name and a sentence,\n"
            "shaped for that target; 'missing' counts units no installed font has.\n\n";
  std::vector<std::string> uncovered;
  // Goes by the table of target languages and not by the samples, so a new language without a
  // sample fails here.
  for (const auto& [code, name] : language_code_to_name_table()) {
    const auto sample = language_samples().find(code);
    // Ends the test on a missing sample, because the iterator is dereferenced next.
    ASSERT_NE(sample, language_samples().end()) << "no sample for " << code;
    const auto renderer = renderer_for(code);
    const Coverage coverage = coverage_of(*renderer, to_u32(sample->second));
    std::string fonts;
    for (const auto& font : coverage.fonts) fonts += (fonts.empty() ? "" : ", ") + font;
    report << code << " (" << name << "): " << (coverage.missing ? "MISSING " : "ok ")
           << coverage.missing << " | " << fonts << " | " << sample->second << "\n";
    if (coverage.missing) uncovered.push_back(code);
  }
  report << "\nlanguages without full coverage: " << uncovered.size() << "\n";
  // Pins the size of the table, so adding or removing a language needs a change here and, when one
  // is added, a new sample.
  EXPECT_EQ(language_code_to_name_table().size(), 109u);
  // The message is built only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(uncovered.empty()) << "first uncovered: " << uncovered.front();
}

}  // namespace
}  // namespace pw::typeset
