/*
 * Centres rendered bubbles on their text boxes and merges those that would cover each other too
 * much. The pruning loop takes candidates from a queue and compares them by placement, but unites
 * their source boxes, so a merged bubble is centred afresh on the union. Merging works with
 * measured sizes alone; the wrapper around it then draws the surviving merged bubbles and splits
 * the candidates into parallel lists of bubbles and boxes.
 */
#include "typeset/bubble_layout.hpp"

#include <deque>
#include <functional>
#include <stdexcept>

#include "page_common/settings.hpp"
#include "typeset/worker_pool.hpp"

namespace pw::typeset {

std::pair<int, int> get_cv2_img_center(const cv::Mat& image) {
  return get_center(image.rows, image.cols);
}

Placement compute_bubble_pos(const Box& box, const cv::Mat& bubble) {
  return compute_bubble_pos(box, bubble.size());
}

// Along x, a box starting at 10 with width 101 has its centre at offset 50; a bubble 40 wide has
// its own at 20, so it spans 40 to 80. A bubble 141 wide would start at 10 + 50 - 70 = -10.
Placement compute_bubble_pos(const Box& box, cv::Size bubble) {
  const auto [box_cy, box_cx] = get_center(box.height(), box.width());
  const auto [bubble_cy, bubble_cx] = get_center(bubble.height, bubble.width);
  const int left = box.x1 + box_cx - bubble_cx;
  const int top = box.y1 + box_cy - bubble_cy;
  return {left, top, left + bubble.width, top + bubble.height};
}

CompObj::CompObj(const Box& box, std::vector<std::string> txt, cv::Mat bubb)
    : box(box), txt(std::move(txt)), bubb(std::move(bubb)) {
  // The parameter `bubb` has already been moved from, so the member must be read here.
  if (!this->bubb.empty()) pos = compute_bubble_pos(box, this->bubb);
}

CompObj::CompObj(const Box& box, std::vector<std::string> txt, cv::Size bubble_size)
    : box(box), txt(std::move(txt)) {
  // `bubb` stays empty while `pos` is set, which is what makes awaits_drawing() true.
  if (!bubble_size.empty()) pos = compute_bubble_pos(box, bubble_size);
}

bool overlaps_too_much(const Placement& a, const Placement& b, double threshold) {
  const long long area_a = compute_box_area(Box{a[0], a[1], a[2], a[3]});
  const long long area_b = compute_box_area(Box{b[0], b[1], b[2], b[3]});
  if (area_a <= 0 || area_b <= 0)
    throw std::invalid_argument("A bubble placement of zero area cannot be compared");
  const auto overlap = static_cast<double>(
      compute_overlap(Box{a[0], a[1], a[2], a[3]}, Box{b[0], b[1], b[2], b[3]}));
  // The larger share decides, so a small bubble mostly hidden by a big one counts: areas 100 and
  // 1000 with an overlap of 60 give 0.6 and 0.06, which exceeds a threshold of 0.5.
  return std::max(overlap / static_cast<double>(area_a), overlap / static_cast<double>(area_b)) >
         threshold;
}

std::vector<CompObj> prune_candidates(const BubbleMeasurer& measure, const std::vector<Box>& boxes,
                                      const std::vector<std::vector<std::string>>& texts,
                                      const std::vector<cv::Mat>& bubbles, double threshold) {
  std::deque<CompObj> queue;
  const std::size_t n = std::min({boxes.size(), texts.size(), bubbles.size()});
  for (std::size_t i = 0; i < n; ++i) queue.emplace_back(boxes[i], texts[i], bubbles[i]);

  std::vector<CompObj> placed;
  while (!queue.empty()) {
    CompObj candidate = std::move(queue.front());
    queue.pop_front();
    auto partner = placed.end();
    // A candidate without a bubble has nowhere to go and overlaps nothing.
    if (candidate.pos) {
      // The first placed candidate over the threshold is taken, not the one with the largest
      // overlap.
      for (auto it = placed.begin(); it != placed.end(); ++it) {
        if (it->pos && overlaps_too_much(*candidate.pos, *it->pos, threshold)) {
          partner = it;
          break;
        }
      }
    }
    if (partner == placed.end()) {
      placed.push_back(std::move(candidate));
      continue;
    }
    const Box united = merge_box(candidate.box, partner->box);
    // Left edges of the placements are compared, not those of the boxes; on a tie the placed
    // candidate's words come first.
    const bool candidate_right = (*candidate.pos)[0] > (*partner->pos)[0];
    const CompObj& first = candidate_right ? candidate : *partner;
    const CompObj& second = candidate_right ? *partner : candidate;
    // The words are copied before the erase below, which invalidates `partner` and the references
    // made through it.
    std::vector<std::string> words = first.txt;
    words.insert(words.end(), second.txt.begin(), second.txt.end());
    const cv::Size size = measure(words, {united.width(), united.height()});
    placed.erase(partner);
    // Each merge turns two candidates into one, so the loop ends. The union may now reach bubbles
    // that neither part touched, hence the new test against all those placed.
    queue.emplace_front(united, std::move(words), size);
  }
  return placed;
}

PrunedBubbles prune_bubble_boxes(const TextboxRenderer& renderer, const std::vector<Box>& boxes,
                                 const std::vector<std::vector<std::string>>& texts,
                                 const std::vector<cv::Mat>& bubbles, double threshold) {
  const BubbleMeasurer measure = [&renderer](const std::vector<std::string>& words,
                                             std::pair<int, int> size) {
    return renderer.bubble_size(words, size);
  };
  std::vector<CompObj> placed = prune_candidates(measure, boxes, texts, bubbles, threshold);

  // These pointers stay valid because `placed` is not resized before the drawn bubbles are stored.
  std::vector<CompObj*> merged;
  for (CompObj& candidate : placed)
    if (candidate.awaits_drawing()) merged.push_back(&candidate);
  const std::function<cv::Mat(std::size_t)> draw = [&](std::size_t i) {
    const Box& box = merged[i]->box;
    return renderer.create_bubble_img(merged[i]->txt, {box.width(), box.height()});
  };
  // Merged bubbles are as large as the union they cover: the pool draws them side by side.
  std::vector<cv::Mat> drawn;
  if (merged.size() > 1)
    drawn = run_in_order<cv::Mat>(*typesetting_pool(config::NUM_WORKERS), merged.size(), draw);
  else if (merged.size() == 1)
    drawn.push_back(draw(0));
  for (std::size_t i = 0; i < merged.size(); ++i) merged[i]->bubb = std::move(drawn[i]);

  PrunedBubbles result;
  // A candidate without a bubble still adds an empty image, keeping both lists aligned. Merging
  // can change the order, so results must not be matched to the input by index.
  for (auto& candidate : placed) {
    result.bubbles.push_back(std::move(candidate.bubb));
    result.boxes.push_back(candidate.box);
  }
  return result;
}

}  // namespace pw::typeset
