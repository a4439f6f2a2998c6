/*
 * Translates numbered segments through a caller's ask function and accepts a JSON reply only when
 * each segment comes back exactly once. translate_checked hands the batch to translate_range,
 * which asks, has read_batch_reply judge the reply, asks once more on a fault and then halves the
 * batch, down to single segments. The halves write into one shared output vector at their own
 * offsets, so results keep the input's order. The message and schema builders and the reply reader
 * share one shape, a "translations" list of objects with id and text. Ids must differ within a
 * batch, because replies are matched by id.
 */
#include "translators/segment_batch.hpp"

#include <spdlog/spdlog.h>

#include <map>

#include "core/error_codes.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace pw {

namespace {

// UTF-8 as it is (a model reads it better than \u escapes, and it is shorter).
std::string compact(const Json& value) {
  // -1 keeps it on one line, false leaves non-ASCII unescaped, and `replace` puts U+FFFD for
  // invalid UTF-8 where the default would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The reply without a code fence around it.
std::string_view unfenced(std::string_view reply) {
  std::string_view body = trim_unicode(reply);
  if (!body.starts_with("```")) return body;
  // The whole first line goes, language tag included: "```json\n{}\n```" gives {}. A fence with no
  // line break is returned as it stands.
  const std::size_t line_end = body.find('\n');
  if (line_end == std::string_view::npos) return body;
  body.remove_prefix(line_end + 1);
  body = trim_unicode(body);
  if (body.ends_with("```")) body.remove_suffix(3);
  return trim_unicode(body);
}

// Tries the whole body first, then the span from the first '{' to the last '}'. `Here: {"a":1}
// Done.` is read this way, and so is an object wrapped in a one-element array.
std::optional<Json> parse_object(std::string_view body) {
  if (std::optional<Json> parsed = parse_message(body); parsed && parsed->is_object())
    return parsed;
  // A model that writes a sentence before or after its JSON.
  const std::size_t open = body.find('{');
  const std::size_t close = body.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  std::optional<Json> inner = parse_message(body.substr(open, close - open + 1));
  if (inner && inner->is_object()) return inner;
  return std::nullopt;
}

// An item's id: an integer, or an integer written as text (small models quote them).
std::optional<long long> id_of(const Json& item) {
  const auto found = item.find("id");
  if (found == item.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<long long>();
  if (found->is_string()) {
    const std::string& text = found->get_ref<const std::string&>();
    // 18 digits always fit in a long long, so stoll below cannot overflow. A sign is not a digit,
    // so "-1" is refused, while "007" gives 7.
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (const char c : text)
      if (c < '0' || c > '9') return std::nullopt;
    return std::stoll(text);
  }
  return std::nullopt;
}

// For the log only. The batch must not be empty.
std::string ids_of(const std::vector<Segment>& batch) {
  if (batch.size() == 1) return "id " + std::to_string(batch.front().id);
  return "ids " + std::to_string(batch.front().id) + " to " + std::to_string(batch.back().id);
}

// Fills out[offset] onwards, one entry per segment of a non-empty batch. If all replies to four
// segments are faulty JSON, it asks twice for four, twice for the first two and twice for the
// first one, then throws: six requests.
void translate_range(const std::vector<Segment>& batch, const AskBatch& ask,
                     std::vector<std::string>& out, std::size_t offset) {
  std::string fault;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string reply = ask(batch);
    BatchReading reading = read_batch_reply(reply, batch);
    if (reading.fault.empty()) {
      for (std::size_t i = 0; i < batch.size(); ++i)
        out[offset + i] = std::move(reading.translations[i]);
      return;
    }
    // With one segment there is no doubt which text the reply belongs to, so plain prose is taken
    // as its translation at once. An empty reply does not set not_json and is asked for again.
    if (batch.size() == 1 && reading.not_json) {
      out[offset] = std::string(unfenced(reply));
      return;
    }
    fault = reading.fault;
    spdlog::warn("Batch of {} segment(s) ({}) not used: {}; {}", batch.size(), ids_of(batch), fault,
                 attempt == 0       ? "asking again"
                 : batch.size() > 1 ? "splitting it in two"
                                    : "giving up");
  }
  if (batch.size() == 1)
    throw CodedError(ErrorCode::engine_failed, "The engine's reply for segment " +
                                                   std::to_string(batch.front().id) +
                                                   " could not be used: " + fault);
  // At least two segments remain here, so neither half is empty: five split into two and three,
  // and the second half starts at offset + 2.
  const std::size_t half = batch.size() / 2;
  const std::vector<Segment> first(batch.begin(), batch.begin() + static_cast<long>(half));
  const std::vector<Segment> second(batch.begin() + static_cast<long>(half), batch.end());
  translate_range(first, ask, out, offset);
  translate_range(second, ask, out, offset + half);
}

}  // namespace

Glossary terms_in_batch(const std::vector<Segment>& batch, const Glossary& glossary) {
  if (glossary.empty()) return {};
  std::string texts;
  // The newline keeps one text's end from running into the next one's start: "art" and "ist" do
  // not become "artist".
  for (const Segment& segment : batch) texts += segment.text + "\n";
  return terms_in(texts, glossary);
}

std::string batch_system_message(const std::string& source_name, const std::string& target_name,
                                 const Glossary& terms) {
  // Short on purpose: it is paid once per request, and small models follow
  // a terse rule as well as a long one.
  std::string message = "Translate each segment from " + source_name + " to " + target_name +
                        "; \"context\" is already translated. Keep each id; never merge, split "
                        "or drop segments. Return only JSON: "
                        "{\"translations\":[{\"id\":1,\"text\":\"...\"}]}";
  if (!terms.empty()) message += "\n" + glossary_instruction(terms);
  return message;
}

std::string batch_user_message(const std::vector<ContextPair>& context,
                               const std::vector<Segment>& segments) {
  // Both keys are present even when their lists are empty, so the request keeps one shape.
  Json request = Json::object();
  Json& earlier = request["context"] = Json::array();
  for (const ContextPair& pair : context)
    earlier.push_back({{"text", pair.text}, {"translation", pair.translation}});
  Json& items = request["segments"] = Json::array();
  for (const Segment& segment : segments)
    items.push_back({{"id", segment.id}, {"text", segment.text}});
  return compact(request);
}

// With fixed_ids, place i in the list accepts only segment i's id, which also fixes the order.
// Without it, an item may carry any integer id and its text has no length bound.
std::string batch_reply_schema(const std::vector<Segment>& segments, bool fixed_ids) {
  auto item = [](const Json& id, std::size_t text_length) {
    Json text = {{"type", "string"}};
    // A bound on each text lets a grammar end every string; generous for any script.
    if (text_length > 0) text["maxLength"] = 64 + 8 * text_length;
    return Json{{"type", "object"},
                {"properties", {{"id", id}, {"text", std::move(text)}}},
                {"required", {"id", "text"}},
                {"additionalProperties", false}};
  };
  Json list = {{"type", "array"}};
  if (fixed_ids) {
    Json items = Json::array();
    for (const Segment& segment : segments)
      items.push_back(item({{"const", segment.id}}, count_code_points(segment.text)));
    list["prefixItems"] = std::move(items);
  } else {
    list["items"] = item({{"type", "integer"}}, 0);
  }
  // Equal bounds demand exactly one item per segment, so the list can neither stop early nor run
  // on.
  list["minItems"] = segments.size();
  list["maxItems"] = segments.size();
  const Json schema = {{"type", "object"},
                       {"properties", {{"translations", std::move(list)}}},
                       {"required", {"translations"}},
                       {"additionalProperties", false}};
  return compact(schema);
}

// Leaves either a fault or a full set of translations in the order of `segments`, whatever order
// the reply used. The first fault found ends the reading.
BatchReading read_batch_reply(std::string_view reply, const std::vector<Segment>& segments) {
  BatchReading reading;
  const std::string_view body = unfenced(reply);
  if (body.empty()) {
    reading.fault = "empty reply";
    return reading;
  }
  const std::optional<Json> parsed = parse_object(body);
  if (!parsed) {
    reading.fault = "not JSON";
    reading.not_json = true;
    return reading;
  }
  const auto list = parsed->find("translations");
  if (list == parsed->end() || !list->is_array()) {
    reading.fault = "no \"translations\" list";
    return reading;
  }
  // If two segments shared an id, the later one would take the place and the earlier one would be
  // reported missing.
  std::map<long long, std::size_t> position;
  for (std::size_t i = 0; i < segments.size(); ++i) position[segments[i].id] = i;
  // The optional tells a segment with no answer from one answered with an empty text, which is
  // accepted.
  std::vector<std::optional<std::string>> found(segments.size());
  for (std::size_t n = 0; n < list->size(); ++n) {
    const Json& item = (*list)[n];
    const std::optional<long long> id = item.is_object() ? id_of(item) : std::nullopt;
    const auto text = item.is_object() ? item.find("text") : item.end();
    if (!id || text == item.end() || !text->is_string()) {
      // Items are counted from 1 in the message.
      reading.fault = "item " + std::to_string(n + 1) + " is not an id with a text";
      return reading;
    }
    const auto at = position.find(*id);
    if (at == position.end()) {
      reading.fault = "unknown id " + std::to_string(*id);
      return reading;
    }
    if (found[at->second]) {
      reading.fault = "duplicate id " + std::to_string(*id);
      return reading;
    }
    found[at->second] = std::string(trim_unicode(text->get_ref<const std::string&>()));
  }
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (!found[i]) {
      reading.fault = "missing id " + std::to_string(segments[i].id);
      return reading;
    }
  // The check above has shown that each entry holds a value, so the dereference is valid.
  for (auto& text : found) reading.translations.push_back(std::move(*text));
  return reading;
}

std::vector<std::string> translate_checked(const std::vector<Segment>& segments,
                                           const AskBatch& ask) {
  // Sized beforehand because translate_range assigns by index. With no segments nothing is asked,
  // as the helpers need at least one.
  std::vector<std::string> out(segments.size());
  if (!segments.empty()) translate_range(segments, ask, out, 0);
  return out;
}

}  // namespace pw
