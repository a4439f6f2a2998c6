// Our own cost per segment of the resumable EPUB job, for a short and a long
// book: generated books of 100 and 10,000 segments of about 200 characters,
// translated by an instant in-process backend while one WebSocket client
// receives every progress message (so everything timed is our own work:
// checkpoints, messages, extraction, the output). A checkpoint appends to a
// journal, so the long book should cost about what the short one does per
// segment (target: at most 1.5x). The anchor row is what one checkpoint costs
// at the end of the long book when the whole progress file is rewritten.
//
//   build/epub_job_bench

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>

#include "core/files.hpp"
#include "documents/epub_fixture.hpp"
#include "handlers/epub_jobs.hpp"
#include "documents/epub_progress.hpp"
#include "echo_backend.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"

namespace {

using namespace pw;
using Clock = std::chrono::steady_clock;

constexpr int kParagraphsPerChapter = 100;

std::string paragraph(int n) {
  std::string text = "Segment " + std::to_string(n) + ":";
  while (text.size() < 200) text += " the quick brown fox jumps over the lazy dog";
  return text.substr(0, 200);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes a book of `count` segments, translates it through the server and
// returns the milliseconds per segment.
double job_ms_per_segment(test::ServerHarness& server, int count, std::vector<std::string>& segments) {
  std::vector<std::string> chapters;
  segments.clear();
  for (int c = 0; c * kParagraphsPerChapter < count; ++c) {
    std::string body;
    for (int p = 0; p < kParagraphsPerChapter && static_cast<int>(segments.size()) < count; ++p) {
      segments.push_back(paragraph(static_cast<int>(segments.size())));
      body += "<p>" + segments.back() + "</p>\n";
    }
    chapters.push_back(std::move(body));
  }
  const std::string name = "book" + std::to_string(count);
  test::write_epub(server.files() / (name + ".epub"), chapters);

  test::WsTestClient client(server.port());
  client.receive_type("file_tree");
  const auto start = Clock::now();
  client.send_text(R"({"type":"translate_epub","file_path":"files/)" + name + R"(.epub"})");
  for (;;) {
    Json message = client.receive(std::chrono::minutes(30));
    const std::string type = message.value("type", "");
    if (type == "epub_translation_complete") break;
    if (type == "epub_translation_error") throw std::runtime_error(message.dump());
  }
  return seconds_since(start) * 1000.0 / count;
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  bench::EchoJobServer<EpubJobsDispatcher> echo;
  test::ServerHarness& server = echo.server;

  std::vector<std::string> segments;
  job_ms_per_segment(server, 100, segments);  // warm-up
  const double short_book = job_ms_per_segment(server, 100, segments);
  const double long_book = job_ms_per_segment(server, 10000, segments);

  // The whole file rewritten at the end of the long book, as every
  // checkpoint did before the journal.
  const auto file = server.files() / "checkpoint.json";
  EpubProgressWriter whole(file, segments, segments);
  constexpr int kRewrites = 50;
  const auto start = Clock::now();
  for (int i = 0; i < kRewrites; ++i) write_file_atomically(file, whole.content());
  const double rewrite = seconds_since(start) * 1000.0 / kRewrites;

  std::printf("own time per segment, book of 100 segments:    %.3f ms\n", short_book);
  std::printf("own time per segment, book of 10,000 segments: %.3f ms\n", long_book);
  std::printf("10,000 / 100:                                  %.2f (target at most 1.5)\n",
              long_book / short_book);
  std::printf("anchor: one whole-file checkpoint at 10,000 segments: %.3f ms (%.1f MB)\n",
              rewrite, whole.content().size() / 1e6);
}
