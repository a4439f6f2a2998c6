// The Apertium engine against the `apertium` command, English to Spanish, in
// the same run. The text is 20,000 words of real English prose (the licence
// texts every Debian system carries), cut at sentence ends into 1,000
// segments of about 20 words.
//
// - anchor: `apertium eng-spa` given the whole text at once (words per second,
//   its start included);
// - the engine given the 1,000 segments in one call, as the registry hands a
//   job's texts over, its pair already running (target: at least 0.9x the
//   anchor's words per second), from a cold start, and in 1,000 calls of one;
// - one short sentence once the pair runs (target: at most 30 ms);
// - a whole EPUB book of the same segments translated by the server's book
//   job, extraction and progress file included (target: at least 0.5x).
//
//   build/apertium_bench

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/message_table.hpp"
#include "core/files.hpp"
#include "documents/epub_fixture.hpp"
#include "handlers/epub_jobs.hpp"
#include "support/server_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"
#include "translators/apertium_translator.hpp"
#include "translators/backend_factory.hpp"
#include "translators/litellm_config.hpp"

namespace {

using namespace pw;
using Clock = std::chrono::steady_clock;

constexpr int kWords = 20000;
constexpr int kSegments = 1000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// 1,000 segments of 20 words each, cut after a word ending a sentence where
// one is near, from the licence texts read in turn.
std::vector<std::string> english_segments() {
  std::string corpus;
  for (const char* name : {"GPL-3", "GPL-2", "LGPL-2.1", "Apache-2.0", "MPL-2.0", "Artistic",
                           "GFDL-1.3", "LGPL-3"}) {
    corpus += read_file(std::filesystem::path("/usr/share/common-licenses") / name);
    corpus += "\n";
  }
  const std::vector<std::string> words = words_of(corpus);
  std::vector<std::string> segments;
  std::size_t at = 0;
  for (int s = 0; s < kSegments; ++s) {
    std::string segment;
    for (int w = 0; w < kWords / kSegments; ++w) {
      segment += (segment.empty() ? "" : " ") + words[at % words.size()];
      ++at;
    }
    segments.push_back(segment);
  }
  return segments;
}

double command_seconds(const std::string& text) {
  test::TempDir dir;
  test::write_file(dir.path() / "in.txt", text);
  const std::string command = "apertium eng-spa < '" + (dir.path() / "in.txt").string() +
                              "' > '" + (dir.path() / "out.txt").string() + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("apertium failed");
  return seconds_since(start);
}

double book_seconds(const std::vector<std::string>& segments) {
  TranslatorRegistry registry{default_backend_factory(),
                              std::make_shared<InMemorySettingsStore>()};
  if (!registry.load("apertium")) throw std::runtime_error("Apertium did not load");
  registry.set_active("apertium");
  registry.change_source_language("en");
  registry.change_target_language("es");
  test::ServerHarness server{[&](const std::filesystem::path& root,
                                 const std::filesystem::path& files) {
    return messages_of(std::make_shared<EpubJobsDispatcher>(registry, root, files));
  }};
  std::vector<std::string> chapters;
  for (std::size_t i = 0; i < segments.size(); i += 100) {
    std::string body;
    for (std::size_t k = i; k < std::min(segments.size(), i + 100); ++k)
      body += "<p>" + segments[k] + "</p>\n";
    chapters.push_back(std::move(body));
  }
  test::write_standard_epub(server.files() / "book.epub", chapters, true);
  test::WsTestClient client(server.port());
  client.receive_type("file_tree");
  const auto start = Clock::now();
  client.send_text(R"({"type":"translate_epub","file_path":"files/book.epub"})");
  for (;;) {
    Json message = client.receive(std::chrono::minutes(30));
    const std::string type = message.value("type", "");
    if (type == "epub_translation_complete") break;
    if (type == "epub_translation_error") throw std::runtime_error(message.dump());
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  const std::vector<std::string> segments = english_segments();
  std::string whole;
  for (const std::string& segment : segments) whole += segment + "\n\n";
  const double words = static_cast<double>(words_of(whole).size());

  command_seconds("warm the disk cache.");
  const double command = command_seconds(whole);

  auto catalog = std::make_shared<ApertiumCatalog>(ApertiumSetup::from_environment());
  const LanguagePair pair{"en", "es"};
  double cold = 0;
  double together = 0;
  double one_by_one = 0;
  double sentence_ms = 0;
  {
    ApertiumTranslator engine("English", "Spanish", catalog);
    if (!engine.activate()) throw std::runtime_error(engine.activation_error());
    const std::vector<Glossary> no_terms(segments.size());
    auto each = [&] { engine.translate_each(segments, pair, no_terms, [](std::size_t, std::string) {}); };
    auto start = Clock::now();
    each();
    cold = seconds_since(start);
    start = Clock::now();
    each();
    together = seconds_since(start);
    start = Clock::now();
    for (const std::string& segment : segments) engine.translate(segment, pair);
    one_by_one = seconds_since(start);
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
      const auto one = Clock::now();
      engine.translate(i % 2 ? "I see the house." : "Where is my friend going today?", pair);
      times.push_back(seconds_since(one) * 1000);
    }
    std::sort(times.begin(), times.end());
    sentence_ms = times[times.size() / 2];
  }
  const double book = book_seconds(segments);

  std::printf("text: %.0f words in %d segments\n", words, kSegments);
  std::printf("anchor: apertium eng-spa, whole text at once: %.2f s, %.0f words/s\n", command,
              words / command);
  std::printf("engine, 1,000 segments in one call, pair running: %.2f s, %.0f words/s, ratio %.2f "
              "(target at least 0.9)\n",
              together, words / together, command / together);
  std::printf("engine, 1,000 segments in one call, cold start:    %.2f s, %.0f words/s, ratio %.2f\n",
              cold, words / cold, command / cold);
  std::printf("engine, 1,000 calls of one segment each:           %.2f s, %.0f words/s, ratio %.2f\n",
              one_by_one, words / one_by_one, command / one_by_one);
  std::printf("one short sentence, pair running (median of 50): %.1f ms (target at most 30)\n",
              sentence_ms);
  std::printf("EPUB book job of the same text:              %.2f s, %.0f words/s, ratio %.2f "
              "(target at least 0.5)\n",
              book, words / book, command / book);
}
