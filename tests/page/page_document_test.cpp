/*
 * Checks the saved form of an edited page and the renderer that draws it again from the original
 * image. The document tests send JSON through from_json(), which puts blocks in order, numbers
 * them from 1 and refuses values that can't be used. The renderer tests draw a document on a grey
 * page with dark bars as source text, change one thing and compare the images. render_page() also
 * writes the style it chose into each block it sets, so a document changes when it is drawn.
 */
#include "page/page_document.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "page/page_renderer.hpp"
#include "page_common/settings.hpp"
#include "typeset/compositing.hpp"

namespace pw {
namespace {

// A light grey page with a dark bar where each block's source text stands.
cv::Mat source_page(const std::vector<Box>& texts) {
  // The bar is five pixels inside its box on each side, so a box must be wider and higher than 10.
  // For kLeft this gives 150 x 90 pixels from (25, 25).
  cv::Mat page(300, 400, CV_8UC3, cv::Scalar(230, 230, 230));
  for (const Box& b : texts)
    cv::rectangle(page, cv::Rect(b.x1 + 5, b.y1 + 5, b.width() - 10, b.height() - 10),
                  cv::Scalar(20, 20, 20), cv::FILLED);
  return page;
}

// The size must equal that of source_page(), since the renderer refuses an image of another size,
// and the boxes must lie inside it to be accepted from JSON.
PageDocument document_of(std::vector<PageBlock> blocks) {
  PageDocument document;
  document.source_lang = "Japanese";
  document.target_lang = "English";
  document.width = 400;
  document.height = 300;
  document.blocks = std::move(blocks);
  return document;
}

PageBlock block(Box box, std::string translation) {
  PageBlock b;
  b.box = box;
  b.text = "text";
  b.translation = std::move(translation);
  return b;
}

// Where two renders differ.
cv::Rect changed_area(const cv::Mat& a, const cv::Mat& b) {
  // Both images must have the same size and type, or absdiff throws. Equal images give an empty
  // rectangle, which the tests read as "nothing changed".
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  cv::Mat gray;
  cv::cvtColor(difference, gray, cv::COLOR_BGR2GRAY);
  std::vector<cv::Point> points;
  cv::findNonZero(gray, points);
  return points.empty() ? cv::Rect() : cv::boundingRect(points);
}

// Right and lower edges are exclusive in both types, so they can be compared directly. An empty
// rectangle at (0, 0) is not inside kRight or kLow with a slack of 12, so a render that changed
// nothing fails such a check instead of passing it.
bool inside(const cv::Rect& inner, const Box& outer, int slack) {
  return inner.x >= outer.x1 - slack && inner.y >= outer.y1 - slack &&
         inner.br().x <= outer.x2 + slack && inner.br().y <= outer.y2 + slack;
}

// The boxes stand at least 40 pixels apart, kLeft ending at 180 and kRight starting at 220, so a
// bubble that reaches 12 pixels past its box can't touch a neighbour.
const Box kLeft{20, 20, 180, 120};
const Box kRight{220, 20, 380, 120};
const Box kLow{100, 180, 300, 280};

TEST(PageDocument, RoundTripsThroughJson) {
  PageDocument document = document_of({block(kLeft, "Hello there"), block(kRight, "")});
  document.blocks[0].overrides.text_color = RgbColour{200, 0, 0};
  document.blocks[0].overrides.font_size = 21.5;
  document.blocks[0].role = BlockRole::narration;
  document.blocks[0].panel = 1;
  document.blocks[0].ruby = "やまだ";
  document.blocks[1].role = BlockRole::outside;
  document.translate_outside = false;
  document.source_path = "files/p01.png";
  document.engine = "google";
  // Reading numbers the blocks from 1, so they must carry 1 and 2 already for the JSON to come
  // back unchanged.
  for (std::size_t i = 0; i < document.blocks.size(); ++i)
    document.blocks[i].order = static_cast<int>(i + 1);
  const Json json = document.to_json();
  EXPECT_EQ(json["version"], 2);
  EXPECT_EQ(json["blocks"][0]["box"], Json({20, 20, 180, 120}));
  EXPECT_EQ(json["blocks"][1]["role"], "outside");
  // The two are compared as JSON, which covers the fields that are saved, overrides and absent
  // styles included.
  const PageDocument back = PageDocument::from_json(json);
  EXPECT_EQ(back.to_json(), json);
}

TEST(PageDocument, AVersionOneDocumentOpensAsDialogueInItsStoredOrder) {
  // The right-hand block comes first in the list, so the check on the order below would fail if
  // blocks were sorted from left to right.
  const Json old = Json::parse(R"({"version": 1, "source_path": "files/p01.png",
    "output_path": "files/p01_manga_translation.jpg", "source_lang": "Japanese",
    "target_lang": "English", "engine": "google", "width": 400, "height": 300,
    "blocks": [
      {"box": [220, 20, 380, 120], "text": "a", "translation": "A", "overrides": {}, "style": null},
      {"box": [20, 20, 180, 120], "text": "b", "translation": "B", "overrides": {}, "style": null}
    ]})");
  const PageDocument document = PageDocument::from_json(old);
  ASSERT_EQ(document.blocks.size(), 2u);
  EXPECT_TRUE(document.translate_outside);
  // It was cleaned by filling, and is typeset again the same way.
  EXPECT_EQ(document.cleaning, "fill");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(document.blocks[i].role, BlockRole::dialogue);
    EXPECT_EQ(document.blocks[i].order, static_cast<int>(i + 1));
    // An old document knows no panels, and -1 stands for none.
    EXPECT_EQ(document.blocks[i].panel, -1);
  }
  EXPECT_EQ(document.blocks[0].text, "a");
  // An old document is written back in the current version once it has been opened.
  EXPECT_EQ(document.to_json()["version"], 2);
}

TEST(PageDocument, BlocksSentInAnEditedOrderAreReadInThatOrderAndNumberedAgain) {
  Json blocks = Json::array();
  for (const auto& [text, order] : std::vector<std::pair<std::string, int>>{
           {"third", 7}, {"first", 2}, {"unnumbered", 0}, {"second", 5}}) {
    Json block = {{"box", {10, 10, 50, 50}}, {"text", text}};
    // A zero in the table means that the key is left out altogether. The boxes are all the same,
    // so position on the page can't influence the result.
    if (order) block["order"] = order;
    blocks.push_back(block);
  }
  std::vector<std::string> texts;
  std::vector<int> orders;
  for (const PageBlock& b : blocks_from_json(blocks, 400, 300)) {
    texts.push_back(b.text);
    orders.push_back(b.order);
  }
  // A block without a number keeps its place (third in the list).
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "unnumbered", "second", "third"}));
  EXPECT_EQ(orders, (std::vector<int>{1, 2, 3, 4}));
}

TEST(PageDocument, RefusesWhatCannotBeSetOnThePage) {
  const Json good = document_of({block(kLeft, "Hi")}).to_json();
  // Each case spoils one value in a fresh copy of a document that is otherwise valid, so the
  // refusal can only come from that value. The expected text is a part of the message, and an
  // exception of another type would fail the test.
  const auto check = [&](const std::function<void(Json&)>& change, const std::string& expected) {
    Json json = good;
    change(json);
    try {
      PageDocument::from_json(json);
      ADD_FAILURE() << "accepted: " << expected;
    } catch (const PageDocumentError& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
  };
  check([](Json& j) { j["version"] = 3; }, "Unsupported page document version 3");
  check([](Json& j) { j["version"] = 0; }, "Unsupported page document version 0");
  check([](Json& j) { j.erase("version"); }, "Unsupported page document version (none)");
  check([](Json& j) { j.erase("width"); }, "needs a positive \"width\"");
  // The right edge of 420 lies past the page's width of 400, though the box starts inside the
  // page.
  check([](Json& j) { j["blocks"][0]["box"] = {300, 200, 420, 260}; }, "outside the page");
  check([](Json& j) { j["blocks"][0]["box"] = {-1, 0, 10, 10}; }, "outside the page");
  // The edges are swapped, 50 before 40, which gives a width of -10.
  check([](Json& j) { j["blocks"][0]["box"] = {50, 50, 40, 60}; }, "positive width");
  check([](Json& j) { j["blocks"][0]["box"] = {1, 2, 3}; }, "[x1, y1, x2, y2]");
  // A colour value ends at 255, so 256 is the first one refused. Messages count blocks from 1: the
  // block at index 0 is "block 1".
  check([](Json& j) { j["blocks"][0]["overrides"] = {{"text_color", {0, 0, 256}}}; },
        "block 1: \"text_color\"");
  check([](Json& j) { j["blocks"][0]["overrides"] = {{"font", "../../etc/passwd"}}; },
        "font file name");
  check([](Json& j) { j["blocks"][0]["overrides"] = {{"font_size", 0}}; }, "font_size");
  check([](Json& j) { j["blocks"][0]["role"] = "sound"; }, "block 1: \"role\" must be");
  check([](Json& j) { j["blocks"][0]["order"] = -1; }, "block 1: \"order\" must be an integer");
  check([](Json& j) { j["blocks"][0]["panel"] = "2"; }, "block 1: \"panel\" must be an integer");
  check([](Json& j) { j["translate_outside"] = "no"; }, "\"translate_outside\" must be true");
  check([](Json& j) { j["cleaning"] = "blur"; }, "\"cleaning\" must be \"auto\", \"fill\"");
}

TEST(PageDocument, LivesBesideItsOutputImage) {
  // Only the image's extension is replaced, by ".page.json"; the folder and the rest of the name
  // stay, whether the image is a JPEG or a PNG.
  EXPECT_EQ(page_document_path("files/a/p01_manga_translation.jpg"),
            "files/a/p01_manga_translation.page.json");
  EXPECT_EQ(page_document_path("files/a/p01_translated.png"), "files/a/p01_translated.page.json");
}

TEST(PageRenderer, AnEditedTextChangesOnlyItsOwnBlock) {
  const cv::Mat original = source_page({kLeft, kRight, kLow});
  PageDocument first =
      document_of({block(kLeft, "Hello there"), block(kRight, "Who are you?"),
                   block(kLow, "Run!")});
  const cv::Mat before = render_page(original, first);
  // The style was empty before the render, so its presence shows that render_page() wrote it into
  // the document it was given.
  ASSERT_TRUE(first.blocks[1].style);
  EXPECT_GT(first.blocks[1].style->font_size, 0);
  EXPECT_EQ(first.blocks[1].style->direction, "horizontal");

  // The copy is taken after the first render and so carries the styles chosen for the old text.
  // The edited block has to be fitted again in spite of that.
  PageDocument edited = first;
  edited.blocks[1].translation = "Nobody at all, I'm afraid";
  const cv::Mat after = render_page(original, edited);
  const cv::Rect changed = changed_area(before, after);
  // Without this check the test could pass on two equal images only by the way inside() treats an
  // empty rectangle.
  ASSERT_FALSE(changed.empty());
  // The bubble is centred on its box and reaches past it by its margins at most.
  EXPECT_TRUE(inside(changed, kRight, 12)) << changed;

  // The same document again gives the same page.
  EXPECT_TRUE(changed_area(after, render_page(original, edited)).empty());
}

TEST(PageRenderer, AMovedBoxLeavesTheOriginalBehind) {
  const cv::Mat original = source_page({kLeft});
  PageDocument document = document_of({block(kLeft, "Hi")});
  const cv::Mat at_first = render_page(original, document);
  // The source text's dark bar is cleaned away: only the new text's ink is dark.
  cv::Mat dark;
  // The area is exactly the source bar. In the original all 13500 of its pixels have the value 20
  // and fall in this range; after cleaning, fewer than a quarter, 3375, may still do so.
  cv::inRange(at_first(cv::Rect(25, 25, 150, 90)), cv::Scalar::all(0), cv::Scalar::all(40), dark);
  EXPECT_LT(cv::countNonZero(dark), 150 * 90 / 4);

  document.blocks[0].box = kLow;
  // Each render starts from the original image again, so moving a box needs no undoing of what was
  // drawn at its old place.
  const cv::Mat moved = render_page(original, document);
  // Where the box was, the page is the original again; the change lies in the new box.
  EXPECT_TRUE(changed_area(original(cv::Rect(20, 20, 160, 100)), moved(cv::Rect(20, 20, 160, 100)))
                  .empty());
  EXPECT_TRUE(inside(changed_area(original, moved), kLow, 12));

  // A block left as drawn is neither cleaned nor set, and carries no style.
  document.translate_outside = false;
  // The role and the document's flag work together here: the block is outside, and outside blocks
  // are not to be translated. The style from the render before must be removed as well, or the
  // document would describe text that is not on the page.
  document.blocks[0].role = BlockRole::outside;
  EXPECT_TRUE(changed_area(original, render_page(original, document)).empty());
  EXPECT_FALSE(document.blocks[0].style);

  // A deleted block leaves the page as it was.
  document.blocks.clear();
  EXPECT_TRUE(changed_area(original, render_page(original, document)).empty());
}

TEST(PageRenderer, FillingCleansAsThePageAlwaysWasAndPaintingInKeepsTheGround) {
  const cv::Mat original = source_page({kLeft, kRight});
  PageDocument document = document_of({block(kLeft, "Hello"), block(kRight, "")});
  document.cleaning = "fill";
  const cv::Mat filled = render_page(original, document);
  // The same page through the compositor's own cleaning, block by block.
  std::vector<cv::Mat> bubbles;
  std::vector<std::optional<Box>> placed;
  std::vector<Box> boxes;
  for (const PageBlock& b : document.blocks) {
    // 400 and "English" are the document's width and target language. The block without a
    // translation yields a bubble too, and it must be in the list, since bubbles, placements and
    // boxes are matched by index.
    bubbles.push_back(typeset_block(b, 400, "English")->bubble);
    placed.emplace_back(b.box);
    boxes.push_back(b.box);
  }
  // The compositor gets a copy, so the original is still unmarked for the render with "auto"
  // further down.
  cv::Mat page = original.clone();
  const cv::Mat expected =
      typeset::paste_bubbles_on_manga_image(page, bubbles, placed, boxes, config::inpaint).image;
  // The infinity norm is the largest difference of one colour value, so 0 means that the images
  // are equal in each pixel.
  EXPECT_EQ(cv::norm(filled, expected, cv::NORM_INF), 0);

  // Painted in, the empty block shows its light grey ground again, not the fill's rounded patch.
  document.cleaning = "auto";
  // The block on the right has no translation, so no letters cover what cleaning left there. The
  // whole box must be 230 again, including the part where the bar stood.
  const cv::Mat painted = render_page(original, document);
  const cv::Rect right(kRight.x1, kRight.y1, kRight.width(), kRight.height());
  EXPECT_EQ(cv::norm(painted(right), cv::Mat(right.size(), CV_8UC3, cv::Scalar::all(230)),
                     cv::NORM_INF),
            0);
}

TEST(PageRenderer, StyleOverridesSetColourSizeAndStroke) {
  const cv::Mat original = source_page({kLeft});
  PageDocument document = document_of({block(kLeft, "Red words")});
  document.blocks[0].overrides.text_color = RgbColour{255, 0, 0};
  // With an outline of width 0, no second colour surrounds the letters, and the red count below
  // measures the ink alone.
  document.blocks[0].overrides.stroke_width = 0;
  document.blocks[0].overrides.font_size = 30;
  const cv::Mat page = render_page(original, document);
  const BlockStyle& style = *document.blocks[0].style;
  EXPECT_EQ(style.font_size, 30);
  EXPECT_EQ(style.stroke_width, 0);
  EXPECT_EQ(style.text_color, (RgbColour{255, 0, 0}));
  // Red ink (BGR 0, 0, 255) inside the box and nowhere else.
  cv::Mat red;
  // OpenCV stores blue first, so red ink has its high value last. The range asks for at least 200
  // of red and at most 60 of blue and green, which leaves out paler pixels at the letters' edges.
  cv::inRange(page, cv::Scalar(0, 0, 200), cv::Scalar(60, 60, 255), red);
  EXPECT_GT(cv::countNonZero(red(cv::Rect(kLeft.x1, kLeft.y1, kLeft.width(), kLeft.height()))),
            50);
  // The region reaches 20 pixels past kLeft on each side. Equal counts mean that no red pixel lies
  // outside it.
  EXPECT_EQ(cv::countNonZero(red), cv::countNonZero(red(cv::Rect(0, 0, 200, 140))));

  // Fitting chooses another size than the fixed one.
  document.blocks[0].overrides.font_size.reset();
  render_page(original, document);
  EXPECT_NE(document.blocks[0].style->font_size, 30);

  // A plain file name is accepted in a document, unlike one with a path, so a font that does not
  // exist is found out only when the page is drawn.
  document.blocks[0].overrides.font = "NoSuchFont.ttf";
  EXPECT_THROW(render_page(original, document), PageDocumentError);
}

TEST(PageRenderer, RefusesAPageOfAnotherSize) {
  // The document says 400 x 300 and the image is 100 x 100. Its boxes would not fit there, so the
  // renderer refuses it instead of scaling.
  PageDocument document = document_of({block(kLeft, "Hi")});
  EXPECT_THROW(render_page(cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(255)), document),
               PageDocumentError);
}

}  // namespace
}  // namespace pw
