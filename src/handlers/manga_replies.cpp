/*
 * Turns plain values into the JSON replies and small strings that the manga handlers send. Error
 * replies start from message_of and get their error fields through set_error, so single-page
 * errors and folder refusals report a failure the same way. The functions keep no state and can be
 * called in any order.
 */
#include "handlers/manga_replies.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/language_codes.hpp"
#include "core/text.hpp"
#include "handlers/job_support.hpp"

namespace pw {

// Both parts come from one clock reading, so the fraction belongs to its second. For 1,042,000
// microseconds after the epoch, the remainder is 42000 and the result is
// 1970-01-01T00:00:01.042000+00:00.
std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string text = buffer;
  if (micros != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    text += fraction;
  }
  return text + "+00:00";
}

namespace manga {

// An active name alone is not enough, since it must also be among the loaded backends; an empty
// name is refused before the search.
bool active_backend_loaded(const RegistryStatus& status) {
  const auto& loaded = status.loaded_backends;
  return !status.active_backend.empty() &&
         std::find(loaded.begin(), loaded.end(), status.active_backend) != loaded.end();
}

std::string trimmed(const std::string& text) {
  return std::string(trim_unicode(text));
}

std::pair<std::string, std::string> language_names(const std::string& source,
                                                   const std::string& target) {
  return {language_code_to_name(normalize_language_code(source, "ja"), "Japanese"),
          language_code_to_name(normalize_language_code(target, "en"), "English")};
}

Json error_reply(const std::string& job_id, const std::string& file_path, const std::string& stage,
                 const std::string& error, ErrorCode code) {
  Json reply = message_of("manga_translation_error");
  reply["job_id"] = job_id;
  reply["file_path"] = file_path;
  reply["stage"] = stage;
  set_error(reply, error, code);
  return reply;
}

Json page_fields(const std::string& image_path, int index, int total) {
  Json fields = Json::object();
  fields["image_path"] = image_path;
  fields["image_index"] = index;
  fields["total_images"] = total;
  return fields;
}

Json page_message(const char* type, const std::string& job_id, const std::string& image_path,
                  int index, int total) {
  Json message = message_of(type);
  message["job_id"] = job_id;
  message.update(page_fields(image_path, index, total));
  return message;
}

// No page is concerned yet, hence the empty path and the zero index and total; clients still get
// the same fields as for a page error.
Json folder_refusal(const std::string& job_id, const Refusal& refusal) {
  Json reply = page_message("manga_folder_image_error", job_id, "", 0, 0);
  set_error(reply, refusal);
  return reply;
}

// Keeps the key in the reply when the value is unknown: no value becomes null, while 0 stays 0.
Json nullable(const std::optional<int>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace manga
}  // namespace pw
