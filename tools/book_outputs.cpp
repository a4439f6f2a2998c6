// Translates one EPUB book into a translated and a bilingual book through the
// real book job (a workspace server on loopback and a WebSocket client asking
// for each format), with a fake engine that turns every line L into "T(L)".
// Both outputs are then read back with our own EPUB reader, which must find
// the fake translations in order: the translated book's segments are the
// translations, the bilingual book's pair each original with its translation.
// scripts/check-books runs it on real books and hands the outputs to epubcheck.
//
//   build/book_outputs <book.epub> <output folder> [target language, default fr]
//
// Writes <name>_translation.epub and <name>_bilingual.epub into the output
// folder and prints "segments: N", then "translated: ..." and "bilingual: ..."
// ("segments are the translations in order" or what differs). Exits with 1
// when a read-back check fails and 2 when a job fails.

#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/message_table.hpp"
#include "documents/epub_reader.hpp"
#include "documents/epub_text.hpp"
#include "documents/epub_writer.hpp"
#include "handlers/epub_jobs.hpp"
#include "support/scripted_backend.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"
#include "translators/translator_registry.hpp"

namespace {

using namespace pw;
namespace fs = std::filesystem;
using Segments = std::vector<std::string>;

// Asks for `format` and waits for the job's end; returns the output's path
// in the workspace, or nullopt (after saying why) when the job failed.
std::optional<fs::path> run_job(test::ServerHarness& server, const std::string& file_path,
                                const std::string& format) {
  test::WsTestClient client(server.port());
  client.receive_type("file_tree");
  client.send_text(
      Json{{"type", "translate_epub"}, {"file_path", file_path}, {"output_format", format}}.dump());
  for (;;) {
    Json message = client.receive(std::chrono::minutes(30));
    const std::string type = message.value("type", "");
    if (type == "epub_translation_complete") {
      client.close();
      return server.root() / message["output_path"].get<std::string>();
    }
    if (type == "epub_translation_error" || type == "error") {
      std::printf("%s: job failed: %s\n", format.c_str(), message.dump().c_str());
      client.close();
      return std::nullopt;
    }
  }
}

// "segments are the translations in order", or the first difference.
std::string compare(const std::optional<Segments>& found, const Segments& expected) {
  if (!found) return "segments do not pair originals with translations";
  if (*found == expected) return "segments are the translations in order";
  for (std::size_t i = 0; i < expected.size() && i < found->size(); ++i)
    if ((*found)[i] != expected[i])
      return "segment " + std::to_string(i + 1) + " is \"" + (*found)[i] + "\", expected \"" +
             expected[i] + "\"";
  return std::to_string(found->size()) + " segments, expected " + std::to_string(expected.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <book.epub> <output folder> [target language]\n", argv[0]);
    return 2;
  }
  spdlog::set_level(spdlog::level::warn);
  const fs::path source = argv[1];
  const fs::path out_folder = argv[2];
  const std::string language = argc == 4 ? argv[3] : "fr";

  test::Script script;
  test::ScriptedBackend fake(script);
  TranslatorRegistry registry{
      [&script](const BackendRequest&) { return std::make_unique<test::ScriptedBackend>(script); },
      std::make_shared<InMemorySettingsStore>()};
  registry.load("google");
  registry.change_target_language(language);
  test::ServerHarness server{[&registry](const fs::path& root, const fs::path& files) {
    return messages_of(std::make_shared<EpubJobsDispatcher>(registry, root, files));
  }};

  const std::string name = source.stem().string();
  fs::create_directories(server.files() / "book");
  fs::copy_file(source, server.files() / "book" / (name + ".epub"));
  const std::string file_path = "files/book/" + name + ".epub";

  Segments segments;
  try {
    segments = extract_paragraphs_from_epub(source);
  } catch (const EpubError& e) {
    std::printf("cannot read the book: %s\n", e.what());
    return 2;
  }
  Segments expected;
  for (const std::string& segment : segments) expected.push_back(fake.translate(segment, {}));
  std::printf("segments: %zu\n", segments.size());

  fs::create_directories(out_folder);
  int status = 0;
  for (const char* format : {"epub", "bilingual_epub"}) {
    const std::optional<fs::path> output = run_job(server, file_path, format);
    if (!output) {
      status = 2;
      continue;
    }
    const fs::path kept = out_folder / output->filename();
    fs::copy_file(*output, kept, fs::copy_options::overwrite_existing);
    const Segments found = extract_paragraphs_from_epub(kept);
    const bool bilingual = std::string(format) == "bilingual_epub";
    const std::string verdict = compare(
        bilingual ? translations_in_bilingual(segments, found) : std::optional(found), expected);
    std::printf("%s: %s (%s)\n", bilingual ? "bilingual" : "translated", verdict.c_str(),
                kept.filename().c_str());
    if (verdict != "segments are the translations in order" && status == 0) status = 1;
  }
  server.stop();
  return status;
}
