// Cost of the resumable EPUB job's checkpoint: a generated book of 5,000
// segments of about 200 characters, translated by an instant in-process
// backend while one WebSocket client receives every progress message. The
// progress file is rewritten after every segment; the anchor is the same
// checkpoint written by dumping the whole state as one JSON document, as a
// straightforward implementation would.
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

constexpr int kChapters = 50;
constexpr int kParagraphsPerChapter = 100;
constexpr int kSegments = kChapters * kParagraphsPerChapter;

std::string paragraph(int n) {
  std::string text = "Segment " + std::to_string(n) + ":";
  while (text.size() < 200) text += " the quick brown fox jumps over the lazy dog";
  return text.substr(0, 200);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every segment's checkpoint, written one way or the other.
template <typename Save>
double checkpoint_ms_per_segment(const std::vector<std::string>& segments, Save save) {
  const auto start = Clock::now();
  std::vector<std::string> translated;
  for (const auto& segment : segments) {
    translated.push_back(segment);
    save(translated);
  }
  return seconds_since(start) * 1000.0 / segments.size();
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  bench::EchoJobServer<EpubJobsDispatcher> echo;
  test::ServerHarness& server = echo.server;

  std::vector<std::string> chapters;
  std::vector<std::string> segments;
  for (int c = 0; c < kChapters; ++c) {
    std::string body;
    for (int p = 0; p < kParagraphsPerChapter; ++p) {
      segments.push_back(paragraph(static_cast<int>(segments.size())));
      body += "<p>" + segments.back() + "</p>\n";
    }
    chapters.push_back(std::move(body));
  }
  test::write_epub(server.files() / "big.epub", chapters);

  test::WsTestClient client(server.port());
  client.receive_type("file_tree");
  const auto start = Clock::now();
  client.send_text(R"({"type":"translate_epub","file_path":"files/big.epub"})");
  long progress = 0;
  for (;;) {
    Json message = client.receive(std::chrono::minutes(30));
    const std::string type = message.value("type", "");
    if (type == "epub_translation_progress") ++progress;
    if (type == "epub_translation_complete") break;
    if (type == "epub_translation_error") throw std::runtime_error(message.dump());
  }
  const double total = seconds_since(start);
  const auto progress_bytes = read_file(server.files() / "big_translation.txt").size() * 2;

  const auto file = server.files() / "checkpoint.json";
  EpubProgressWriter writer(file, segments, {});
  const double ours = checkpoint_ms_per_segment(segments, [&](const auto& translated) {
    writer.add_translation(translated.back());
    writer.save();
  });
  const double anchor = checkpoint_ms_per_segment(segments, [&](const auto& translated) {
    Json state = Json::object();
    state["segments"] = segments;
    state["translated"] = translated;
    state["completed"] = translated.size();
    write_file_atomically(file, state.dump(2));
  });

  std::printf("book of %d segments (%ld progress messages, final progress file about %.1f MB)\n",
              kSegments, progress, progress_bytes / 1e6);
  std::printf("whole run end to end:       %.2f s, %.2f ms per segment\n", total,
              total * 1000.0 / kSegments);
  std::printf("checkpoint, incremental:    %.2f ms per segment\n", ours);
  std::printf("checkpoint, full JSON dump: %.2f ms per segment (anchor)\n", anchor);
  std::printf("incremental / anchor:       %.2f\n", ours / anchor);
}
