/*
 * Turns a line of text into positioned glyphs, grouped into units that carry a pixel width and
 * stand in display order. shape_line cuts the line into bidi runs and those into words and single
 * blanks; shape_word looks each one up in the words_ cache, and shape_uncached does the work on a
 * miss. There the word is split into clusters, each cluster gets a script and a font slot, and
 * neighbours that agree are shaped by HarfBuzz in one call. Font files opened for coverage tests
 * are remembered per slot in slot_files_.
 */
#include "typeset/text_shaper.hpp"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <stdexcept>

#include "typeset/line_breaking.hpp"
#include "typeset/text_layout.hpp"

namespace pw::typeset {

namespace {

// The chain's language has to equal one of these codes for visual_runs to get a right-to-left
// paragraph; otherwise the line's first strong character sets the base direction.
constexpr std::array<std::string_view, 10> RTL_LANGUAGES = {"ar", "fa", "ur", "ps", "sd",
                                                            "ug", "he", "iw", "yi", "dv"};

// True for a character that stays with the one before it: combining marks, zero-width joiners,
// variation selectors and emoji skin tones. Split off, a mark could end up in another font than
// its base.
bool continues_cluster(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
         type == U_ENCLOSING_MARK || c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF);
}

bool weak_script(int script) {
  return script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_INVALID_CODE;
}

// Scripts whose letters join: a word is one unit, never spaced inside.
bool joining_script(int script) {
  switch (script) {
    case USCRIPT_ARABIC:
    case USCRIPT_SYRIAC:
    case USCRIPT_MONGOLIAN:
    case USCRIPT_NKO:
    case USCRIPT_MANDAIC:
    case USCRIPT_ADLAM:
    case USCRIPT_HANIFI_ROHINGYA:
    case USCRIPT_PHAGS_PA:
      return true;
    default:
      return false;
  }
}

// Scripts set without ligatures, so Latin text keeps its letters as drawn
// one by one (kerning still applies).
bool unligated_script(int script) {
  return script == USCRIPT_LATIN || script == USCRIPT_GREEK || script == USCRIPT_CYRILLIC ||
         weak_script(script);
}

bool strong_rtl(char32_t c) {
  if (c < 0x0590) return false;
  const auto direction = u_charDirection(static_cast<UChar32>(c));
  return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

hb_script_t hb_script_of(int script) {
  if (weak_script(script)) return HB_SCRIPT_COMMON;
  const char* name = uscript_getShortName(static_cast<UScriptCode>(script));
  return name ? hb_script_from_string(name, -1) : HB_SCRIPT_COMMON;
}

// Rounds 26.6 fixed point up to whole pixels: 64 gives 1, 65 gives 2.
int ceil_px(FT_Pos value) {
  return static_cast<int>((value + 63) >> 6);
}

struct Cluster {
  std::size_t start = 0;
  std::size_t end = 0;
  int script = USCRIPT_COMMON;
  int slot = 0;
  bool rotated = false;
};

std::vector<Cluster> clusters_of(std::u32string_view text) {
  std::vector<Cluster> clusters;
  for (std::size_t i = 0; i < text.size();) {
    Cluster cluster;
    cluster.start = i;
    UErrorCode error = U_ZERO_ERROR;
    cluster.script = uscript_getScript(static_cast<UChar32>(text[i]), &error);
    ++i;
    while (i < text.size() && (continues_cluster(text[i]) || text[i - 1] == 0x200D)) ++i;
    cluster.end = i;
    clusters.push_back(cluster);
  }
  // Punctuation, digits and marks take the script of the text around them.
  int previous = USCRIPT_COMMON;
  for (auto& cluster : clusters) {
    if (weak_script(cluster.script))
      cluster.script = previous;
    else
      previous = cluster.script;
  }
  // The forward pass leaves only leading weak clusters, which now take the script that follows
  // them: in "(a" the bracket becomes Latin. Text with no strong script at all stays
  // USCRIPT_COMMON.
  int next = USCRIPT_COMMON;
  for (auto it = clusters.rbegin(); it != clusters.rend(); ++it) {
    if (weak_script(it->script))
      it->script = next;
    else
      next = it->script;
  }
  return clusters;
}

// One buffer per thread, so threads never share it and its memory is reused. Each call empties it,
// which ends the life of glyph arrays read from it: shape_uncached copies a run's glyphs out
// before it starts the next run.
hb_buffer_t* thread_buffer() {
  struct Holder {
    hb_buffer_t* buffer = hb_buffer_create();
    ~Holder() { hb_buffer_destroy(buffer); }
  };
  thread_local Holder holder;
  hb_buffer_clear_contents(holder.buffer);
  return holder.buffer;
}

// Visual runs of a line: (start, length, right to left), left to right.
struct BidiRun {
  std::size_t start;
  std::size_t length;
  bool rtl;
};

std::vector<BidiRun> visual_runs(std::u32string_view line, bool rtl_paragraph) {
  // Without a strong right-to-left character the whole line is one left-to-right run, whatever
  // rtl_paragraph says.
  if (std::none_of(line.begin(), line.end(), strong_rtl)) return {{0, line.size(), false}};
  // ICU works on UTF-16, so its run bounds are mapped back through to_u32: a character beyond
  // U+FFFF takes two UTF-16 units but one place in line. The bidi object keeps a pointer to text,
  // which therefore has to outlive it.
  const auto [text, to_u32] = to_utf16(line);
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(
      ubidi_openSized(static_cast<int32_t>(text.size()), 0, &error), ubidi_close);
  ubidi_setPara(bidi.get(), text.data(), static_cast<int32_t>(text.size()),
                rtl_paragraph ? UBIDI_RTL : UBIDI_DEFAULT_LTR, nullptr, &error);
  // ICU calls do nothing once error holds a failure, so this one check also covers opening the
  // object and setting the paragraph.
  const int32_t count = ubidi_countRuns(bidi.get(), &error);
  if (U_FAILURE(error))
    throw std::runtime_error("bidi ordering failed: " + std::string(u_errorName(error)));
  std::vector<BidiRun> runs;
  for (int32_t i = 0; i < count; ++i) {
    int32_t start = 0, length = 0;
    const UBiDiDirection direction = ubidi_getVisualRun(bidi.get(), i, &start, &length);
    const std::size_t first = to_u32[static_cast<std::size_t>(start)];
    const std::size_t last =
        to_u32[static_cast<std::size_t>(start) + static_cast<std::size_t>(length)];
    runs.push_back({first, last - first, direction == UBIDI_RTL});
  }
  return runs;
}

}  // namespace

// The result can be shorter than the input, so shape_uncached takes its cluster positions from the
// result and not from the given word. Dots are taken in threes from the left: four become an
// ellipsis and one dot.
std::u32string vertical_forms(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == U"...") {
      out += U'\u2026';
      i += 2;
    } else if (text[i] == U'!') {
      out += U'\uFF01';
    } else if (text[i] == U'?') {
      out += U'\uFF1F';
    } else {
      out += text[i];
    }
  }
  return out;
}

bool upright_in_vertical(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_VERTICAL_ORIENTATION) != U_VO_ROTATED;
}

std::size_t TextShaper::WordKeyHash::operator()(const WordKey& key) const {
  std::size_t h = std::hash<std::u32string>()(key.text);
  h ^= std::hash<double>()(key.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  // The flags (0 to 3) sit below the stroke width: width 2 with the vertical flag 2 gives 2 * 8 +
  // 2 = 18.
  h ^= static_cast<std::size_t>(key.stroke_width * 8 + key.flags) + 0x9e3779b97f4a7c15ULL +
       (h << 6) + (h >> 2);
  return h;
}

// The initializers read chain_ and not chain, which has been moved from, so the class must declare
// chain_ ahead of slot_files_ and rtl_language_.
TextShaper::TextShaper(FontChain chain, std::shared_ptr<FontCache> fonts, std::size_t word_capacity)
    : chain_(std::move(chain)),
      fonts_(std::move(fonts)),
      slot_files_(std::make_unique<SlotFile[]>(chain_.fonts().size())),
      rtl_language_(std::find(RTL_LANGUAGES.begin(), RTL_LANGUAGES.end(), chain_.language()) !=
                    RTL_LANGUAGES.end()),
      words_(word_capacity) {}

// Opens a slot's file once, even when several threads ask together. A runtime_error is remembered
// as null, so shape_uncached passes over that slot from then on.
const FontFile* TextShaper::slot_file(int slot) const {
  SlotFile& entry = slot_files_[static_cast<std::size_t>(slot)];
  std::call_once(entry.opened, [&] {
    try {
      entry.file = fonts_->file(font(slot, 1));
    } catch (const std::runtime_error&) {
      entry.file = nullptr;  // measured or drawn, it fails then with the cause
    }
  });
  return entry.file.get();
}

Font TextShaper::font(int slot, double size) const {
  const FontSource& source = chain_.fonts().at(static_cast<std::size_t>(slot));
  return Font(source.path, size, source.face_index);
}

ShapedLine TextShaper::shape_line(std::u32string_view line, double size, int stroke_width,
                                  Orientation orientation) const {
  ShapedLine shaped;
  const auto add = [&](std::u32string_view word, bool rtl) {
    auto units = shape_word(word, size, stroke_width, orientation, rtl);
    // These pointers stay valid because shaped.words shares ownership of the vector they point
    // into, even after the cache drops the word.
    for (const Unit& unit : *units) shaped.units.push_back(&unit);
    shaped.words.push_back(std::move(units));
  };
  // Words and single blanks of a run, in the run's order.
  const auto tokens = [](std::u32string_view run) {
    std::vector<std::u32string_view> out;
    for (std::size_t i = 0; i < run.size();) {
      std::size_t end = i + 1;
      if (run[i] != U' ')
        while (end < run.size() && run[end] != U' ') ++end;
      out.push_back(run.substr(i, end - i));
      i = end;
    }
    return out;
  };
  // A column skips bidi ordering and is taken as one run in text order.
  const std::vector<BidiRun> runs = orientation == Orientation::vertical
                                        ? std::vector<BidiRun>{{0, line.size(), false}}
                                        : visual_runs(line, rtl_language_);
  for (const BidiRun& run : runs) {
    auto words = tokens(line.substr(run.start, run.length));
    // The run's text is in reading order, so its words are turned round for display;
    // shape_uncached does the same for the font runs inside a word.
    if (run.rtl) std::reverse(words.begin(), words.end());
    for (auto word : words) add(word, run.rtl);
  }
  return shaped;
}

// Slots in order of first use, without duplicates. Blanks and symbols are left out, so their fonts
// do not raise the line height that ShapingMeasurer derives from this list.
std::vector<int> TextShaper::fonts_used(const ShapedLine& line) const {
  std::vector<int> slots;
  for (const Unit* unit : line.units)
    if (!unit->blank && !unit->symbol &&
        std::find(slots.begin(), slots.end(), unit->slot) == slots.end())
      slots.push_back(unit->slot);
  return slots;
}

std::shared_ptr<const std::vector<Unit>> TextShaper::shape_word(std::u32string_view word,
                                                                double size, int stroke_width,
                                                                Orientation orientation,
                                                                bool rtl) const {
  WordKey key{std::u32string(word), size, stroke_width,
              (orientation == Orientation::vertical ? 2 : 0) | (rtl ? 1 : 0)};
  return words_.get_or_make(
      key, [&] { return shape_uncached(word, size, stroke_width, orientation, rtl); });
}

std::vector<Unit> TextShaper::shape_uncached(std::u32string_view given, double size,
                                             int stroke_width, Orientation orientation,
                                             bool rtl) const {
  const bool vertical = orientation == Orientation::vertical;
  const std::u32string text = vertical ? vertical_forms(given) : std::u32string(given);
  std::vector<Cluster> clusters = clusters_of(text);

  // A font for every cluster: SYMBOLS characters keep the symbol font; any
  // other takes the first font of its script's list that has all of it.
  for (Cluster& cluster : clusters) {
    const std::u32string_view part(text.data() + cluster.start, cluster.end - cluster.start);
    cluster.rotated = vertical && !upright_in_vertical(part.front());
    if (part.size() == 1 && is_in(part.front(), SYMBOLS)) {
      cluster.slot = FontChain::SYMBOL_SLOT;
      continue;
    }
    // Stays the choice when no listed font covers the cluster; a character that the text font
    // lacks too then comes out as glyph 0 and sets notdef.
    cluster.slot = FontChain::TEXT_SLOT;
    for (int slot : chain_.order_for(cluster.script)) {
      const FontFile* file = slot_file(slot);
      if (file && FontCache::covers(*file, part)) {
        cluster.slot = slot;
        break;
      }
    }
  }

  // Runs of one font, script and orientation, shaped together.
  struct Run {
    std::size_t first, last;  // clusters [first, last)
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const Cluster& c = clusters[i];
    if (!runs.empty()) {
      const Cluster& p = clusters[runs.back().last - 1];
      if (p.slot == c.slot && p.script == c.script && p.rotated == c.rotated) {
        runs.back().last = i + 1;
        continue;
      }
    }
    runs.push_back({i, i + 1});
  }
  // HarfBuzz already returns the glyphs of a right-to-left run from left to right, so only the
  // order of the runs is left to reverse.
  if (rtl) std::reverse(runs.begin(), runs.end());

  std::vector<Unit> units;
  // Value 0 switches a feature off, here over the whole buffer. A ligature would merge its letters
  // into one cluster and so into one unit.
  static const hb_feature_t NO_LIGATURES[] = {{HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u},
                                              {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u}};
  for (const Run& run : runs) {
    const Cluster& first = clusters[run.first];
    const std::size_t start = first.start;
    const std::size_t end = clusters[run.last - 1].end;
    const bool upright = vertical && !first.rotated;
    const auto face = fonts_->load_face(font(first.slot, size));
    const auto lock = face->lock();

    hb_buffer_t* buffer = thread_buffer();
    // HarfBuzz gets the whole word but shapes only [start, end): it sees the neighbouring letters
    // as context, and its cluster values count from the start of text, as the clusters here do.
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()),
                        static_cast<int>(text.size()), static_cast<unsigned>(start),
                        static_cast<int>(end - start));
    hb_buffer_set_direction(buffer, upright ? HB_DIRECTION_TTB
                                    : rtl   ? HB_DIRECTION_RTL
                                            : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, hb_script_of(first.script));
    hb_buffer_set_language(buffer, hb_language_from_string(chain_.language().c_str(), -1));
    const bool unligated = unligated_script(first.script);
    hb_shape(face->hb_font(), buffer, unligated ? NO_LIGATURES : nullptr, unligated ? 2 : 0);

    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    // Where each cluster's text ends, for the unit's character.
    const auto cluster_end = [&](std::size_t at) {
      std::size_t best = end;
      for (unsigned k = 0; k < count; ++k)
        if (infos[k].cluster > at && infos[k].cluster < best) best = infos[k].cluster;
      return best;
    };

    const bool one_unit = joining_script(first.script);
    FT_Pos pen = 0;  // along the line, 26.6
    FT_Pos reach = 0;
    Unit* unit = nullptr;
    const auto finish = [&] {
      if (!unit) return;
      // Ink may reach past the advance, so a horizontal or rotated unit takes the larger: pen 640
      // (10 px) and reach 650 (11 px) with a stroke width of 2 give 13. An upright unit counts its
      // advance alone.
      unit->width =
          (upright ? ceil_px(pen) : std::max(ceil_px(pen), ceil_px(reach))) + stroke_width;
    };
    for (unsigned k = 0; k < count; ++k) {
      // Glyphs of one cluster share a unit, and a joining script keeps its whole run in one. The
      // look back at k - 1 is in range, as unit is null only for the first glyph.
      if (!unit || (!one_unit && infos[k].cluster != infos[k - 1].cluster)) {
        // Has to come before emplace_back: pen and reach still belong to the old unit, and growing
        // the vector may move it and leave the pointer dangling.
        finish();
        units.emplace_back();
        unit = &units.back();
        unit->slot = first.slot;
        unit->rotated = vertical && first.rotated;
        pen = 0;
        reach = 0;
        const std::size_t from = infos[k].cluster;
        const std::u32string_view part(text.data() + from, cluster_end(from) - from);
        unit->blank = part.find_first_not_of(U' ') == std::u32string_view::npos;
        unit->symbol = first.slot == FontChain::SYMBOL_SLOT && part.size() == 1 &&
                       is_in(part.front(), SYMBOLS);
        unit->many_strokes = part.size() == 1 && is_in(part.front(), CHARS_WITH_DOTS);
      }
      const hb_glyph_position_t& p = positions[k];
      ShapedGlyph glyph;
      glyph.glyph = infos[k].codepoint;
      if (glyph.glyph == 0) unit->notdef = true;
      if (upright) {
        glyph.x = p.x_offset;
        glyph.y = -pen + p.y_offset;  // the pen runs down: y falls
        // Downward advances are negative in HarfBuzz, so the pen grows: an advance of -1280 moves
        // it by 1280, or 20 px.
        pen -= p.y_advance;
      } else {
        glyph.x = static_cast<std::int32_t>(pen) + p.x_offset;
        glyph.y = p.y_offset;
        const GlyphBox& box = face->glyph_box(glyph.glyph);
        // Both terms are 26.6 and measured from the unit's start, since pen is reset for each
        // unit; glyphs without ink, such as blanks, leave reach alone.
        if (!box.empty) reach = std::max(reach, glyph.x + box.x_max);
        pen += p.x_advance;
      }
      unit->glyphs.push_back(glyph);
    }
    finish();
  }
  return units;
}

}  // namespace pw::typeset
