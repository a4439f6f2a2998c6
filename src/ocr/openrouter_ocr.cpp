/*
 * Transcribes crops through chat completions that carry the images as data URLs. recognize sends a
 * single crop, or all crops when batching is off, through process_single; otherwise it splits them
 * into chunks, each sent as one request by process_chunk. parse_chunk_reply turns the model's
 * answer into exactly one text per image, tolerating code fences, several JSON shapes and plain
 * separated text. A chunk that still fails after its attempts is redone crop by crop if the
 * settings allow it.
 */
#include "ocr/openrouter_ocr.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/text.hpp"
#include "ocr/api_images.hpp"
#include "page_common/errors.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace {

constexpr const char* SINGLE_PROMPT =
    "Transcribe all text in this image. Return only the text. Return - if image is gibberish";

// The count is stated three times because the reply is matched to the images by position alone.
// The "-" asked for here is turned into an empty text by parse_chunk_reply, and the array is the
// first shape parse_results accepts.
std::string chunk_prompt(std::size_t count) {
  const std::string n = std::to_string(count);
  return "You are an OCR assistant. Transcribe all text from each image provided.\n"
         "\n"
         "IMPORTANT:\n"
         "- Return results as a JSON array\n"
         "- Array length MUST match number of images (" +
         n +
         ")\n"
         "- Each element is the transcribed text from the corresponding image\n"
         "- If image contains no readable text or is gibberish, simply use \"-\" for output\n"
         "- If an image is too hard, simply use \"-\" for output\n"
         "- Return ONLY the JSON array, no explanation\n"
         "\n"
         "Example format for " +
         n +
         " images:\n"
         "[\"Text from image 1\", \"Text from image 2\", ...]\n"
         "\n"
         "Now transcribe the following " +
         n + " images:";
}

Json text_part(const std::string& text) {
  return Json{{"type", "text"}, {"text", text}};
}

// The data URL always says JPEG, also for a small PNG passed through as it was.
Json image_part(const std::string& image) {
  return Json{{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64," + image}}}};
}

// The conversation is a list with this one message; no system message is sent.
Json user_message(Json content) {
  return Json::array({Json{{"role", "user"}, {"content", std::move(content)}}});
}

// Models sometimes write line breaks as the two characters backslash and n.
std::string without_escaped_newlines(std::string text) {
  // The pair is removed with nothing put in its place, so the characters on either side join up.
  // The search resumes at the same index because the erase has moved the rest of the text there.
  for (auto at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at))
    text.erase(at, 2);
  return text;
}

// An absent or non-numeric setting gives no value instead of a default, so the request field stays
// unset.
std::optional<double> optional_number(const Json& settings, const char* key) {
  const auto it = settings.find(key);
  if (it == settings.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The %g form drops trailing zeros: 40.0 is logged as "40" and 32.5 as "32.5".
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// The cast is needed because isspace is undefined for negative values, which bytes of UTF-8 text
// can be where char is signed.
bool is_space(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Drops "```json" openers at line starts (with the white space after them)
// and "```" closers at line ends (with the white space before them).
std::string without_fence_lines(const std::string& text) {
  // Works in two passes. The lines "```json", "[1]" and "```" become "[1]" and "```" after the
  // first, and "[1]" after the second, which also takes the line break before the closer.
  std::string opened;
  for (std::size_t i = 0; i < text.size();) {
    if ((i == 0 || text[i - 1] == '\n') && text.compare(i, 7, "```json") == 0) {
      for (i += 7; i < text.size() && is_space(text[i]); ++i) {
      }
      continue;
    }
    opened += text[i++];
  }
  std::string closed;
  for (std::size_t i = 0; i < opened.size();) {
    std::size_t fence = i;
    while (fence < opened.size() && is_space(opened[fence])) ++fence;
    // fence may equal the size here; compare accepts that position and finds no match. The test on
    // the following character keeps fences that have other text after them on the line.
    if (opened.compare(fence, 3, "```") == 0 &&
        (fence + 3 == opened.size() || opened[fence + 3] == '\n')) {
      // Skips the white space and the fence together, but leaves a line break that follows.
      i = fence + 3;
      continue;
    }
    // No closer starts anywhere in this run of white space either.
    const std::size_t end = std::max(fence, i + 1);
    // end is at least i + 1, so the loop advances even where there is no white space. Copying the
    // run whole avoids scanning it again from each of its characters.
    closed.append(opened, i, end - i);
    i = end;
  }
  return closed;
}

// Returns at least one part and keeps empty ones, so positions are preserved: "a||||||b" split on
// "|||" gives "a", "" and "b". The separator must not be empty, or the loop would never move
// forward.
std::vector<std::string> split_on(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Keys that are whole numbers in plain decimal, taken in numeric order.
Json values_by_position(const Json& object) {
  // The map sorts by number, so "10" follows "2"; sorted as text it would come first.
  std::map<long long, std::string> keys;
  for (const auto& [key, value] : object.items()) {
    long long number = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
    // Comparing with the number printed back rejects forms such as "01". It also means that two
    // different keys cannot yield the same number, so emplace drops nothing. Gaps are not filled:
    // keys 1 and 3 give two values.
    if (error != std::errc() || end != key.data() + key.size() || std::to_string(number) != key)
      throw std::runtime_error("key is not a position: " + key);
    keys.emplace(number, key);
  }
  Json values = Json::array();
  for (const auto& [number, key] : keys) values.push_back(object.at(key));
  return values;
}

// Accepts a bare array, an object with a "results" array, or an object keyed by position such as
// {"0": "a", "1": "b"}. "results" is tested first, since it would fail as a position. Any
// exception from here sends parse_chunk_reply to the separators.
Json parse_results(const std::string& cleaned) {
  const Json parsed = Json::parse(cleaned);
  if (parsed.is_array()) return parsed;
  if (!parsed.is_object()) throw std::runtime_error("reply is neither a list nor an object");
  if (parsed.contains("results")) {
    if (!parsed["results"].is_array()) throw std::runtime_error("results is not a list");
    return parsed["results"];
  }
  return values_by_position(parsed);
}

Json split_results(const std::string& reply) {
  // The first separator found, in this order, splits the whole reply. "a|||b" followed by a blank
  // line and "c" therefore gives two parts, the second still holding the blank line.
  for (const char* separator : {"|||", "\n---\n", "\n\n"})
    if (reply.find(separator) != std::string::npos) return split_on(reply, separator);
  config::log_print("Warning: Unable to parse batch response, returning as single result");
  return Json::array({reply});
}

}  // namespace

std::vector<std::string> parse_chunk_reply(const std::string& reply, std::size_t expected) {
  Json results;
  try {
    // The inner trim puts an opening fence at the very start of the text, where it is recognised
    // as a line start; the outer one removes what is left around the JSON.
    results = parse_results(
        std::string(trim_unicode(without_fence_lines(std::string(trim_unicode(reply))))));
  } catch (const std::exception& e) {
    config::log_print(std::string("Warning: JSON parsing failed: ") + e.what());
    // Splits the reply as received, not the cleaned text.
    results = split_results(reply);
  }
  std::vector<std::string> texts;
  for (const Json& result : results) {
    // A null or a number in the list rejects the whole reply, which process_chunk treats as a
    // failed attempt.
    if (!result.is_string())
      throw std::runtime_error("OCR result is not text: " +
                               result.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::string text(trim_unicode(without_escaped_newlines(result.get<std::string>())));
    // Tested after trimming, so a dash with white space around it also counts as no text.
    texts.push_back(text == "-" ? "" : std::move(text));
  }
  if (texts.size() != expected) {
    config::log_print("Warning: Expected " + std::to_string(expected) + " results, got " +
                      std::to_string(texts.size()));
    // Extra texts are cut from the end and missing ones added there as empty: two results for
    // three images leave the third empty. Without this, the texts of all later chunks would shift
    // against their crops.
    texts.resize(expected);
  }
  return texts;
}

// The try covers the initialisers as well as the body, so a failure in the base class or in
// reading a setting also becomes an OCRError. The members read this->settings() because the
// parameter of that name has been moved from.
OpenRouterOCR::OpenRouterOCR(Json settings, SleepFunction sleep, RequestPool* pool) try
    : OpenRouterProcessor(std::move(settings), "Pagewright-OCR", std::move(sleep), pool),
      max_dimension_(json_value<int>(this->settings(), "ocr_image_max_dimension", 1024)),
      request_timeout_(json_value<double>(this->settings(), "request_timeout", 30)),
      temperature_(optional_number(this->settings(), "temperature")),
      top_p_(optional_number(this->settings(), "top_p")),
      frequency_penalty_(optional_number(this->settings(), "frequency_penalty")),
      batching_(json_value<bool>(this->settings(), "batch_processing_enabled", true)),
      // A chunk size below one would make no chunks at all and lose every crop.
      chunk_size_(static_cast<std::size_t>(
          std::max(1, json_value<int>(this->settings(), "batch_chunk_size", 20)))),
      chunk_attempts_(json_value<int>(this->settings(), "batch_max_retries", 2)),
      timeout_per_image_(json_value<double>(this->settings(), "batch_timeout_per_image", 2)),
      fallback_(json_value<bool>(this->settings(), "batch_fallback_on_parse_error", true)) {
  if (!settings_have_key())
    raise_error("OpenRouter API key is missing or not configured", "engine_init",
                Json{{"engine", "OpenRouter"}});
  config::log_print("OCR Processor initialized with OpenRouter model: " + client().model());
} catch (const OCRError&) {
  throw;
} catch (const std::exception& e) {
  throw OCRError(std::string("Failed to initialize OCR processor: ") + e.what(), "engine_init",
                 Json{{"error", e.what()}});
}

void OpenRouterOCR::raise_error(const std::string& message, const std::string& step,
                                Json details) const {
  throw OCRError(message, step, std::move(details));
}

// The sampling options are the same for single and chunk requests; only the time and token limits
// differ per call.
ChatRequest OpenRouterOCR::request(double timeout_seconds, int max_tokens) const {
  return {.max_tokens = max_tokens,
          .temperature = temperature_,
          .top_p = top_p_,
          .frequency_penalty = frequency_penalty_,
          .timeout_seconds = timeout_seconds};
}

std::vector<std::string> OpenRouterOCR::recognize(const std::vector<OcrCrop>& crops) {
  // Comes before the test for an empty list, so a missing key is reported even when there is
  // nothing to read.
  if (!settings_have_key())
    raise_error("OpenRouter API key is not configured", "process", Json{{"engine", "OpenRouter"}});
  if (crops.empty()) {
    config::log_print("No crops provided for OCR.");
    return {};
  }
  try {
    config::log_print("Starting OCR for " + std::to_string(crops.size()) + " images...");
    // A lone crop takes the individual path even with batching on, which spares it the JSON reply
    // format.
    if (batching_ && crops.size() > 1) {
      config::log_print("Using batch OCR processing...");
      return recognize_in_chunks(crops);
    }
    config::log_print(batching_ ? "Single image detected, using individual processing..."
                                : "Batch processing disabled, using individual processing...");
    return process_batch(crops);
  } catch (const OCRError&) {
    throw;
  } catch (const std::exception& e) {
    throw OCRError(std::string("Unexpected error during OCR processing: ") + e.what(), "process",
                   Json{{"error", e.what()}});
  }
}

std::vector<std::string> OpenRouterOCR::process_batch(const std::vector<OcrCrop>& crops) {
  // The lambda borrows crops by reference, so the list must outlive the run.
  return run_batch(crops.size(),
                   [this, &crops](std::size_t i) { return process_single(crops[i]); });
}

std::string OpenRouterOCR::process_single(const OcrCrop& crop) {
  const Json messages = user_message(Json::array(
      {text_part(SINGLE_PROMPT), image_part(optimize_crop_for_api(crop, max_dimension_))}));
  return without_escaped_newlines(
      reply_text(client().send_chat_completion(messages, request(request_timeout_, 1024))));
}

std::vector<std::string> OpenRouterOCR::recognize_in_chunks(const std::vector<OcrCrop>& crops) {
  const std::string total = std::to_string(crops.size());
  config::log_print("Optimizing " + total + " images for batch processing...");
  const std::vector<std::string> images = optimize_crops_for_api(crops, max_dimension_);
  // Division rounded up: 45 images in chunks of 20 give (45 + 19) / 20 = 3. The number serves the
  // log; the loop itself ends on start.
  const std::size_t chunks = (images.size() + chunk_size_ - 1) / chunk_size_;
  config::log_print("Processing " + total + " images in " + std::to_string(chunks) +
                    " batch(es) (chunk_size=" + std::to_string(chunk_size_) + ")");
  std::vector<std::string> texts;
  for (std::size_t number = 1, start = 0; start < images.size(); ++number, start += chunk_size_) {
    // With 45 images the ranges are 0-19, 20-39 and 40-44; min stops the last one at the end of
    // the list.
    const std::vector<std::string> chunk(
        images.begin() + static_cast<std::ptrdiff_t>(start),
        images.begin() + static_cast<std::ptrdiff_t>(std::min(images.size(), start + chunk_size_)));
    config::log_print("Processing batch chunk " + std::to_string(number) + "/" +
                      std::to_string(chunks) + " (" + std::to_string(chunk.size()) + " images)...");
    std::vector<std::string> chunk_texts;
    try {
      chunk_texts = process_chunk(chunk, number);
    } catch (const std::exception& e) {
      config::log_print("Batch chunk " + std::to_string(number) + " failed: " + e.what());
      // Despite the setting's name, fallback_ governs every exception, not just parse errors. When
      // it is off, the error ends the whole call and the texts of earlier chunks are not returned.
      if (!fallback_) throw;
      config::log_print("Falling back to individual processing for this chunk...");
      // A base64 text is a valid OcrCrop, so the images already prepared for the chunk are reused
      // here.
      chunk_texts = process_batch(std::vector<OcrCrop>(chunk.begin(), chunk.end()));
    }
    texts.insert(texts.end(), chunk_texts.begin(), chunk_texts.end());
  }
  config::log_print("Batch processing complete: " + std::to_string(texts.size()) + " results");
  return texts;
}

std::vector<std::string> OpenRouterOCR::process_chunk(const std::vector<std::string>& images,
                                                      std::size_t number) {
  const std::size_t count = images.size();
  // Grows with the chunk but stays within 10 to 60 seconds. At the defaults, 5 images get 30 + 5 *
  // 2 = 40 s, while 20 images would get 70 and are held to 60.
  const double timeout =
      std::clamp(request_timeout_ + static_cast<double>(count) * timeout_per_image_, 10.0, 60.0);
  // Allows 150 tokens per image with a floor of 1024: 6 images (900) get 1024, 20 images get 3000.
  const int max_tokens = std::max(1024, static_cast<int>(count) * 150);
  Json content = Json::array({text_part(chunk_prompt(count))});
  for (const std::string& image : images) content.push_back(image_part(image));
  // Built once and sent unchanged at each attempt.
  const Json messages = user_message(std::move(content));
  const std::string batch = "  Batch " + std::to_string(number);

  for (int attempt = 1; attempt <= chunk_attempts_; ++attempt) {
    const std::string of =
        " attempt " + std::to_string(attempt) + "/" + std::to_string(chunk_attempts_);
    try {
      config::log_print("  Sending batch request for " + std::to_string(count) +
                        " images (timeout: " + seconds_text(timeout) + "s)...");
      // A reply that is not JSON does not by itself fail the attempt, since parse_chunk_reply then
      // tries the separators.
      std::vector<std::string> texts = parse_chunk_reply(
          reply_text(client().send_chat_completion(messages, request(timeout, max_tokens))), count);
      config::log_print(batch + ": Successfully processed " + std::to_string(texts.size()) +
                        " images");
      return texts;
    } catch (const Json::parse_error& e) {
      config::log_print(batch + of + ": JSON parse error: " + e.what());
      if (attempt == chunk_attempts_) throw;
    } catch (const std::exception& e) {
      config::log_print(batch + of + ": Error: " + e.what());
      if (attempt == chunk_attempts_) throw;
    }
    // The wait doubles after each failed attempt: 1 s, 2 s, 4 s. The last attempt rethrows before
    // getting here, so the default of two attempts waits once.
    sleep_(std::chrono::seconds(1LL << (attempt - 1)));
  }
  // Reached only when chunk_attempts_ is below one and the loop never ran; otherwise the last
  // attempt has returned or thrown.
  throw OCRError("Batch processing failed after all retries");
}

}  // namespace pw
