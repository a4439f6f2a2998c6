#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "openrouter/openrouter_client.hpp"
#include "support/canned_http_server.hpp"
#include "support/console_capture.hpp"

namespace pw::test {

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A chat-completion reply whose first choice says `content`.
inline CannedResponse chat_reply(const Json& content) {
  return {200,
          Json{{"choices", Json::array({Json{{"message", Json{{"content", content}}}}})}}.dump()};
}

// The text of the first message of a recorded chat request (its first text
// part when the content is a list of parts).
inline std::string prompt_of(const RecordedRequest& request) {
  const Json body = Json::parse(request.body);
  const Json& content = body["messages"][0]["content"];
  return content.is_string() ? content.get<std::string>() : content[0]["text"].get<std::string>();
}

// Stands in for the waits between attempts: records them, sleeps not at all.
class RecordedSleeps {
 public:
  SleepFunction function() {
    return [this](std::chrono::milliseconds wait) {
      std::lock_guard lock(mutex_);
      waits_.push_back(wait);
    };
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

// Answers requests with scripted responses in turn; the last one repeats.
class Script {
 public:
  void set(std::vector<CannedResponse> responses) {
    std::lock_guard lock(mutex_);
    responses_.assign(responses.begin(), responses.end());
  }
  CannedResponse next() {
    std::lock_guard lock(mutex_);
    CannedResponse response = responses_.front();
    if (responses_.size() > 1) responses_.pop_front();
    return response;
  }

 private:
  std::mutex mutex_;
  std::deque<CannedResponse> responses_{chat_reply("ok")};
};

}  // namespace pw::test
