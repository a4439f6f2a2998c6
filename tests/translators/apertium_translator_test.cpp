/*
 * Checks the Apertium engine from its text format up to jobs on a running server. The first tests
 * take the stream escaping and the pipeline parser alone. The next ones compare the engine with
 * the installed apertium command, so they need the English and Spanish pair on the machine. Two
 * more build installs of their own in temporary folders, one empty and one with a program that
 * hangs. The last sends requests over a WebSocket and reads the translated files from disk.
 */
#include "translators/apertium_translator.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "app/message_table.hpp"
#include "core/error_codes.hpp"
#include "core/files.hpp"
#include "documents/epub_fixture.hpp"
#include "handlers/epub_jobs.hpp"
#include "handlers/text_jobs.hpp"
#include "handlers/translation_control.hpp"
#include "support/server_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"
#include "translators/apertium_stream.hpp"
#include "translators/backend_factory.hpp"
#include "translators/litellm_config.hpp"
#include "translators/process_pipeline.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the `apertium` command itself makes of `text` with unknown words
// unmarked, blanks taken as one and the ends trimmed, as our engine gives them.
std::string apertium_command(const std::string& mode, const std::string& text) {
  // The text goes through a file, so its quotes and dollar signs never meet the shell.
  test::TempDir dir;
  test::write_file(dir.path() / "in.txt", text);
  const std::string command =
      "apertium -u " + mode + " < '" + (dir.path() / "in.txt").string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // Returned as text, so that the comparison fails and shows the cause.
  if (!pipe) return "(popen failed)";
  std::string out;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, got);
  ::pclose(pipe);
  std::string collapsed;
  for (char c : out) {
    // Drops spaces at the start and after another space. A space after a line break stays, since
    // only a space before it counts.
    if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
    collapsed.push_back(c);
  }
  while (!collapsed.empty() && (collapsed.back() == ' ' || collapsed.back() == '\n'))
    collapsed.pop_back();
  return collapsed;
}

// Each pair is checked in both directions, so the escaping must lose nothing: the stream made from
// a text has to give back that very text.
TEST(ApertiumStream, EscapesWhatTheProgramsReadAndUndoesItOnTheWayBack) {
  struct Case {
    std::string text;
    std::string stream;
  };
  // Most special characters get a backslash, while # and * go into a bracketed blank of their own.
  // Line breaks with the spaces after them are bracketed too, and each stream ends in an empty [].
  const std::vector<Case> cases{
      {"Hello, world.", "Hello, world.[]"},
      {"a [b] ^c$ /d\\ <e> {f} @g", "a \\[b\\] \\^c\\$ \\/d\\\\ \\<e\\> \\{f\\} \\@g[]"},
      {"#1 and *stars*", "[\\#]1 and [\\*]stars[\\*][]"},
      {"line one\nline two\n\n  indented", "line one[\n]line two[\n\n  ]indented[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_apertium_stream(c.text), c.stream) << c.text;
    EXPECT_EQ(from_apertium_stream(c.stream), c.text) << c.stream;
  }
  // Placeholders pass untouched only when asked for; brackets stay text otherwise.
  EXPECT_EQ(to_apertium_stream("see [[0]] now", true), "see [\\[\\[0\\]\\]] now[]");
  // The same text without the flag has its brackets escaped one by one, outside any blank.
  EXPECT_EQ(to_apertium_stream("see [[0]] now"), "see \\[\\[0\\]\\] now[]");
}

TEST(ApertiumStream, AnswersLoseTheMarksOfUnknownWordsAndTheBlanksOfDroppedOnes) {
  // Bare *, # and @ are marks and vanish, while the escaped \@x and [\#]2 are text and come back
  // as @x and #2. Double spaces shrink to one.
  EXPECT_EQ(from_apertium_stream(" El *glorbix es #ir @joe,  \\@x [\\#]2 que  vi.[]"),
            "El glorbix es ir joe, @x #2 que vi.");
  EXPECT_EQ(from_apertium_stream("uno [\n]  dos[]"), "uno\ndos");
}

TEST(ProcessPipeline, ReadsPlainPipelinesAndRefusesWhatOnlyAShellWouldDo) {
  // $1 becomes "-n". $2 is empty here and leaves no argument behind, so tagger gets just -g and
  // c.prob.
  EXPECT_EQ(parse_pipeline("lt-proc -z 'a b.bin' | tagger -g $2 \"c.prob\" | gen $1 x", "-n", ""),
            (std::vector<CommandLine>{
                {"lt-proc", "-z", "a b.bin"}, {"tagger", "-g", "c.prob"}, {"gen", "-n", "x"}}));
  // Besides shell operators and expansions, this covers an empty stage, a quote left open and a $1
  // inside double quotes.
  for (const char* refused : {"a ; rm x", "a > out", "a $(b)", "a `b`", "a $HOME", "a && b",
                              "a | | b", "a 'open", "a \"$1\""}) {
    EXPECT_THROW(parse_pipeline(refused, "-n", ""), std::runtime_error) << refused;
  }
}

class ApertiumTranslatorTest : public testing::Test {
 protected:
  // Shared with the translator, so a test can look at the same list of pairs. Declared first
  // because the translator is built from it.
  std::shared_ptr<ApertiumCatalog> catalog =
      std::make_shared<ApertiumCatalog>(ApertiumSetup::from_environment());
  ApertiumTranslator translator{"English", "Spanish", catalog};
};

TEST_F(ApertiumTranslatorTest, TranslatesAsTheApertiumCommandDoes) {
  ASSERT_TRUE(translator.activate()) << translator.activation_error();
  EXPECT_TRUE(std::find(catalog->pair_names().begin(), catalog->pair_names().end(), "en-es") !=
              catalog->pair_names().end());
  const std::vector<std::string> english{
      "I see the house.", "Where are you going", "The cat that I saw yesterday is black!",
      "My friend Zorblax has two dogs, [three] cats and #1 fish."};
  // The engine is asked with two-letter codes, the command with the mode name eng-spa.
  for (const std::string& text : english)
    EXPECT_EQ(translator.translate(text, {"en", "es"}), apertium_command("eng-spa", text)) << text;
  // Several texts go in without waiting for answers, and come back in order;
  // a blank text is its own translation.
  std::vector<std::string> many = english;
  // Placed second, so that a lost or shifted answer would show in the texts after it.
  many.insert(many.begin() + 1, "  ");
  std::vector<std::string> answers;
  // One glossary goes with each text, all of them empty here.
  translator.translate_each(many, {"en", "es"}, std::vector<Glossary>(many.size()),
                            [&](std::size_t i, std::string translation) {
                              // The answers so far give the index due next: 0 on the first call, 1
                              // on the second.
                              EXPECT_EQ(i, answers.size());
                              answers.push_back(std::move(translation));
                            });
  ASSERT_EQ(answers.size(), many.size());
  EXPECT_EQ(answers[1], "  ");
  // Steps over the blank's slot: english[0] is answers[0], but english[1] is answers[2].
  for (std::size_t i = 0; i < english.size(); ++i)
    EXPECT_EQ(answers[i < 1 ? i : i + 1], apertium_command("eng-spa", english[i]));
  const std::string spanish = "El perro come la manzana roja. ¿Dónde está mi casa?";
  EXPECT_EQ(translator.translate(spanish, {"es", "en"}), apertium_command("spa-eng", spanish));
  // The text's own blanks around it and its line breaks stay.
  EXPECT_EQ(translator.translate("  I see the house.\n\nThe dog.\n", {"en", "es"}),
            "  Veo la casa.\n\nEl perro.\n");
  // Glossary terms come through as given.
  GlossaryEntry term;
  term.source = "Tokyo";
  term.target = "Tōkyō";
  const std::string with_term =
      translator.translate_with_terms("The dog sees Tokyo.", {"en", "es"}, {term});
  // Only the term and one translated word are looked for, so the rest of the sentence may vary
  // with the installed data.
  EXPECT_NE(with_term.find("Tōkyō"), std::string::npos) << with_term;
  EXPECT_NE(with_term.find("perro"), std::string::npos) << with_term;
}

TEST_F(ApertiumTranslatorTest, RefusesPairsItLacksAndAGuessedSource) {
  ASSERT_TRUE(translator.activate());
  try {
    translator.translate("Hello", {"en", "ja"});
    FAIL() << "translated a pair that is not installed";
  } catch (const CodedError& e) {
    // Caught by hand rather than with EXPECT_THROW, because both the code and the message are
    // checked.
    EXPECT_EQ(e.code(), ErrorCode::engine_unsupported);
    // Only the start is compared, as the list of installed pairs differs between machines.
    EXPECT_TRUE(std::string(e.what()).starts_with("Apertium has no English to Japanese pair; "
                                                  "installed: "))
        << e.what();
    EXPECT_NE(std::string(e.what()).find("en-es"), std::string::npos);
  }
  // With "auto" the engine throws instead of choosing a pair by itself.
  EXPECT_THROW(translator.translate("Hello", {"auto", "es"}), CodedError);
}

TEST(ApertiumInstall, WithoutTheProgramTheEngineDoesNotLoad) {
  test::TempDir empty;
  // The only program folder is empty, so the result does not depend on what the machine has
  // installed.
  auto catalog = std::make_shared<ApertiumCatalog>(
      ApertiumSetup{.program_dirs = {empty.path()}, .data_dirs = {"/usr/share/apertium"}});
  ApertiumTranslator translator("English", "Spanish", catalog);
  EXPECT_FALSE(translator.activate());
  EXPECT_EQ(translator.activation_error(), ApertiumTranslator::kNotInstalled);
  EXPECT_FALSE(catalog->installed());
}

// Writes a shell script and sets mode 0755, as the file could not be run without the execute bits.
void write_program(const fs::path& path, const std::string& script) {
  test::write_file(path, "#!/bin/sh\n" + script + "\n");
  ::chmod(path.c_str(), 0755);
}

// A pair whose one program hangs the first time it runs and copies its input
// after that; the mode's language codes are made up.
TEST(ApertiumInstall, AHungPairIsKilledWithinTheLimitAndStartedAgain) {
  test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path data = dir.path() / "data";
  fs::create_directories(bin);
  fs::create_directories(data / "modes");
  write_program(bin / "apertium", "exit 0");
  // The mark tells the runs apart: the first finds no file, creates it and sleeps, and later ones
  // find it and become cat.
  const fs::path mark = dir.path() / "started-once";
  // exec puts sleep or cat in the shell's place, so killing the process ends the sleeper itself
  // and not just a shell around it.
  write_program(bin / "hang-once",
                "if [ -e '" + mark.string() + "' ]; then exec cat; fi\ntouch '" + mark.string() +
                    "'\nexec sleep 600");
  // The mode is this one program, so whatever cat copies is the whole translation.
  test::write_file(data / "modes" / "xx-yy.mode", "hang-once\n");
  auto catalog = std::make_shared<ApertiumCatalog>(
      ApertiumSetup{.program_dirs = {bin, "/usr/bin", "/bin"}, .data_dirs = {data}});
  ApertiumTranslator translator("xx", "yy", catalog, {.time_limit = 500ms});
  ASSERT_TRUE(translator.activate());
  // The pair takes its name from the file xx-yy.mode.
  EXPECT_EQ(catalog->pair_names(), std::vector<std::string>{"xx-yy"});

  const auto started = std::chrono::steady_clock::now();
  try {
    translator.translate("hello there", {"xx", "yy"});
    FAIL() << "a hung pair answered";
  } catch (const CodedError& e) {
    EXPECT_EQ(e.code(), ErrorCode::engine_failed);
    // The limit of 500 ms is told as 1 s, not as 0.
    EXPECT_EQ(std::string(e.what()),
              "Apertium's xx-yy translation did not answer within 1 s; it was restarted");
  }
  // Far below the 600 seconds of the sleep, so the call cannot have waited for the program to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The program is started anew, finds the mark and copies its input, so the text comes back as it
  // went in. The next call shows that the pair keeps working.
  EXPECT_EQ(translator.translate("hello there", {"xx", "yy"}), "hello there");
  EXPECT_EQ(translator.translate("and again", {"xx", "yy"}), "and again");
}

// The whole server with the product's engines: load Apertium, then a text
// file and a book go to Spanish.
class ApertiumServerTest : public testing::Test {
 protected:
  // Returns the first reply that is not news about files, since such messages can come between a
  // request and its answer. The 60 seconds apply to each message, not to the whole wait.
  Json ask(const std::string& request) {
    client.send_text(request);
    for (;;) {
      Json reply = client.receive(60s);
      if (reply["type"] != "file_tree" && reply["type"] != "file_change") return reply;
    }
  }
  // Skips progress messages but also returns on any message with an error, so callers must check
  // the type they got. Without that a failed job would show only as a timeout.
  Json until(const std::string& type) {
    for (;;) {
      Json reply = client.receive(60s);
      if (reply["type"] == type || reply.contains("error")) return reply;
    }
  }

  // The handlers refer to the registry, so it is declared before the server and outlives it. The
  // client comes last: it needs the server's port and goes away first.
  TranslatorRegistry registry{default_backend_factory(),
                              std::make_shared<InMemorySettingsStore>()};
  test::ServerHarness server{[this](const fs::path& root, const fs::path& files) {
    MessageTable table = messages_of(std::make_shared<TranslationControlDispatcher>(registry));
    add_text_messages(table, std::make_shared<TextJobsDispatcher>(registry, root, files));
    add_epub_messages(table, std::make_shared<EpubJobsDispatcher>(registry, root, files));
    return table;
  }};
  test::WsTestClient client{server.port()};
};

TEST_F(ApertiumServerTest, TranslatesATextFileAndABook) {
  auto catalog = std::make_shared<ApertiumCatalog>(ApertiumSetup::from_environment());
  catalog->refresh();
  // The callback holds a share of the catalog, which therefore lives as long as the registry keeps
  // the callback.
  registry.set_apertium_pairs([catalog] { return catalog->pair_names(); });
  // Waits for the file tree that arrives without a request before sending the first one.
  client.receive_type("file_tree");
  Json loaded = ask(R"({"type":"load_translator","backend":"apertium"})");
  ASSERT_EQ(loaded["success"], true) << loaded.dump();
  // The quotes are part of the search, so a longer name that merely contains en-es does not match.
  EXPECT_NE(loaded["apertium_pairs"].dump().find("\"en-es\""), std::string::npos);
  EXPECT_EQ(ask(R"({"type":"set_translator","backend":"apertium"})")["active_backend"],
            "apertium");
  ask(R"({"type":"change_language","source_lang":"en","target_lang":"es"})");
  Json status = ask(R"({"type":"get_translator_status"})");
  EXPECT_EQ(status["apertium_pairs"], Json(catalog->pair_names()));

  test::write_file(server.files() / "story.txt", "The dog eats the red apple.\n\nI see the house.\n");
  // ask takes the first reply and until reads on from there, so the job must send at least one
  // message before its completion.
  ask(R"({"type":"translate_file","file_path":"files/story.txt"})");
  EXPECT_EQ(until("file_translation_complete")["type"], "file_translation_complete");
  // The blank line between paragraphs and the final line break must survive the translation.
  EXPECT_EQ(read_file(server.files() / "story_translation.txt"),
            "El perro come la manzana roja.\n\nVeo la casa.\n");

  // The two strings put a heading and a paragraph in one part and a single paragraph in the other,
  // and the checks below look for text from both.
  test::write_standard_epub(server.files() / "book.epub",
                            {"<h1>The house</h1><p>The dog eats the red apple.</p>",
                             "<p>Where is my cat?</p>"},
                            true);
  ask(R"({"type":"translate_epub","file_path":"files/book.epub"})");
  Json done = until("epub_translation_complete");
  ASSERT_EQ(done["type"], "epub_translation_complete") << done.dump();
  const std::string book = read_file(server.files() / "book_translation.txt");
  // Looks for pieces only, which leaves the layout of the text file open.
  EXPECT_NE(book.find("La casa"), std::string::npos) << book;
  EXPECT_NE(book.find("El perro come la manzana roja."), std::string::npos) << book;
  EXPECT_NE(book.find("gato"), std::string::npos) << book;
}

}  // namespace
}  // namespace pw
