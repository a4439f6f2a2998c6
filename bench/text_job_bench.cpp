// End-to-end speed of a text-file job: a 100,000-line file translated by an
// instant in-process backend while one WebSocket client receives every
// progress message; then the peak resident memory of a 200 MB input.
//
//   build/text_job_bench

#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "handlers/text_jobs.hpp"
#include "echo_backend.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"

namespace {

using namespace pw;

// Writes the input, starts the job as a client and waits for its end. The result is the time from
// sending the request to receiving the completion message; writing the file and connecting are
// left out.
double run_job(test::ServerHarness& server, const std::string& name, std::size_t lines,
               std::size_t line_length, int chunk_size, long& messages) {
  {
    // The stream closes at the end of this block, so the file is complete on disk before the job
    // is requested.
    std::ofstream out(server.files() / name);
    const std::string line(line_length, 'x');
    for (std::size_t i = 0; i < lines; ++i) out << line << i << '\n';
  }
  test::WsTestClient client(server.port());
  client.receive_type("file_tree");
  const auto start = std::chrono::steady_clock::now();
  client.send_text(R"({"type":"translate_file","file_path":"files/)" + name + R"(","chunk_size":)" +
                   std::to_string(chunk_size) + "}");
  messages = 0;
  for (;;) {
    // The ten minutes limit the wait for each message, not the whole job. Messages of other types
    // are passed over.
    Json message = client.receive(std::chrono::minutes(10));
    const std::string type = message.value("type", "");
    if (type == "file_translation_progress") ++messages;
    if (type == "file_translation_complete") break;
    if (type == "file_translation_error") throw std::runtime_error(message.dump());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  bench::EchoJobServer<TextJobsDispatcher> echo;
  test::ServerHarness& server = echo.server;

  long messages = 0;
  const double seconds = run_job(server, "lines.txt", 100'000, 40, 1, messages);
  std::printf(
      "100,000 lines, chunk size 1: %.2f s, %.0f lines/s end to end (%ld progress messages)\n",
      seconds, 100'000 / seconds, messages);

  // Each line is 94 characters plus its number and a newline, about 101 bytes, which over
  // 2,000,000 lines makes roughly 200 MB.
  const double big_seconds = run_job(server, "big.txt", 2'000'000, 94, 1000, messages);
  rusage usage{};
  // Linux gives the peak in kilobytes, hence the division by 1024. It covers the whole life of the
  // process, the first job included.
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "200 MB input (2,000,000 lines, chunk size 1000): %.2f s, peak resident memory %ld MB\n",
      big_seconds, usage.ru_maxrss / 1024);
}
