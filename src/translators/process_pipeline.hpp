#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// One program and its arguments; the first element names the program.
using CommandLine = std::vector<std::string>;

// Reads a shell pipeline of plain commands ("lt-proc -z 'a.bin' | tagger -g $2 b.prob"):
// commands split at '|', words at blanks, quotes taken away, `$1` and `$2`
// replaced by the given options (dropped when empty). Anything else a shell
// would act on (redirections, other variables, substitutions, ';', '&',
// backslashes) is refused with std::runtime_error, so the text is never run
// by a shell.
std::vector<CommandLine> parse_pipeline(std::string_view text, std::string_view option1,
                                        std::string_view option2);

// The programs gave no answer in the time allowed.
class PipelineTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Programs started once and kept running, each reading the one before it:
// texts go in one at a time, each ended by a NUL, and the answer is what
// comes out before the next NUL (the programs' null-flush mode). The
// programs run in a process group of their own, in the C.UTF-8 locale, with
// no descriptor of ours but their pipes. Not thread-safe.
class ProcessPipeline {
 public:
  // The programs are named by full path. Throws std::runtime_error when one
  // cannot be started (the ones started are stopped).
  explicit ProcessPipeline(const std::vector<CommandLine>& commands);
  ~ProcessPipeline();
  ProcessPipeline(const ProcessPipeline&) = delete;
  ProcessPipeline& operator=(const ProcessPipeline&) = delete;

  // Sends `input` and a NUL and returns the answer. When none comes within
  // `limit` (PipelineTimeout), or the programs end (std::runtime_error),
  // they are killed and this throws; the pipeline is then stopped for good.
  std::string exchange(std::string_view input, std::chrono::milliseconds limit);
  // The same for several texts, written one after another without waiting,
  // so each program works on its own text at once; `answered` hears each
  // answer in order as it comes. `limits[i]` is the time text i may take
  // after the answer before it.
  void exchange_each(std::span<const std::string> inputs,
                     std::span<const std::chrono::milliseconds> limits,
                     const std::function<void(std::size_t, std::string)>& answered);
  bool running() const { return !pids_.empty(); }
  // The last lines the programs wrote to their error stream.
  const std::string& errors() const { return errors_; }

 private:
  void stop();
  void read_errors();

  std::vector<pid_t> pids_;
  pid_t group_ = 0;
  int input_ = -1;   // the first program's standard input
  int output_ = -1;  // the last program's standard output
  int error_stream_ = -1;
  std::string errors_;
  std::string unread_;  // what came after an answer's NUL
};

// Runs one program to its end and returns its standard output; throws
// std::runtime_error when it cannot start, fails, or runs past `limit`.
std::string program_output(const CommandLine& command, std::chrono::milliseconds limit);

}  // namespace pw
