#include "typeset/bubble_layout.hpp"

#include <gtest/gtest.h>

namespace pw::typeset {
namespace {

using Words = std::vector<std::string>;

TEST(BubbleLayout, PlacementIsCentredOnTheBox) {
  const cv::Mat bubble(31, 41, CV_8UC4);  // centre (15, 20)
  EXPECT_EQ(get_cv2_img_center(bubble), std::pair(15, 20));
  EXPECT_EQ(compute_bubble_pos(Box{100, 200, 151, 250}, bubble), (Placement{105, 210, 146, 241}));
  EXPECT_EQ(compute_bubble_pos(Box{0, 0, 10, 10}, bubble), (Placement{-15, -10, 26, 21}));
  EXPECT_FALSE(CompObj(Box{0, 0, 10, 10}, {}, cv::Mat()).pos.has_value());
}

TEST(BubbleLayout, OverlapMustExceedTheThreshold) {
  const Placement a{0, 0, 100, 100};
  const struct {
    Placement b;
    bool merged;
  } cases[] = {
      {{69, 0, 169, 100}, true},      // 31 %
      {{70, 0, 170, 100}, false},     // exactly 30 %
      {{100, 0, 200, 100}, false},    // touching edges
      {{90, 90, 110, 110}, false},    // 25 % of the small one
      {{80, 80, 110, 110}, true},     // 44 % of the small one, 4 % of the large
      {{300, 300, 400, 400}, false},  // apart
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlaps_too_much(a, c.b, 0.3), c.merged) << c.b[0] << "," << c.b[1];
    EXPECT_EQ(overlaps_too_much(c.b, a, 0.3), c.merged) << c.b[0] << "," << c.b[1];
  }
  EXPECT_THROW(overlaps_too_much(a, Placement{5, 5, 5, 50}, 0.3), std::invalid_argument);
}

// Bubbles the size of their box, so placements are the boxes; merged
// bubbles come out 40 pixels wider than the union, as longer text does.
class PruneTest : public testing::Test {
 protected:
  std::vector<CompObj> prune(const std::vector<Box>& boxes, const std::vector<Words>& texts) {
    std::vector<cv::Mat> bubbles;
    for (const Box& box : boxes)
      bubbles.emplace_back(box.height(), box.width(), CV_8UC4, cv::Scalar::all(0));
    const BubbleMeasurer measure = [this](const Words& words, std::pair<int, int> size) {
      drawn.push_back(words);
      return cv::Size(size.first + 40, size.second);
    };
    return prune_candidates(measure, boxes, texts, bubbles, 0.3);
  }
  std::vector<Words> drawn;
};

TEST_F(PruneTest, MergedTextJoinsRightToLeft) {
  const Box left{0, 0, 100, 100};
  const Box right{50, 0, 150, 100};
  for (const bool right_first : {false, true}) {
    drawn.clear();
    const auto placed =
        right_first ? prune({right, left}, {{"R"}, {"L"}}) : prune({left, right}, {{"L"}, {"R"}});
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].box, (Box{0, 0, 150, 100}));
    EXPECT_EQ(placed[0].txt, (Words{"R", "L"}));
    EXPECT_EQ(drawn, (std::vector<Words>{{"R", "L"}}));
    EXPECT_TRUE(placed[0].awaits_drawing());
    EXPECT_EQ(placed[0].pos, (Placement{-20, 0, 170, 100}));
  }
  // Equal left edges: the text placed first comes first.
  const auto stacked = prune({Box{0, 0, 100, 100}, Box{0, 40, 100, 140}}, {{"top"}, {"below"}});
  ASSERT_EQ(stacked.size(), 1u);
  EXPECT_EQ(stacked[0].txt, (Words{"top", "below"}));
}

TEST_F(PruneTest, ChainsCollapseAndMergesMoveBehind) {
  // A and B overlap by 40 %; B and C by only 30 %, but the redrawn pair is
  // wider and covers half of C.
  const auto chain = prune({Box{0, 0, 100, 100}, Box{60, 0, 160, 100}, Box{130, 0, 230, 100}},
                           {{"a"}, {"b"}, {"c"}});
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].box, (Box{0, 0, 230, 100}));
  EXPECT_EQ(chain[0].txt, (Words{"c", "b", "a"}));

  const auto moved = prune({Box{0, 0, 100, 100}, Box{400, 0, 500, 100}, Box{50, 0, 150, 100}},
                           {{"a"}, {"far"}, {"b"}});
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].box, (Box{400, 0, 500, 100}));
  EXPECT_EQ(moved[1].box, (Box{0, 0, 150, 100}));

  // A single box comes back as it was, and the shortest list ends the triples.
  drawn.clear();
  const auto single = prune({Box{5, 5, 50, 50}, Box{10, 10, 60, 60}}, {{"one"}});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].box, (Box{5, 5, 50, 50}));
  EXPECT_EQ(single[0].txt, Words{"one"});
  EXPECT_TRUE(drawn.empty());
  EXPECT_TRUE(prune({}, {}).empty());
}

}  // namespace
}  // namespace pw::typeset
