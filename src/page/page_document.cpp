/*
 * Converts page documents between their JSON form and the structs, checking what is read on the
 * way in. PageDocument::from_json reads the page size first, because blocks_from_json needs it to
 * check each box, and that function passes each block's overrides on to StyleOverrides::from_json.
 * A malformed member raises PageDocumentError with a message for the person editing, except a
 * block's stored style, which is dropped. The to_json methods mirror this path and leave out some
 * members that hold nothing; the reader takes an absent member and a null one alike.
 */
#include "page/page_document.hpp"

#include <algorithm>
#include <cmath>

namespace pw {

namespace {

// Turns a zero-based index into the number a person counts by: index 0 reads "block 1".
std::string at(std::size_t index) {
  return "block " + std::to_string(index + 1);
}

// Treats a null member like an absent one, so callers need one test for both. The pointer leads
// into `object`, so it must not outlive that object or be kept across a change to it.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent and null both give an empty string, so a caller that must tell absent from empty has to
// ask member() first, as from_json does for "cleaning". `where` opens the error message.
std::string string_member(const Json& object, const char* key, const std::string& where) {
  const Json* value = member(object, key);
  if (!value) return "";
  if (!value->is_string()) throw PageDocumentError(where + ": \"" + key + "\" must be text");
  return value->get<std::string>();
}

RgbColour colour(const Json& value, const char* key) {
  // Compares as long long before anything is narrowed to int, so 4294967296 is refused instead of
  // wrapping round to 0. A fractional number such as 12.0 is refused too, as it is not stored as
  // an integer.
  const auto channel_ok = [](const Json& c) {
    return c.is_number_integer() && c.get<long long>() >= 0 && c.get<long long>() <= 255;
  };
  // The type and size tests come first: the channels may be indexed only once the value is known
  // to be a list of three.
  if (!value.is_array() || value.size() != 3 || !channel_ok(value[0]) || !channel_ok(value[1]) ||
      !channel_ok(value[2]))
    throw PageDocumentError(std::string("\"") + key +
                            "\" must be a list of three integers from 0 to 255 (red, green, blue)");
  return {value[0].get<int>(), value[1].get<int>(), value[2].get<int>()};
}

Json colour_json(const RgbColour& c) {
  return Json::array({c[0], c[1], c[2]});
}

Box box_member(const Json& block, std::size_t index) {
  const Json* value = member(block, "box");
  if (!value || !value->is_array() || value->size() != 4)
    throw PageDocumentError(at(index) + ": \"box\" must be [x1, y1, x2, y2]");
  std::array<int, 4> edges{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& edge = (*value)[i];
    // Refuses infinities and anything beyond ten million either way, which keeps the rounded edge
    // within the range of int for the cast below.
    if (!edge.is_number() || !std::isfinite(edge.get<double>()) ||
        std::abs(edge.get<double>()) > 1e7)
      throw PageDocumentError(at(index) + ": \"box\" must hold four numbers");
    // Each edge is rounded on its own, halves away from zero: 10.5 becomes 11. Edges at 10.2 and
    // 10.4 both become 10, and the empty box that results is left for check_box_on_page to refuse.
    edges[i] = static_cast<int>(std::lround(edge.get<double>()));
  }
  return Box{edges[0], edges[1], edges[2], edges[3]};
}

// How a block was last drawn, kept when a document is read back; a style
// that is not in the written form is dropped (typesetting fills it in again).
std::optional<BlockStyle> style_of(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  // A missing key, a wrong type and a bad colour all throw and end in the one catch, so a single
  // bad member drops the whole style. It never fails the document.
  try {
    BlockStyle style;
    style.font = json.at("font").get<std::string>();
    style.font_size = json.at("font_size").get<double>();
    style.text_color = colour(json.at("text_color"), "text_color");
    style.stroke_color = colour(json.at("stroke_color"), "stroke_color");
    style.stroke_width = json.at("stroke_width").get<int>();
    style.direction = json.at("direction").get<std::string>();
    return style;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

BlockRole role_member(const Json& block, std::size_t index) {
  // An absent role means dialogue, which is also how version 1 blocks, written without roles, are
  // read.
  const Json* value = member(block, "role");
  if (!value) return BlockRole::dialogue;
  // A value that is not text and a name that is not known both end up as no role, so they share
  // one error.
  const std::optional<BlockRole> role =
      value->is_string() ? role_from_name(value->get<std::string>()) : std::nullopt;
  if (!role)
    throw PageDocumentError(at(index) +
                            ": \"role\" must be \"dialogue\", \"narration\" or \"outside\"");
  return *role;
}

// An integer member within [low, high], or `fallback` when absent.
int integer_member(const Json& block, const char* key, int low, int high, int fallback,
                   std::size_t index) {
  const Json* value = member(block, key);
  if (!value) return fallback;
  // The bounds are tested on the long long value, so a huge number cannot wrap into range before
  // the conversion to int. The fallback is returned above without being tested against them.
  if (!value->is_number_integer() || value->get<long long>() < low ||
      value->get<long long>() > high)
    throw PageDocumentError(at(index) + ": \"" + key + "\" must be an integer from " +
                            std::to_string(low) + " to " + std::to_string(high));
  return value->get<int>();
}

}  // namespace

// These names are what documents store and what role_from_name accepts, so changing one makes
// documents already written with it unreadable.
const char* role_name(BlockRole role) {
  switch (role) {
    case BlockRole::dialogue:
      return "dialogue";
    case BlockRole::narration:
      return "narration";
    case BlockRole::outside:
      return "outside";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "dialogue";
}

// Compares against role_name, so the spellings live in one place, but a new role must also be
// added to the list here to be readable. Matching is exact: "Dialogue" gives nothing.
std::optional<BlockRole> role_from_name(std::string_view name) {
  for (const BlockRole role : {BlockRole::dialogue, BlockRole::narration, BlockRole::outside})
    if (name == role_name(role)) return role;
  return std::nullopt;
}

// Writes only what is set, testing presence and not value: a stroke width of 0 is written, since
// it means no outline, while an unset one is left out. The renderer also puts this output in its
// cache key, so each override that changes the drawing has to appear here.
Json StyleOverrides::to_json() const {
  Json json = Json::object();
  if (font) json["font"] = *font;
  if (font_size) json["font_size"] = *font_size;
  if (text_color) json["text_color"] = colour_json(*text_color);
  if (stroke_color) json["stroke_color"] = colour_json(*stroke_color);
  if (stroke_width) json["stroke_width"] = *stroke_width;
  return json;
}

StyleOverrides StyleOverrides::from_json(const Json& json) {
  StyleOverrides overrides;
  // A block without overrides arrives here as null and gets an empty set.
  if (json.is_null()) return overrides;
  if (!json.is_object()) throw PageDocumentError("\"overrides\" must be an object");
  if (const Json* font = member(json, "font")) {
    // A value that is not text becomes an empty name and so fails the same test. Refusing
    // separators and a leading dot also rules out "..", so the name cannot lead out of the font
    // folder.
    const std::string name = font->is_string() ? font->get<std::string>() : "";
    // A file name only: fonts come from the installed font folder.
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.starts_with('.'))
      throw PageDocumentError("\"font\" must be a font file name");
    overrides.font = name;
  }
  if (const Json* size = member(json, "font_size")) {
    // Phrased as "not within the range" so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!size->is_number() || !(size->get<double>() >= 1 && size->get<double>() <= 1000))
      throw PageDocumentError("\"font_size\" must be a number from 1 to 1000");
    overrides.font_size = size->get<double>();
  }
  if (const Json* c = member(json, "text_color")) overrides.text_color = colour(*c, "text_color");
  if (const Json* c = member(json, "stroke_color"))
    overrides.stroke_color = colour(*c, "stroke_color");
  if (const Json* width = member(json, "stroke_width")) {
    if (!width->is_number_integer() || width->get<long long>() < 0 || width->get<long long>() > 100)
      throw PageDocumentError("\"stroke_width\" must be an integer from 0 to 100");
    overrides.stroke_width = width->get<int>();
  }
  return overrides;
}

Json BlockStyle::to_json() const {
  // The size is kept to one decimal: 23.46 is written as 23.5, and that is what a later read
  // returns.
  return Json{{"font", font},
              {"font_size", std::round(font_size * 10) / 10},
              {"text_color", colour_json(text_color)},
              {"stroke_color", colour_json(stroke_color)},
              {"stroke_width", stroke_width},
              {"direction", direction}};
}

Json PageBlock::to_json() const {
  Json json = Json::object();
  json["box"] = Json::array({box.x1, box.y1, box.x2, box.y2});
  json["text"] = text;
  json["translation"] = translation;
  json["overrides"] = overrides.to_json();
  // A block not typeset yet has a null style, which style_of reads back as no style.
  json["style"] = style ? style->to_json() : Json(nullptr);
  json["order"] = order;
  json["panel"] = panel;
  json["role"] = role_name(role);
  // These two are written only when they differ from their defaults, which is what the reader
  // assumes when they are absent.
  if (!ruby.empty()) json["ruby"] = ruby;
  if (mask_edited) json["mask_edited"] = true;
  return json;
}

Json PageDocument::to_json() const {
  Json json = Json::object();
  json["version"] = version;
  json["source_path"] = source_path;
  json["output_path"] = output_path;
  json["source_lang"] = source_lang;
  json["target_lang"] = target_lang;
  json["engine"] = engine;
  json["width"] = width;
  json["height"] = height;
  json["translate_outside"] = translate_outside;
  json["cleaning"] = cleaning;
  if (!mask.empty()) json["mask"] = mask;
  json["blocks"] = Json::array();
  for (const PageBlock& block : blocks) json["blocks"].push_back(block.to_json());
  return json;
}

// The right and bottom edges are exclusive: on a page 800 wide a box from 700 to 800 fits, and one
// from 701 to 801 does not. The renderer calls this again before drawing, as a document can be
// built or changed without passing through from_json.
void check_box_on_page(const Box& box, int width, int height, std::size_t index) {
  if (box.width() <= 0 || box.height() <= 0)
    throw PageDocumentError(at(index) + ": the box must have a positive width and height");
  if (box.x1 < 0 || box.y1 < 0 || box.x2 > width || box.y2 > height)
    throw PageDocumentError(at(index) + ": the box lies outside the page (" +
                            std::to_string(width) + " x " + std::to_string(height) + ")");
}

std::vector<PageBlock> blocks_from_json(const Json& blocks, int width, int height) {
  if (!blocks.is_array()) throw PageDocumentError("\"blocks\" must be a list");
  std::vector<PageBlock> out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Json& json = blocks[i];
    if (!json.is_object()) throw PageDocumentError(at(i) + " must be an object");
    PageBlock block;
    block.box = box_member(json, i);
    check_box_on_page(block.box, width, height, i);
    block.text = string_member(json, "text", at(i));
    block.translation = string_member(json, "translation", at(i));
    // StyleOverrides does not know which block it belongs to, so its error is caught and thrown
    // again with the block's number in front.
    try {
      block.overrides = StyleOverrides::from_json(json.value("overrides", Json()));
    } catch (const PageDocumentError& e) {
      throw PageDocumentError(at(i) + ": " + e.what());
    }
    block.style = style_of(json.value("style", Json()));
    // Unnumbered blocks (no order, or 0) keep their place in the list.
    const int place = static_cast<int>(std::min<std::size_t>(i + 1, 1000000));
    // A missing order takes the place in the list: orders 3, none and 1 become 3, 2 and 1, so the
    // three blocks come out reversed.
    block.order = integer_member(json, "order", 0, 1000000, place, i);
    if (block.order == 0) block.order = place;
    block.panel = integer_member(json, "panel", -1, 10000, -1, i);
    block.role = role_member(json, i);
    block.ruby = string_member(json, "ruby", at(i));
    if (const Json* edited = member(json, "mask_edited")) {
      if (!edited->is_boolean())
        throw PageDocumentError(at(i) + ": \"mask_edited\" must be true or false");
      block.mask_edited = edited->get<bool>();
    }
    out.push_back(std::move(block));
  }
  // The sort must be stable so that blocks sharing an order keep their order in the list.
  std::stable_sort(out.begin(), out.end(),
                   [](const PageBlock& a, const PageBlock& b) { return a.order < b.order; });
  // Closes gaps and separates ties: orders 5, 5 and 9 become 1, 2 and 3.
  for (std::size_t i = 0; i < out.size(); ++i) out[i].order = static_cast<int>(i + 1);
  return out;
}

PageDocument PageDocument::from_json(const Json& json) {
  if (!json.is_object()) throw PageDocumentError("The page document must be an object");
  const Json* version = member(json, "version");
  if (!version || !version->is_number_integer() || version->get<long long>() < 1 ||
      version->get<long long>() > PAGE_DOCUMENT_VERSION)
    throw PageDocumentError(
        "Unsupported page document version " + (version ? version->dump() : std::string("(none)")) +
        ": this server reads versions 1 to " + std::to_string(PAGE_DOCUMENT_VERSION));
  // The version read is not copied, so the document carries the current one and a version 1
  // document is written back as version 2.
  PageDocument document;
  document.source_path = string_member(json, "source_path", "page");
  document.output_path = string_member(json, "output_path", "page");
  document.source_lang = string_member(json, "source_lang", "page");
  document.target_lang = string_member(json, "target_lang", "page");
  document.engine = string_member(json, "engine", "page");
  // Reads one side of the page, from 1 to 100000 pixels; unlike most members, it has no default.
  const auto side = [&](const char* key) {
    const Json* value = member(json, key);
    if (!value || !value->is_number_integer() || value->get<long long>() <= 0 ||
        value->get<long long>() > 100000)
      throw PageDocumentError(std::string("The page document needs a positive \"") + key + "\"");
    return value->get<int>();
  };
  document.width = side("width");
  document.height = side("height");
  if (const Json* outside = member(json, "translate_outside")) {
    if (!outside->is_boolean())
      throw PageDocumentError("\"translate_outside\" must be true or false");
    document.translate_outside = outside->get<bool>();
  }
  // Documents written before cleaning could be chosen were cleaned by filling.
  document.cleaning = member(json, "cleaning") ? string_member(json, "cleaning", "page") : "fill";
  // Absent or null has become "fill" by now, but an empty string that is really there matches none
  // of the names and is refused.
  if (document.cleaning != "auto" && document.cleaning != "fill" &&
      document.cleaning != "inpaint" && document.cleaning != "model")
    throw PageDocumentError(R"("cleaning" must be "auto", "fill", "inpaint" or "model")");
  document.mask = string_member(json, "mask", "page");
  // Both halves are needed: the suffix limits which files can be named, and the ban on separators
  // keeps the name beside the document. "p01.mask.png" passes, "a/p01.mask.png" does not.
  if (!document.mask.empty() && (!document.mask.ends_with(".mask.png") ||
                                 document.mask.find_first_of("/\\") != std::string::npos))
    throw PageDocumentError(R"("mask" must be the name of a .mask.png file beside the document)");
  // A document without blocks is valid and gives a page with none.
  const Json* blocks = member(json, "blocks");
  document.blocks =
      blocks_from_json(blocks ? *blocks : Json::array(), document.width, document.height);
  return document;
}

std::filesystem::path page_document_path(const std::filesystem::path& output_image) {
  std::filesystem::path path = output_image;
  // Only the last extension is replaced: "p01.v2.png" gives "p01.v2.page.json". Images that differ
  // only in extension therefore share one document.
  path.replace_extension(".page.json");
  return path;
}

std::filesystem::path page_mask_path(const std::filesystem::path& output_image) {
  std::filesystem::path path = output_image;
  // The suffix must stay the one PageDocument::from_json demands of "mask", or documents naming
  // this file are refused.
  path.replace_extension(".mask.png");
  return path;
}

}  // namespace pw
