/*
 * Checks how texts become words and how a page's bubbles are drawn, by comparing the page's images
 * with the same bubbles drawn alone. The fixture builds requests with boxes of growing width and
 * holds the shared worker pool, whose count of started tasks shows whether a page used it. Further
 * tests pin down which error the pool reports and which JSON forms a list of boxes may take.
 */
#include "typeset/page_bubbles.hpp"

#include <gtest/gtest.h>

#include <latch>

#include "typeset/worker_pool.hpp"

namespace pw::typeset {
namespace {

using Words = std::vector<std::string>;

// A blank goes in before an ellipsis and after a hyphen. Cutting at each single blank leaves an
// empty word between two neighbours: three blanks become two, so the text with three gives a, an
// empty word and b.
TEST(PageBubbles, PhrasesAreSpacedThenCutAtSingleBlanks) {
  const struct {
    const char* text;
    Words words;
  } cases[] = {
      {"Hello...world", {"Hello", "...world"}},
      {"Wait...", {"Wait", "..."}},
      {"A - B", {"A", "-", "", "B"}},
      {"well-known", {"well-", "known"}},
      {"a   b", {"a", "", "b"}},  // double blanks are halved once
      {"[x]<y>", {"", "[x]", "<y>", ""}},
      {"", {""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_at_blanks(replace_phrases(c.text)), c.words) << c.text;
}

class PageBubblesTest : public testing::Test {
 protected:
  static PageRequest request(std::size_t boxes, Words texts) {
    PageRequest r;
    r.language = "English";
    for (std::size_t i = 0; i < boxes; ++i) {
      // Box i starts at 10 + 150 * i and is 60 + 20 * i wide: box 2 runs from 310 to 410. Unequal
      // widths help to show a bubble drawn for the wrong box.
      const int x = 10 + static_cast<int>(i) * 150;
      r.jp_boxes.push_back(Box{x, 20, x + 60 + static_cast<int>(i) * 20, 90});
    }
    r.en_text = std::move(texts);
    return r;
  }

  // Each bubble as drawn alone on this thread.
  static void expect_in_box_order(const PageRequest& r, const BubbleBundle& bundle) {
    // Stops here on a wrong count, since the loop indexes boxes and words by the bubble's
    // position.
    ASSERT_EQ(bundle.bubble_imgs.size(), std::min(r.jp_boxes.size(), r.en_text.size()));
    for (std::size_t i = 0; i < bundle.bubble_imgs.size(); ++i) {
      const cv::Mat alone =
          do_gen_textbox(r.jp_boxes[i], bundle.processed_en_text[i], *bundle.textbox_renderer);
      EXPECT_EQ(bundle.bubble_imgs[i].size(), alone.size()) << i;
      EXPECT_EQ(cv::norm(bundle.bubble_imgs[i], alone, cv::NORM_INF), 0) << i;
    }
  }

  // Held for the test, so every page below uses these same threads.
  std::shared_ptr<WorkerPool> held = typesetting_pool(config::NUM_WORKERS);
  // Must be declared after held, as members are initialised in order of declaration.
  WorkerPool& pool = *held;
};

TEST_F(PageBubblesTest, UpToThreeBoxesOnTheCallingThreadMoreOnThePool) {
  const Words texts = {"First text here", "Second one", "A third, longer piece of text", "Fourth",
                       "Fifth and last"};
  const PageRequest three = request(3, Words(texts.begin(), texts.begin() + 3));
  // Earlier pages may have started tasks on the shared pool, so only the difference from this
  // reading counts.
  std::size_t before = pool.tasks_started();
  const BubbleBundle small = generate_bubble_images_for_manga_page(three, 1119);
  EXPECT_EQ(pool.tasks_started(), before);
  expect_in_box_order(three, small);

  const PageRequest four = request(4, texts);
  before = pool.tasks_started();
  const BubbleBundle large = generate_bubble_images_for_manga_page(four, 1119);
  // Five texts but four boxes make four pairs, hence four tasks.
  EXPECT_EQ(pool.tasks_started(), before + 4);
  expect_in_box_order(four, large);
  EXPECT_EQ(pool.workers(), config::NUM_WORKERS);
  EXPECT_DOUBLE_EQ(large.max_overlap_fill_thresh, 0.3);
}

TEST_F(PageBubblesTest, PairsEndWithTheShorterList) {
  const PageRequest r = request(3, {"One", "Two"});
  const BubbleBundle bundle = generate_bubble_images_for_manga_page(r, 1119);
  EXPECT_EQ(bundle.processed_en_text, (std::vector<Words>{{"One"}, {"Two"}}));
  expect_in_box_order(r, bundle);

  const BubbleBundle more_texts =
      generate_bubble_images_for_manga_page(request(1, {"One", "Two"}), 1119);
  EXPECT_EQ(more_texts.bubble_imgs.size(), 1u);
  EXPECT_EQ(more_texts.processed_en_text.size(), 2u);

  const BubbleBundle empty = generate_bubble_images_for_manga_page(request(0, {}), 1119);
  EXPECT_TRUE(empty.bubble_imgs.empty());
  EXPECT_TRUE(empty.processed_en_text.empty());
  EXPECT_NE(empty.textbox_renderer, nullptr);
}

TEST_F(PageBubblesTest, PoolRaisesTheFirstFailureInInputOrder) {
  // Task 3 fails first in time; task 1 fails only after that, yet is the one
  // reported.
  std::latch three_failed(1);
  const std::function<int(std::size_t)> task = [&](std::size_t i) -> int {
    if (i == 3) {
      three_failed.count_down();
      throw std::runtime_error("task 3");
    }
    if (i == 1) {
      // Blocks its thread until task 3 has failed, so at least two threads must be taking tasks or
      // the test hangs.
      three_failed.wait();
      throw std::runtime_error("task 1");
    }
    return static_cast<int>(i);
  };
  try {
    run_in_order(pool, 4, task);
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "task 1");
  }
  EXPECT_EQ(run_in_order<int>(pool, 6, [](std::size_t i) { return static_cast<int>(i * i); }),
            (std::vector<int>{0, 1, 4, 9, 16, 25}));
}

TEST(BoxForms, ListAndDictionaryForms) {
  EXPECT_EQ(boxes_from_json(Json::parse(R"([{"xyxy": [1, 2, 3, 4]}, [5, 6, 7, 8]])")),
            (std::vector<Box>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
  EXPECT_THROW(boxes_from_json(Json::parse(R"([{"box": [1, 2, 3, 4]}])")), BoxConversionError);
  // Even an empty dictionary is refused as the outer value; it does not pass for an empty list.
  EXPECT_THROW(boxes_from_json(Json::object()), BoxConversionError);
}

}  // namespace
}  // namespace pw::typeset
