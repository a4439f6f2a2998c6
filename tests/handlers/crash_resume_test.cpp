// The server process is killed (SIGKILL) in the middle of a job and started
// again: the job resumes, its output equals an uninterrupted run's, and no
// temporary file or journal is left in the user's folders or shown in a tree.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "core/files.hpp"
#include "documents/epub_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"

// POSIX leaves the declaration of this variable to the program. The child is started with the
// test's own environment.
extern char** environ;

namespace pw {
namespace {

namespace fs = std::filesystem;
using test::WsTestClient;

// The job server as a child process, killed with SIGKILL when dropped.
class ServerProcess {
 public:
  // Starts the server with its stdout on a pipe and waits until it has printed its port there, so
  // a constructed object has a port to connect to. Throws if the pipe, the start or the port
  // fails.
  ServerProcess(const fs::path& root, const char* kind) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout becomes the pipe's write end. The read end is closed there, as it
    // belongs to the parent.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Kept in a named string because argv points into it until the spawn call has returned.
    const std::string root_text = root.string();
    char* argv[] = {const_cast<char*>(PW_JOB_TEST_SERVER), const_cast<char*>(root_text.c_str()),
                    const_cast<char*>(kind), nullptr};
    const int spawned = posix_spawn(&pid_, PW_JOB_TEST_SERVER, &actions, nullptr, argv, environ);
    // The parent's copy of the write end is closed right after this. If it stayed open, a child
    // that died before printing a port would leave fscanf waiting forever instead of seeing the
    // end of the stream.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("could not start the job server");
    output_ = ::fdopen(out[0], "r");
    unsigned port = 0;
    if (std::fscanf(output_, "%u", &port) != 1) {
      // The destructor does not run for an object whose constructor throws, so the child has to be
      // ended here.
      kill();
      throw std::runtime_error("no port from the job server");
    }
    port_ = static_cast<std::uint16_t>(port);
  }
  ~ServerProcess() { kill(); }

  // Can be called repeatedly: the first call sets pid_ to -1, and later ones, the destructor's
  // among them, return at once. Waiting for the child reaps it and also means that the process no
  // longer writes to its files when this returns, so the tests can inspect them.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    std::fclose(output_);
  }
  std::uint16_t port() const { return port_; }

 private:
  // Above zero while there is a child to kill and reap.
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  std::uint16_t port_ = 0;
};

// Every name in the tree below `node`.
void collect_names(const Json& node, std::vector<std::string>& names) {
  // The node's own name is recorded before its children's, and a node without a name gives an
  // empty string.
  names.push_back(node.value("name", ""));
  for (const Json& child : node.value("children", Json::array())) collect_names(child, names);
}

std::vector<std::string> transient_files_in(const fs::path& folder) {
  std::vector<std::string> found;
  // Subfolders are searched too. The names come back without their folders, which is enough to
  // count them or to show them in a failed check.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (is_transient_file_name(entry.path().filename().string()))
      found.push_back(entry.path().filename().string());
  return found;
}

// Loads the manga module, for the manga server's jobs.
void load_manga(const char* kind, WsTestClient& client) {
  // The other kinds of server need no module loaded before their jobs.
  if (std::string(kind) != "manga") return;
  client.send(Json{{"type", "load_manga_module"}, {"source_lang", "ja"}, {"target_lang", "en"}});
  // Other states are passed over until the module is ready. The limit of 60 seconds applies to
  // each wait for a message, not to the whole loop.
  while (client.receive_type("manga_module_status", std::chrono::seconds(60))["state"] != "ready") {
  }
}

// Runs the job to its end on a fresh server and returns its output's path.
std::string finish(const fs::path& root, const char* kind, const Json& request,
                   const std::string& complete_type) {
  ServerProcess server(root, kind);
  WsTestClient client(server.port());
  std::vector<std::string> names;
  // The tree arrives without being asked for. It is checked before the job starts, when leftovers
  // of a killed run may still be on disk, so they must be hidden and not merely cleaned up later.
  collect_names(client.receive_type("file_tree")["data"], names);
  for (const std::string& name : names) {
    EXPECT_FALSE(is_transient_file_name(name)) << name;
    EXPECT_FALSE(is_work_folder_name(name)) << name;
  }
  load_manga(kind, client);
  client.send(request);
  // The path is relative to the server's root, so callers put the root in front of it. The server
  // is killed when this scope ends, after the output has been reported complete.
  return client.receive_type(complete_type, std::chrono::seconds(60))["output_path"];
}

// Starts the job, waits for `progress_count` progress messages and kills the server.
void start_and_kill(const fs::path& root, const char* kind, const Json& request,
                    const std::string& progress_type, int progress_count) {
  ServerProcess server(root, kind);
  WsTestClient client(server.port());
  load_manga(kind, client);
  client.send(request);
  // This is a lower limit: the server may have got further than the last message read by the time
  // the signal reaches it.
  for (int i = 0; i < progress_count; ++i) client.receive_type(progress_type, std::chrono::seconds(60));
  // Killed explicitly, because the client is destroyed before the server object. Left to the
  // destructors, the server could see the connection close first and react to that instead of
  // dying mid-job.
  server.kill();
}

TEST(CrashResume, ABookKilledMidRunResumesToTheSameOutputWithNothingLeftBehind) {
  test::TempDir uninterrupted;
  test::TempDir interrupted;
  // Two separate roots hold the same book, so the resumed output can be compared with one from a
  // run that was never cut.
  for (const auto* dir : {&uninterrupted, &interrupted})
    test::write_numbered_epub(dir->path() / "files" / "shelf" / "book.epub", 200);
  const Json request = {{"type", "translate_epub"}, {"file_path", "files/shelf/book.epub"}};

  const std::string expected_path =
      finish(uninterrupted.path(), "epub", request, "epub_translation_complete");
  const std::string expected = read_file(uninterrupted.path() / expected_path);

  start_and_kill(interrupted.path(), "epub", request, "epub_translation_progress", 60);
  const fs::path shelf = interrupted.path() / "files" / "shelf";
  // Parsing throws on a truncated file, so this line is already part of the check.
  const Json progress = Json::parse(read_file(shelf / "book_translation_progress.json"));
  EXPECT_TRUE(progress.contains("completed"));  // the file is whole, whatever the moment
  // What a crash in the middle of a checkpoint leaves: a temporary file of an
  // earlier process.
  test::write_file(shelf / ".book_translation_progress.json.pw-tmp-Zz9Yx8", "{\"segm");
  // The time is set back five minutes, so the file is older than the server that finishes the job.
  fs::last_write_time(shelf / ".book_translation_progress.json.pw-tmp-Zz9Yx8",
                      fs::file_time_type::clock::now() - std::chrono::minutes(5));

  const std::string resumed_path =
      finish(interrupted.path(), "epub", request, "epub_translation_complete");
  EXPECT_EQ(read_file(interrupted.path() / resumed_path), expected);
  EXPECT_EQ(transient_files_in(interrupted.path() / "files"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(shelf / "book_translation_progress.json"));
}

TEST(CrashResume, ATextFileKilledMidRunLeavesNoPartialOutput) {
  test::TempDir dir;
  std::string text;
  for (int i = 1; i <= 400; ++i) text += "line " + std::to_string(i) + "\n\n";
  test::write_file(dir.path() / "files" / "notes.txt", text);
  const Json request = {{"type", "translate_file"}, {"file_path", "files/notes.txt"}};

  start_and_kill(dir.path(), "text", request, "file_translation_progress", 50);
  // The output is written as the job goes, into a temporary file: never the output itself.
  EXPECT_FALSE(fs::exists(dir.path() / "files" / "notes_translation.txt"));
  // The kill leaves exactly one temporary file. The next run must hide it from the tree, which
  // finish() checks, and it must be gone by the end.
  EXPECT_EQ(transient_files_in(dir.path() / "files").size(), 1u);

  const std::string output = finish(dir.path(), "text", request, "file_translation_complete");
  std::string expected;
  // The blank line after each text line is carried over untranslated.
  for (int i = 1; i <= 400; ++i) expected += "T(line " + std::to_string(i) + ")\n\n";
  EXPECT_EQ(read_file(dir.path() / output), expected);
  EXPECT_EQ(transient_files_in(dir.path() / "files"), std::vector<std::string>{});
}

TEST(CrashResume, AVolumeKilledMidRunResumesToTheSameVolume) {
  test::TempDir uninterrupted;
  test::TempDir interrupted;
  cv::Mat page(640, 640, CV_8UC3, cv::Scalar(255, 255, 255));
  // Four dark squares of 30 pixels on a white page. The column follows from the row: row 310 gives
  // 110 + 110 = 220, and row 431 gives 110 + 31 = 141.
  for (int row : {10, 130, 310, 431}) page(cv::Rect(110 + row % 200, row, 30, 30)).setTo(cv::Scalar(20, 20, 20));
  for (const auto* dir : {&uninterrupted, &interrupted}) {
    const fs::path models = dir->path() / "models";
    fs::create_directories(models / "detection");
    fs::copy_file(fs::path(PW_TEST_MODELS_DIR) / "detector-rows.onnx",
                  models / "detection" / "model-v8-1l.onnx");
    fs::copy(fs::path(PW_TEST_MODELS_DIR) / "ocr" / "ocr_model", models / "ocr_model");
    const fs::path pages = dir->path() / "pages";
    fs::create_directories(pages);
    for (int i = 1; i <= 6; ++i) cv::imwrite((pages / (std::to_string(i) + ".png")).string(), page);
    fs::create_directories(dir->path() / "files");
    // Run from inside the pages folder so that the archive holds bare file names. The relative
    // target needs the files folder, which is why that is created first.
    ASSERT_EQ(std::system(("cd '" + pages.string() + "' && zip -q ../files/vol.cbz *.png").c_str()), 0);
  }
  const Json request = {{"type", "translate_volume"}, {"job_id", "v"}, {"path", "files/vol.cbz"}};

  const std::string expected_path = finish(uninterrupted.path(), "manga", request, "volume_complete");
  EXPECT_EQ(expected_path, "files/vol_translated.cbz");
  const std::string expected = read_file(uninterrupted.path() / expected_path);

  start_and_kill(interrupted.path(), "manga", request, "volume_page_complete", 3);
  EXPECT_FALSE(fs::exists(interrupted.path() / "files" / "vol_translated.cbz"));
  const Json progress =
      Json::parse(read_file(interrupted.path() / "files" / "vol_translation_progress.json"));
  // At least three, not exactly: more pages may have been finished between the third message and
  // the kill.
  EXPECT_GE(progress["completed"].get<int>(), 3);

  const std::string resumed_path = finish(interrupted.path(), "manga", request, "volume_complete");
  // The archives are compared byte for byte, so their entries, order and metadata must match as
  // well as the pages.
  EXPECT_EQ(read_file(interrupted.path() / resumed_path), expected);
  EXPECT_EQ(transient_files_in(interrupted.path() / "files"), std::vector<std::string>{});
}

}  // namespace
}  // namespace pw
