// The first page of a fresh server, through the server executable: each
// executable given (say, builds before and after a change) is started in a
// temporary base directory holding the default engines (the detector in
// models/default, Tesseract) and the fonts, with an LLM service on loopback
// that answers at once. One WebSocket client makes that service the engine,
// loads the manga module and translates one page of 1600 x 1131 with eight
// bubbles.
// Times the load, the page and both together; executables alternate over the
// rounds, and each figure is the median, given beside the first executable's,
// with the stage times the pipeline prints on its console.
// Needs port 8765 free.
//
//   build/first_page_bench [rounds] <executable>...

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <thread>

#include "support/bubble_pages.hpp"
#include "support/fake_chat_service.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"

// POSIX leaves this declaration to the program. first_page hands it to posix_spawn, so each server
// inherits the environment of the bench.
extern char** environ;

namespace {

using namespace pw;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One port serves every run because first_page waits for its server to end before the next one
// starts. A foreign listener here would be the one connect reaches.
constexpr std::uint16_t kPort = 8765;

// Seconds of one server's run. The load and page figures are measured from the client's side, so
// they include the message round trips.
struct Times {
  double load = 0;
  double page = 0;
  std::map<std::string, double> stages;  // the pipeline's own timings, from its console
};

// "Detection time: 0.25s" lines of the pipeline's console.
std::map<std::string, double> stage_times(const fs::path& console) {
  std::map<std::string, double> stages;
  std::ifstream in(console);
  // The whole line has to match, so other console output is skipped. "Detection time: 0.25s" gives
  // the key "Detection" and the value 0.25.
  const std::regex line(R"(^(.+) time: ([0-9.]+)s$)");
  std::smatch match;
  // A stage printed more than once is summed: lines of 0.10 and 0.15 count as 0.25. A console file
  // that cannot be opened gives an empty map.
  for (std::string text; std::getline(in, text);)
    if (std::regex_match(text, match, line)) stages[match[1]] += std::stod(match[2]);
  return stages;
}

// A base directory with the executable (and the modules beside it) in bin/.
void lay_out(const fs::path& base, const fs::path& executable, const cv::Mat& page) {
  fs::create_directories(base / "bin");
  // The copy gets a fixed name whatever the given executable is called, since first_page starts
  // bin/pagewright.
  fs::copy_file(executable, base / "bin" / "pagewright");
  for (const auto& entry : fs::directory_iterator(executable.parent_path())) {
    const std::string name = entry.path().filename().string();
    // Modules come from the executable's own directory, so each build compared runs with the
    // modules built beside it.
    if (name.starts_with("pagewright_") && name.ends_with(".so"))
      fs::copy_file(entry.path(), base / "bin" / name);
  }
  fs::create_directories(base / "Inpainting");
  // Fonts and models are linked to the source tree, so no run spends time copying them.
  fs::create_directory_symlink(fs::path(PW_SOURCE_DIR) / "Inpainting" / "fonts",
                               base / "Inpainting" / "fonts");
  fs::create_directories(base / "models");
  fs::create_directory_symlink(fs::path(PW_SOURCE_DIR) / "models" / "default",
                               base / "models" / "default");
  // The page lands where the translation request in first_page looks for it, as files/p01.png.
  fs::create_directories(base / "files");
  cv::imwrite((base / "files" / "p01.png").string(), page);
}

// Retries until the server accepts a WebSocket client, because the constructor throws while
// nothing listens yet. This wait comes before either clock starts, so process start-up is in
// neither figure.
std::unique_ptr<test::WsTestClient> connect(pid_t server) {
  const auto deadline = Clock::now() + 60s;
  for (;;) {
    try {
      return std::make_unique<test::WsTestClient>(kPort);
    } catch (const std::exception&) {
      int status = 0;
      // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended,
      // so an early exit is reported at once instead of after the 60 seconds.
      if (waitpid(server, &status, WNOHANG) == server)
        throw std::runtime_error("the server ended before it listened");
      if (Clock::now() > deadline) throw std::runtime_error("the server does not listen");
      std::this_thread::sleep_for(5ms);
    }
  }
}

// Drops messages of other types, so a caller must wait for replies in the order they arrive: one
// skipped here cannot be awaited later. An empty failure type turns the error check off.
Json receive_until(test::WsTestClient& client, const std::string& type,
                   const std::string& failure = "") {
  for (;;) {
    // The limit applies to each message, not to the whole wait.
    Json message = client.receive(5min);
    const std::string got = message.value("type", "");
    if (got == type) return message;
    if (!failure.empty() && got == failure) throw std::runtime_error(message.dump());
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One complete run in a new temporary directory, so nothing an earlier run wrote there is found by
// this one.
Times first_page(const fs::path& executable, const cv::Mat& page, test::FakeChatService& chat) {
  test::TempDir dir;
  lay_out(dir.path(), executable, page);
  // This string has to outlive the spawn call, since argv points into it.
  const std::string exe = (dir.path() / "bin" / "pagewright").string();
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const fs::path console = dir.path() / "console.log";
  // Descriptor 1 goes to the file stage_times reads later, and descriptor 2 is discarded. Both are
  // opened in the child, so the bench keeps its own output.
  posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t server = 0;
  // posix_spawn returns the error number itself, so any nonzero value is a failure.
  if (posix_spawn(&server, exe.c_str(), &actions, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start " + exe);
  posix_spawn_file_actions_destroy(&actions);
  Times times;
  // The child is running from here on, so every failure has to pass through the catch below, or
  // the server would outlive the run and keep the port.
  try {
    auto client = connect(server);
    receive_until(*client, "file_tree");
    client->send(Json{{"type", "configure_litellm"},
                      {"model", "openai/fake-model"},
                      {"api_base", chat.base_url()}});
    receive_until(*client, "litellm_configured");
    // Both steps are answered by the same message type, so each reply is awaited before the next
    // request is sent.
    for (const char* step : {"load_translator", "set_translator"}) {
      client->send(Json{{"type", step}, {"backend", "litellm"}});
      const Json reply = receive_until(*client, "translator_status");
      if (!reply.value("success", false))
        throw std::runtime_error("the LLM service backend did not start: " + reply.dump());
    }

    // The clock starts once the engine is set, so its configuration is not part of the load time.
    auto start = Clock::now();
    client->send_text(R"({"type":"load_manga_module","source_lang":"ja","target_lang":"en"})");
    // Status messages with other states are passed over until the module is ready or has failed.
    for (;;) {
      const Json status = receive_until(*client, "manga_module_status");
      if (status["state"] == "ready") break;
      if (status["state"] == "error") throw std::runtime_error(status.dump());
    }
    times.load = seconds_since(start);

    start = Clock::now();
    client->send_text(
        R"({"type":"translate_manga_image","job_id":"b1","file_path":"files/p01.png","source_lang":"ja","target_lang":"en"})");
    receive_until(*client, "manga_translation_result", "manga_translation_error");
    times.page = seconds_since(start);
    client->close();
  } catch (...) {
    // SIGKILL cannot be caught, so the wait that follows does not depend on the server shutting
    // down by itself.
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    throw;
  }
  kill(server, SIGTERM);
  // Waiting before the console is read means the server can add no more lines to it, and that its
  // port is released for the next run.
  waitpid(server, nullptr, 0);
  times.stages = stage_times(console);
  return times;
}

// Sorts its own copy. An even count gives the upper middle value, the third smallest of four, and
// the list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  int rounds = 5;
  // A first argument made of digits alone is the round count, raised to 1 if it is 0. Anything
  // else is taken as an executable.
  if (argc > 1 && std::all_of(argv[1], argv[1] + std::strlen(argv[1]), ::isdigit)) {
    rounds = std::max(1, std::atoi(argv[1]));
    first = 2;
  }
  std::vector<fs::path> executables(argv + first, argv + argc);
  if (executables.empty()) {
    std::fprintf(stderr, "usage: first_page_bench [rounds] <executable>...\n");
    return 2;
  }
  std::vector<test::PageBlock> blocks;
  const auto& lines = test::japanese_lines();
  for (std::size_t i = 0; i < 8; ++i)
    blocks.push_back({lines[i % lines.size()], true, 30, 6, test::kCjkFont});
  // The page is built once, so every executable and round translates the same image.
  const cv::Mat page = test::make_bubble_page({1600, 1131}, blocks, 7).image;

  test::FakeChatService chat;
  std::vector<std::vector<Times>> runs(executables.size());
  try {
    // Rounds form the outer loop, so two executables run as A, B, A, B and a slow drift of the
    // machine touches both alike.
    for (int round = 0; round < rounds; ++round)
      for (std::size_t i = 0; i < executables.size(); ++i)
        runs[i].push_back(first_page(executables[i], page, chat));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "first page: %s\n", e.what());
    return 1;
  }

  std::printf("first page of a fresh server (median of %d): load + page\n", rounds);
  double anchor = 0;
  for (std::size_t i = 0; i < executables.size(); ++i) {
    std::vector<double> load, page_time, total;
    // A stage has samples only from the runs that printed it, so its median may cover fewer runs
    // than the others.
    std::map<std::string, std::vector<double>> stages;
    for (const Times& t : runs[i]) {
      load.push_back(t.load);
      page_time.push_back(t.page);
      total.push_back(t.load + t.page);
      for (const auto& [stage, seconds] : t.stages) stages[stage].push_back(seconds);
    }
    // The median of the sums, not the sum of the medians: loads 1, 2, 9 with pages 5, 1, 1 give 6
    // here, not 3.
    const double sum = median(total);
    if (i == 0) anchor = sum;
    std::printf("  %s: load %.3f s, page %.3f s, both %.3f s", executables[i].c_str(),
                median(load), median(page_time), sum);
    if (i == 0)
      std::printf(" (anchor)\n");
    else
      std::printf(", ratio to the anchor %.3f (target <= 1.05)\n", sum / anchor);
    std::printf("   ");
    for (const auto& [stage, seconds] : stages)
      std::printf(" %s %.3f s;", stage.c_str(), median(seconds));
    std::printf("\n");
  }
  return 0;
}
