// What translating with context costs in requests and prompt bytes, against
// a chat service on loopback that counts them: a 12-block page and a
// 2,000-segment book, each text alone ("bubble") against the page mode (a
// page in one request; a book in chunks, each shown the chunk before it).
//
//   build/context_requests_bench
//
// Prompt bytes are the bytes of the messages' contents. The fixed part is
// what is left of them without the texts to translate and the context: the
// instructions and the JSON around the texts.

#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fake_chat_service.hpp"

namespace {

using namespace pw;

// Twelve bubbles of a Japanese page, of the usual lengths.
const std::vector<std::string> kPage = {
    "\u304a\u3044\u3001\u5f85\u3066\u3088\uff01",
    "\u3069\u3053\u3078\u884c\u304f\u3093\u3060\uff1f",
    "\u5bb6\u306b\u5e30\u308b\u3060\u3051\u3060\u3088",
    "\u5618\u3060\u3002\u304a\u524d\u306f\u3044\u3064\u3082\u305d\u3046\u8a00\u3046",
    "\u4fe1\u3058\u3066\u304f\u308c\u3088\u2026",
    "\u3058\u3083\u3042\u3001\u4e00\u7dd2\u306b\u884c\u304f",
    "\u52dd\u624b\u306b\u3057\u308d",
    "\u3061\u3087\u3063\u3068\u5f85\u3063\u3066\uff01\u305d\u3063\u3061\u306f\u9055\u3046\u9053\u3060",
    "\u3048\uff1f",
    "\u3053\u3063\u3061\u306e\u65b9\u304c\u8fd1\u3044\u3093\u3060",
    "\u7121\u7406\u3057\u306a\u3044\u3067\u306d",
    "\u307e\u305f\u660e\u65e5\uff01",
};

// A book's paragraph: 80 to 300 bytes, different for every n.
std::string paragraph(int n) {
  std::string text = "Paragraph " + std::to_string(n) + ". The keeper climbed the stairs again";
  for (int k = 0; k < n % 6; ++k) text += ", counting each of the " + std::to_string(n + k) + " steps";
  return text + ".";
}

struct Cost {
  std::size_t requests = 0;
  std::size_t prompt_bytes = 0;
  std::size_t fixed_bytes = 0;
};

// What the service received since `first`: `texts` are the texts translated,
// `context_bytes` what the context added.
Cost cost_since(const test::FakeChatService& service, std::size_t first,
                std::size_t text_bytes, std::size_t context_bytes) {
  Cost cost;
  const std::vector<Json> sent = service.sent_messages();
  for (std::size_t i = first; i < sent.size(); ++i) {
    ++cost.requests;
    for (const Json& message : sent[i])
      cost.prompt_bytes += message["content"].get_ref<const std::string&>().size();
  }
  cost.fixed_bytes = cost.prompt_bytes - text_bytes - context_bytes;
  return cost;
}

std::size_t bytes_of(const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const auto& text : texts) bytes += text.size();
  return bytes;
}

Cost translate_page(const std::string& mode) {
  test::FakeChatService service;
  auto registry = service.registry("openai/fake-model", mode);
  registry->translate_segments({.texts = kPage, .whole = true});
  return cost_since(service, 0, bytes_of(kPage), 0);
}

// A book as the book job sends it: chunk_segments at a time, each chunk shown
// the one before it (page mode), or each segment alone (bubble mode).
Cost translate_book(const std::string& mode, int segments) {
  test::FakeChatService service;
  auto registry = service.registry("openai/fake-model", mode);
  const ContextSettings settings = registry->context_settings();
  const std::size_t chunk = mode == "page" ? static_cast<std::size_t>(settings.chunk_segments) : 1;
  std::vector<std::string> texts;
  for (int n = 1; n <= segments; ++n) texts.push_back(paragraph(n));
  std::size_t context_bytes = 0;
  std::vector<ContextPair> previous;
  for (std::size_t from = 0; from < texts.size(); from += chunk) {
    SegmentsRequest request{.context = previous};
    request.texts.assign(texts.begin() + static_cast<long>(from),
                         texts.begin() + static_cast<long>(std::min(texts.size(), from + chunk)));
    const SegmentsResult result = registry->translate_segments(request);
    previous.clear();
    if (mode != "page") continue;
    for (std::size_t i = 0; i < request.texts.size(); ++i)
      previous.push_back({request.texts[i], result.translations[i]});
  }
  // The context each request carried, as sent (the first has none).
  for (const Json& messages : service.sent_messages()) {
    const std::string& user = messages.back()["content"].get_ref<const std::string&>();
    const std::size_t at = user.find('{');
    if (at == std::string::npos) continue;
    const Json sent = Json::parse(user.substr(at));
    for (const Json& pair : sent["context"])
      context_bytes += pair["text"].get_ref<const std::string&>().size() +
                       pair["translation"].get_ref<const std::string&>().size();
  }
  return cost_since(service, 0, bytes_of(texts), context_bytes);
}

void report(const char* what, std::size_t segments, const Cost& bubble, const Cost& page) {
  const double n = static_cast<double>(segments);
  std::printf("%s (%zu segments)\n", what, segments);
  std::printf("  bubble: %5zu requests, %8.1f prompt bytes/segment, fixed part %6.1f\n",
              bubble.requests, bubble.prompt_bytes / n, bubble.fixed_bytes / n);
  std::printf("  page:   %5zu requests, %8.1f prompt bytes/segment, fixed part %6.1f\n",
              page.requests, page.prompt_bytes / n, page.fixed_bytes / n);
  std::printf("  page/bubble: requests %.4f (1 per %.1f segments), prompt bytes %.2f, fixed part %.2f\n",
              static_cast<double>(page.requests) / static_cast<double>(bubble.requests),
              n / static_cast<double>(page.requests),
              static_cast<double>(page.prompt_bytes) / static_cast<double>(bubble.prompt_bytes),
              static_cast<double>(page.fixed_bytes) / static_cast<double>(bubble.fixed_bytes));
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  report("A 12-block page", kPage.size(), translate_page("bubble"), translate_page("page"));
  constexpr int kBook = 2000;
  report("A 2,000-segment book", kBook, translate_book("bubble", kBook),
         translate_book("page", kBook));
  return 0;
}
