/*
 * Translates one text or a list of texts through the OpenRouter client. A list first goes out as
 * one JSON array in a single prompt, and the reply must parse to an array of the same length. If
 * that fails for whatever standard exception, each text is sent as its own request on the pool.
 * Prompt building and reply cleaning are free functions without state; the processor adds the
 * languages and sampling values fixed at construction. Failures that leave the public translate
 * methods are turned into TranslationError with the step at which they arose.
 */
#include "openrouter/translation_processor.hpp"

#include <exception>

#include "core/text.hpp"
#include "page_common/errors.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace {

constexpr const char* KEY_MISSING = "OpenRouter API key is not configured";

// `given` wins whenever it is set, even when empty: given "" with older name "German" yields the
// fallback, not "German".
std::string language(const std::optional<std::string>& given,
                     const std::optional<std::string>& older_name, const char* fallback) {
  const std::string value = given ? *given : older_name.value_or("");
  return value.empty() ? fallback : value;
}

bool is_blank(const std::string& text) {
  return trim_unicode(text).empty();
}

// trim_unicode gives a view into its argument: keep one of its ends.
std::string trim_left(std::string_view text) {
  // The distance between the two data pointers is the number of leading characters trimmed: for "
  // ab " it is 2, which leaves "ab ". Blank text is handled apart and gives an empty string.
  const std::string_view kept = trim_unicode(text);
  return kept.empty() ? "" : std::string(text.substr(kept.data() - text.data()));
}

// Keeps everything up to the end of the trimmed view: for "  ab " that end is at 4, which leaves "
// ab".
std::string trim_right(std::string_view text) {
  const std::string_view kept = trim_unicode(text);
  return kept.empty() ? "" : std::string(text.substr(0, kept.data() + kept.size() - text.data()));
}

// Removes each run of `mark` at both ends and leaves those inside. For ""hi" the first other
// character is at 2 and the last at 3, so two characters are kept: hi. A text of marks alone
// becomes empty.
std::string strip_all(std::string text, char mark) {
  const auto first = text.find_first_not_of(mark);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(mark) - first + 1);
}

std::string single_prompt(const std::string& source, const std::string& target,
                          const std::string& text) {
  return "Translate the following text from " + source + " to " + target +
         ". Respond ONLY with the translated text, without any introductory phrases, "
         "explanations, or quotation marks:\n\n" +
         text;
}

// The length and order rules matter to the code: parse_translation_list rejects a different count,
// and results are matched to inputs by position alone.
std::string batch_prompt(const std::string& source, const std::string& target,
                         const std::string& input_json) {
  return "You are a professional manga translator with experience in scanlation.\n"
         "Translate the following list of texts from " +
         source + " to " + target +
         ".\n"
         "\n"
         "STRICT OUTPUT RULES:\n"
         "- Return ONLY a valid JSON array of strings.\n"
         "- The output array MUST have the exact same length as the input array.\n"
         "- Preserve order exactly.\n"
         "- Do NOT merge, split, reorder, or drop any entries.\n"
         "- Do NOT include explanations, notes, or extra text.\n"
         "\n"
         "TRANSLATION RULES:\n"
         "- Translate naturally as manga dialogue, not literal machine translation.\n"
         "- Preserve tone, emotion, and character voice.\n"
         "- Keep sentences concise and readable for speech bubbles.\n"
         "- Do NOT add or remove meaning.\n"
         "- Do NOT censor content.\n"
         "\n"
         "SPECIAL CASE HANDLING:\n"
         "- If the text is a sound effect (SFX), translate it into an equivalent " +
         target +
         " sound effect.\n"
         "- If the text is onomatopoeia, keep it short and expressive.\n"
         "- If the text is already in the target language, return it unchanged.\n"
         "- If the text is unreadable, empty, or non-linguistic symbols, return it unchanged.\n"
         "- Preserve punctuation style where possible.\n"
         "\n"
         "FORMATTING CONSTRAINTS:\n"
         "- Do NOT use quotation marks unless they exist in the source.\n"
         "- Do NOT add speaker names.\n"
         "- Do NOT add honorific explanations (e.g., do not explain '-san').\n"
         "\n"
         "INPUT JSON:\n" +
         input_json;
}

// A conversation of one message; the outer array is needed because the request's "messages" is a
// list.
Json user_message(const std::string& prompt) {
  return Json::array({Json{{"role", "user"}, {"content", prompt}}});
}

// Code fences around the array, as chat models like to add them.
std::string without_fences(std::string text) {
  // The longer fence is tested first; otherwise the word "json" would stay in front of the array.
  // The numbers cut off are the lengths of the marks tested for. A fence missed here, such as one
  // after leading spaces, is left to the bracket search in parse_translation_list.
  if (text.starts_with("```json")) text = trim_left(std::string_view(text).substr(7));
  if (text.starts_with("```")) text = trim_left(std::string_view(text).substr(3));
  if (text.ends_with("```"))
    text = trim_right(std::string_view(text).substr(0, text.size() - 3));
  else if (text.ends_with("```\n"))
    text = trim_right(std::string_view(text).substr(0, text.size() - 4));
  return std::string(trim_unicode(text));
}

// Runs `body`; a failure other than a TranslationError comes out as one at "translate".
template <class Body>
auto translating(Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const TranslationError&) {
    // Passed on unchanged, which keeps its own step and details.
    throw;
  } catch (const std::exception& e) {
    throw TranslationError(std::string("Unexpected error during translation: ") + e.what(),
                           "translate", Json{{"error", e.what()}});
  }
}

}  // namespace

// Each text is escaped by its own dump, so a line break inside a text becomes \n and the array
// stays on one line. Non-ASCII characters are kept as they are, and bytes that are not UTF-8 are
// replaced instead of making the dump throw. Two texts give ["a", "b"], none gives [].
std::string texts_as_json_line(const std::vector<std::string>& texts) {
  std::string line = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) line += ", ";
    line += Json(texts[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return line + "]";
}

// Returns exactly `expected` texts or throws; translate() relies on the throw to switch to single
// requests.
std::vector<std::string> parse_translation_list(const std::string& reply, std::size_t expected) {
  const std::string cleaned = without_fences(reply);
  Json parsed;
  try {
    parsed = Json::parse(cleaned);
  } catch (const Json::exception&) {  // not JSON, or a number too large for one
    // Tries again with the part from the first '[' to the last ']', for a model that adds words
    // around the array: Here you go: ["a"] is cut to ["a"].
    const auto open = cleaned.find('[');
    const auto close = cleaned.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
      throw std::runtime_error("Could not parse JSON from response");
    // Parsing without exceptions marks bad input as discarded, so both ways of failing give the
    // same message.
    parsed = Json::parse(cleaned.substr(open, close - open + 1), nullptr, false);
    if (parsed.is_discarded()) throw std::runtime_error("Could not parse JSON from response");
  }
  // Valid JSON of another kind ends here without a bracket search, so {"list": ["a"]} is rejected.
  if (!parsed.is_array()) throw std::runtime_error("Response is not a JSON list");
  // With a different count there is no telling which translation belongs to which text.
  if (parsed.size() != expected)
    throw std::runtime_error("Length mismatch: Input " + std::to_string(expected) + ", Output " +
                             std::to_string(parsed.size()));
  std::vector<std::string> texts;
  texts.reserve(parsed.size());
  for (const Json& element : parsed) {
    // Null becomes an empty text, and other values that are not strings keep their JSON spelling:
    // 12 becomes "12".
    if (element.is_null())
      texts.emplace_back();
    else if (element.is_string())
      texts.push_back(element.get<std::string>());
    else
      texts.push_back(element.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return texts;
}

// The try covers the base class and member initializers too, so a settings value of the wrong type
// also comes out as a TranslationError. When the caller passes settings, a missing temperature or
// top_p falls back to the numbers here, not to config::translation. The handlers below must not
// use members or the base, which are already destroyed by then.
TranslationProcessor::TranslationProcessor(std::optional<std::string> source_lang,
                                           std::optional<std::string> target_lang,
                                           TranslationProcessorOptions options) try
    : OpenRouterProcessor(options.settings.value_or(config::translation.to_dict()),
                          "Pagewright-Translate", options.sleep, options.request_pool),
      source_lang_(language(source_lang, options.in_lang, "Japanese")),
      target_lang_(language(target_lang, options.out_lang, "English")),
      temperature_(options.settings ? json_value<double>(*options.settings, "temperature", 0.7)
                                    : config::translation.temperature),
      top_p_(options.settings ? json_value<double>(*options.settings, "top_p", 0.9)
                              : config::translation.top_p) {
  // The base is complete at this point, so the virtual raise_error runs this class's version.
  if (!settings_have_key())
    raise_error("OpenRouter API key is missing or not configured", "engine_init",
                Json{{"engine", "OpenRouter"}});
  config::log_print("Translation Processor initialized with OpenRouter model: " + client().model());
} catch (const TranslationError&) {
  throw;
} catch (const std::exception& e) {
  throw TranslationError(std::string("Failed to initialize Translation processor: ") + e.what(),
                         "engine_init", Json{{"error", e.what()}});
}

void TranslationProcessor::raise_error(const std::string& message, const std::string& step,
                                       Json details) const {
  throw TranslationError(message, step, std::move(details));
}

// Tests only that the key is not empty. A placeholder key gets past this and fails later: a single
// text at "translate", a list at "process_batch" after the batch attempt was refused.
void TranslationProcessor::check_key() const {
  if (!settings_have_key()) raise_error(KEY_MISSING, "translate", Json{{"engine", "OpenRouter"}});
}

std::string TranslationProcessor::translate(const std::string& text,
                                            const std::optional<std::string>& target_lang) {
  check_key();
  // Blank text costs no request, but the key is checked first, so a missing key is reported even
  // then.
  if (is_blank(text)) return "";
  return translating([&] {
    config::log_print("Starting translation for single text...");
    std::string result = translate_single(text, target_lang.value_or(""));
    config::log_print("Translation finished.");
    return result;
  });
}

std::vector<std::string> TranslationProcessor::translate(
    const std::vector<std::string>& texts, const std::optional<std::string>& target_lang) {
  check_key();
  if (texts.empty()) return {};
  // An empty target stands for the language chosen at construction; translate_single and
  // translate_batch make that substitution.
  const std::string target = target_lang.value_or("");
  std::string of_total = "/";
  of_total += std::to_string(texts.size()) + " texts.";
  return translating([&] {
    config::log_print("Starting translation for " + std::to_string(texts.size()) + " texts...");
    config::log_print("Attempting batch JSON translation...");
    // This inner try keeps a batch failure from reaching `translating`. The client has used up its
    // own attempts by then, so ten texts can cost up to 2 posts for the batch and 20 for the
    // single requests.
    try {
      std::vector<std::string> results = translate_batch(texts, target);
      config::log_print("Batch translation successful. Processed " +
                        std::to_string(results.size()) + of_total);
      return results;
    } catch (const std::exception& e) {
      config::log_print(std::string("Batch translation failed: ") + e.what() +
                        ". Falling back to parallel processing.");
    }
    // A text that fails here comes back as an "ERROR: " entry in its place, so the list keeps its
    // length and the call does not throw for it.
    std::vector<std::string> results = process_batch(texts, target);
    config::log_print("Fallback translation finished. Processed " + std::to_string(results.size()) +
                      of_total);
    return results;
  });
}

std::vector<std::string> TranslationProcessor::process_batch(
    const std::vector<std::string>& texts, const std::optional<std::string>& target_lang) {
  const std::string target = target_lang.value_or("");
  // Capturing by reference works because run_batch waits for its tasks before it returns.
  return run_batch(texts.size(), [this, &texts, &target](std::size_t i) {
    return translate_single(texts[i], target);
  });
}

// Runs on several pool threads at once during process_batch, so it only reads members and must not
// change them.
std::string TranslationProcessor::translate_single(const std::string& text,
                                                   const std::string& target) {
  // Needed here as well, since process_batch passes texts on without looking at them.
  if (is_blank(text)) return "";
  const Json reply = client().send_chat_completion(
      user_message(single_prompt(source_lang_, target.empty() ? target_lang_ : target, text)),
      {.max_tokens = 2048, .temperature = temperature_, .top_p = top_p_, .timeout_seconds = 90});
  // trim_unicode views a temporary string, so the result is copied in the same statement.
  const std::string trimmed(trim_unicode(reply_text(reply)));
  // Double quotes go first, then single ones: "'hi'" ends as hi, while '"hi"' keeps its double
  // quotes.
  return strip_all(strip_all(trimmed, '"'), '\'');
}

// Blank texts are sent along with the rest, so that positions in the reply match those in `texts`.
std::vector<std::string> TranslationProcessor::translate_batch(
    const std::vector<std::string>& texts, const std::string& target) {
  // One reply carries all the translations, hence the larger token limit and longer timeout than
  // for a single text.
  const Json reply = client().send_chat_completion(
      user_message(batch_prompt(source_lang_, target.empty() ? target_lang_ : target,
                                texts_as_json_line(texts))),
      {.max_tokens = 4096, .temperature = temperature_, .top_p = top_p_, .timeout_seconds = 120});
  return parse_translation_list(reply_text(reply), texts.size());
}

}  // namespace pw
