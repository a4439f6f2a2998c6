// Proofreading scripts, our own time through the server (one WebSocket
// client, the messages as the front end sends them):
// - a book of 10,000 segments (its text output beside it): the script
//   exported, then imported with 100 corrections, each of the three forms
//   (target: each at most 1 s);
// - a folder of 300 translated pages of 10 blocks: a replace over it, as a
//   dry run, which is all of a replace but saving and typesetting the pages
//   again (target: at most 0.5 s).
//
//   build/proofreading_bench

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>

#include "app/message_table.hpp"
#include "core/files.hpp"
#include "documents/epub_fixture.hpp"
#include "echo_backend.hpp"
#include "page/page_document.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"

namespace {

using namespace pw;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string sentence(int n) {
  return "Segment " + std::to_string(n) + ": the captain looked at the sea and said nothing.";
}

// Sends `request` and waits for its reply; returns the seconds it took.
double timed(test::WsTestClient& client, const Json& request, const std::string& reply_type) {
  const auto start = Clock::now();
  client.send_text(request.dump());
  for (;;) {
    const Json reply = client.receive(std::chrono::minutes(5));
    if (reply.value("type", "") != reply_type) continue;
    if (reply.contains("error")) throw std::runtime_error(reply.dump());
    return seconds_since(start);
  }
}

void write_pages(const fs::path& folder, int pages, int blocks) {
  for (int p = 1; p <= pages; ++p) {
    PageDocument document;
    document.source_path = "files/pages/" + std::to_string(p) + ".png";
    document.output_path = "files/pages/" + std::to_string(p) + "_translated.png";
    document.width = 1000;
    document.height = 1500;
    for (int b = 0; b < blocks; ++b) {
      PageBlock block;
      block.box = {10, 10 + b * 100, 300, 90 + b * 100};
      block.text = "原文 " + std::to_string(b);
      block.translation = "Captain Ahab looks at the sea, block " + std::to_string(b);
      block.order = b + 1;
      document.blocks.push_back(block);
    }
    write_file_atomically(folder / (std::to_string(p) + "_translated.page.json"),
                          document.to_json().dump(2));
  }
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  TranslatorRegistry registry{[](const BackendRequest&) { return std::make_unique<bench::EchoBackend>(); },
                              std::make_shared<InMemorySettingsStore>()};
  registry.load("google");
  RequestPool request_pool;
  auto jobs = std::make_shared<JobRegistry>();
  test::ServerHarness server{[&](const fs::path& root, const fs::path& files, Executor loop) {
    return messages_of(
        std::make_shared<MangaHandlers>(std::move(loop), registry, request_pool, root, files, jobs));
  }};

  constexpr int kSegments = 10000;
  std::vector<std::string> chapters;
  std::string output;
  for (int c = 0; c < kSegments / 100; ++c) {
    std::string body;
    for (int p = 0; p < 100; ++p) {
      const int n = c * 100 + p;
      body += "<p>" + sentence(n) + "</p>\n";
      output += (n ? "\n\n" : "") + std::string("T ") + sentence(n);
    }
    chapters.push_back(std::move(body));
  }
  test::write_epub(server.files() / "book.epub", chapters);
  write_file_atomically(server.files() / "book_translation.txt", output);
  fs::create_directories(server.files() / "pages");
  write_pages(server.files() / "pages", 300, 10);

  test::WsTestClient client(server.port());
  client.receive_type("file_tree");
  for (const char* format : {"txt", "csv", "json"}) {
    const double exported = timed(
        client, {{"type", "export_script"}, {"path", "files/book.epub"}, {"format", format}},
        "script_exported");
    // A hundred corrections, as a proofreader's pass over the script.
    const fs::path script = server.files() / (std::string("book_script.") + format);
    std::string text = read_file(script);
    for (int n = 0; n < kSegments; n += 100) {
      const std::string from = "T Segment " + std::to_string(n) + ":";
      const std::size_t at = text.find(from);
      if (at != std::string::npos) text.replace(at, from.size(), "C Segment " + std::to_string(n) + ":");
    }
    write_file_atomically(script, text);
    const double imported = timed(client,
                                  {{"type", "import_script"},
                                   {"path", "files/book.epub"},
                                   {"script_path", "files/book_script." + std::string(format)}},
                                  "script_imported");
    std::printf("book of 10,000 segments, %s: export %.3f s, import of 100 corrections %.3f s "
                "(target at most 1 s each)\n",
                format, exported, imported);
  }
  const double replace = timed(client,
                               {{"type", "replace_in_translations"},
                                {"path", "files/pages"},
                                {"find", "ahab"},
                                {"replace", "Achab"},
                                {"whole_word", true},
                                {"dry_run", true}},
                               "translations_replaced");
  std::printf("replace over 300 pages of 10 blocks, before typesetting: %.3f s (target at most 0.5 s)\n",
              replace);
}
