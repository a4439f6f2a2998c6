/*
 * Splits a pipeline's text into argument lists without a shell, starts the programs joined by
 * pipes, and trades NUL-ended texts for NUL-ended answers with them. The constructor spawns the
 * programs in order and keeps three non-blocking descriptors: the first one's input, the last
 * one's output and the error stream they share. exchange_each runs a poll loop that writes, reads
 * and drains errors in turn, so that neither side waits on a full pipe, and exchange is its
 * one-text case. Failures and timeouts inside that loop go through stop(), which empties pids_, so
 * later non-empty exchanges throw. program_output stands apart and runs a single program to its
 * end.
 */
#include "translators/process_pipeline.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace pw {

namespace {

using Clock = std::chrono::steady_clock;

// Counted in bytes, so the kept tail may begin in the middle of a line.
constexpr std::size_t kErrorTail = 2000;

// Splits `text` into commands and words; see parse_pipeline.
class PipelineReader {
 public:
  PipelineReader(std::string_view text, std::string_view option1, std::string_view option2)
      : text_(text), options_{option1, option2} {}

  // `a -z 'b c'|d` gives {a, -z, b c} and {d}. The last command has no '|' after it, hence the
  // extra end_command after the loop, which also refuses an empty text or a trailing '|'.
  std::vector<CommandLine> read() {
    CommandLine command;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++at_;
      } else if (c == '|') {
        end_command(command);
        ++at_;
      } else {
        if (auto word = read_word()) command.push_back(std::move(*word));
      }
    }
    end_command(command);
    return std::move(commands_);
  }

 private:
  [[noreturn]] void refuse(const std::string& why) const {
    throw std::runtime_error("Not a plain pipeline (" + why + "): " + std::string(text_));
  }

  void end_command(CommandLine& command) {
    if (command.empty()) refuse("an empty command");
    commands_.push_back(std::move(command));
    // A moved-from vector's content is unspecified; clearing makes it empty for the next command.
    command.clear();
  }

  // A word, or nothing for an option variable that is empty.
  std::optional<std::string> read_word() {
    // Adjacent pieces join into one word as in a shell: a'b c'"d" gives `ab cd`.
    std::string word;
    // Tells an empty option, which is dropped, from a written '' or "", which stays as an empty
    // argument.
    bool variable_only = false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '|') break;
      if (c == '\'') {
        const std::size_t end = text_.find('\'', at_ + 1);
        if (end == std::string_view::npos) refuse("an open quote");
        word.append(text_.substr(at_ + 1, end - at_ - 1));
        at_ = end + 1;
      } else if (c == '"') {
        const std::size_t end = text_.find('"', at_ + 1);
        if (end == std::string_view::npos) refuse("an open quote");
        const std::string_view inside = text_.substr(at_ + 1, end - at_ - 1);
        // A shell still acts on these three inside double quotes, while single quotes take
        // everything literally, so only this branch looks for them.
        if (inside.find_first_of("$`\\") != std::string_view::npos)
          refuse("an expansion inside quotes");
        word.append(inside);
        at_ = end + 1;
      } else if (c == '$') {
        if (at_ + 1 >= text_.size() || (text_[at_ + 1] != '1' && text_[at_ + 1] != '2'))
          refuse("a variable");
        // With an empty option, `x$1` still gives the word x; only a variable standing by itself
        // may vanish.
        const bool alone = word.empty() && (at_ + 2 >= text_.size() || text_[at_ + 2] == ' ' ||
                                            text_[at_ + 2] == '|' || text_[at_ + 2] == '\t' ||
                                            text_[at_ + 2] == '\n');
        // '1' maps to index 0 and '2' to index 1. The value is appended without being scanned, so
        // a blank or '|' inside an option does not split the word.
        word.append(options_[text_[at_ + 1] - '1']);
        variable_only = alone;
        at_ += 2;
      } else if (std::string_view(";&<>`\\(){}*?~#!").find(c) != std::string_view::npos) {
        // Quoted text never gets here, so '*' in quotes is ordinary while a bare * is refused,
        // even in the middle of a word.
        refuse(std::string("'") + c + "'");
      } else {
        word.push_back(c);
        ++at_;
      }
    }
    if (variable_only && word.empty()) return std::nullopt;
    return word;
  }

  // Borrowed, like options_: the caller's strings must outlive the reader.
  std::string_view text_;
  std::string_view options_[2];
  std::size_t at_ = 0;
  std::vector<CommandLine> commands_;
};

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that has since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns both ends. An end that must outlive the object is taken out with std::exchange(..., -1),
// which the destructor then skips.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of programs started elsewhere in the process. A stray
    // copy of a write end would keep its reader from ever seeing end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("Could not make a pipe: ") + std::strerror(errno));
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// The process's environment with the locale set to UTF-8.
std::vector<std::string> child_environment() {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view variable(*entry);
    // The inherited entries are left out rather than followed by new ones, since a lookup may stop
    // at the first match. LC_ALL overrides the other LC_ variables, so those can stay.
    if (variable.starts_with("LC_ALL=") || variable.starts_with("LANG=")) continue;
    result.emplace_back(variable);
  }
  result.emplace_back("LC_ALL=C.UTF-8");
  result.emplace_back("LANG=C.UTF-8");
  return result;
}

// Starts `command` with the given standard streams (an error stream of -1:
// /dev/null) in process group `group` (0: a group of its own).
pid_t spawn(const CommandLine& command, int input, int output, int errors, pid_t group) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  if (errors >= 0)
    posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so this must follow the dup2 calls that still
  // need the pipe descriptors.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, and the constructor ignores SIGPIPE in this
  // process. With the default restored, a program writing to an ended neighbour is ended too.
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  // The signal mask is inherited as well; an empty one keeps signals blocked in the calling thread
  // from being blocked in the program.
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, group);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  // The pointers borrow from `command`, and those in envp from `environment`, so both must live
  // until posix_spawn returns.
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment();
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn does not search PATH, and it returns the error number instead of setting errno.
  const int error =
      posix_spawn(&pid, command.front().c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    throw std::runtime_error("Could not start " + command.front() + ": " + std::strerror(error));
  return pid;
}

void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Rounds down, so under 1 ms left gives 0, which the callers take as expired. The cap of 1 << 30
// ms, about 12 days, keeps the value within poll's int.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

void keep_tail(std::string& text) {
  if (text.size() > kErrorTail) text.erase(0, text.size() - kErrorTail);
}

}  // namespace

std::vector<CommandLine> parse_pipeline(std::string_view text, std::string_view option1,
                                        std::string_view option2) {
  return PipelineReader(text, option1, option2).read();
}

ProcessPipeline::ProcessPipeline(const std::vector<CommandLine>& commands) {
  if (commands.empty()) throw std::runtime_error("A pipeline needs a program");
  // Writing to programs that have ended must fail, not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  // Whatever is not handed over below is closed by these two objects, including our copies of
  // first.read and errors.write, which belong to the programs.
  Pipe first;
  Pipe errors;
  try {
    // The read end the next program gets. For two commands, the first reads `first` and writes
    // pipe A, the second reads A and writes pipe B, and B's read end becomes output_.
    int input = first.read;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (commands[i].empty()) throw std::runtime_error("A pipeline's command is empty");
      Pipe next;
      const pid_t pid = spawn(commands[i], input, next.write, errors.write, group_);
      // The first program leads the group and the others join it. It is not reaped before stop(),
      // so its id cannot be reused for another process meanwhile.
      if (group_ == 0) group_ = pid;
      pids_.push_back(pid);
      // The program has its own copy now. first.read is left to its Pipe, which would otherwise
      // close it a second time.
      if (input != first.read) ::close(input);
      input = std::exchange(next.read, -1);
      if (i + 1 == commands.size()) output_ = input;
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the programs already started must be
    // stopped here.
    close_fd(output_);
    stop();
    throw;
  }
  input_ = std::exchange(first.write, -1);
  error_stream_ = std::exchange(errors.read, -1);
  // Only our ends change: the two ends of a pipe have separate status flags, so the programs keep
  // ordinary blocking streams.
  set_nonblocking(input_);
  set_nonblocking(output_);
  set_nonblocking(error_stream_);
}

ProcessPipeline::~ProcessPipeline() {
  stop();
}

// Can be called repeatedly, since it leaves the descriptors at -1, no pids and no group. Killing
// comes before waiting, or waitpid could block on a program that is still working.
void ProcessPipeline::stop() {
  close_fd(input_);
  close_fd(output_);
  close_fd(error_stream_);
  // A negative pid addresses the whole group. The check matters because kill(0, ...) would signal
  // our own group.
  if (group_ > 0) ::kill(-group_, SIGKILL);
  for (pid_t pid : pids_) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pids_.clear();
  group_ = 0;
}

// Reads until the non-blocking stream is empty or closed, then trims, so errors_ may exceed the
// limit only while this runs.
void ProcessPipeline::read_errors() {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(error_stream_, buffer, sizeof buffer);
    if (got <= 0) break;
    errors_.append(buffer, static_cast<std::size_t>(got));
  }
  keep_tail(errors_);
}

std::string ProcessPipeline::exchange(std::string_view input, std::chrono::milliseconds limit) {
  std::string answer;
  const std::string text(input);
  exchange_each({&text, 1}, {&limit, 1},
                [&](std::size_t, std::string reply) { answer = std::move(reply); });
  return answer;
}

void ProcessPipeline::exchange_each(std::span<const std::string> inputs,
                                    std::span<const std::chrono::milliseconds> limits,
                                    const std::function<void(std::size_t, std::string)>& answered) {
  // `limits` needs an entry for each input, as it is indexed by the text being awaited.
  if (inputs.empty()) return;
  if (!running()) throw std::runtime_error("The programs have stopped");
  auto fail = [&](const std::string& why) {
    // Must come before stop(), which closes the error stream and would lose the programs' last
    // words.
    read_errors();
    stop();
    throw std::runtime_error(why);
  };
  auto time_out = [&] {
    stop();
    throw PipelineTimeout("no answer in time");
  };
  // Bytes after the last answer's NUL begin this answer; a whole answer
  // there means the programs answered twice and are out of step.
  std::string answer = std::exchange(unread_, {});
  if (answer.find('\0') != std::string::npos) fail("the programs are out of step");
  // For the text "abc", offset 3 means the NUL is due and 4 means the text is done. An answer is
  // accepted only while reading < sending.
  std::size_t sending = 0;  // the text being written
  std::size_t offset = 0;   // how much of it (its NUL the last byte) is written
  std::size_t reading = 0;  // the text whose answer is being read
  Clock::time_point deadline = Clock::now() + limits[0];
  char buffer[65536];
  while (reading < inputs.size()) {
    // poll skips a negative descriptor. Once everything is sent, input_ stays out, since a
    // writable pipe would wake the loop again and again.
    pollfd watched[3] = {{output_, POLLIN, 0}, {error_stream_, POLLIN, 0}, {-1, POLLOUT, 0}};
    if (sending < inputs.size()) watched[2].fd = input_;
    const int wait = remaining_ms(deadline);
    if (wait == 0) time_out();
    const int ready = ::poll(watched, 3, wait);
    if (ready < 0 && errno != EINTR) fail(std::string("poll failed: ") + std::strerror(errno));
    // After an interruption or an expired wait, the top of the loop works out the remaining time
    // anew and decides.
    if (ready <= 0) continue;
    if (watched[1].revents) read_errors();
    if (watched[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
      // Later texts follow at once: the programs work on several at a time.
      while (sending < inputs.size()) {
        const std::string& text = inputs[sending];
        ssize_t put = 0;
        if (offset < text.size()) {
          put = ::write(input_, text.data() + offset, text.size() - offset);
        } else {
          const char nul = '\0';
          put = ::write(input_, &nul, 1);
        }
        // With SIGPIPE ignored, a closed pipe shows up here as EPIPE.
        if (put < 0 && errno != EAGAIN && errno != EINTR) fail("the programs stopped reading");
        // The pipe is full or the write was interrupted; offset remembers the place for the next
        // round.
        if (put <= 0) break;
        offset += static_cast<std::size_t>(put);
        if (offset > text.size()) {
          ++sending;
          offset = 0;
        }
      }
    }
    if (watched[0].revents) {
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got == 0) fail("the programs ended");
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        fail(std::string("reading failed: ") + std::strerror(errno));
      }
      std::string_view chunk(buffer, static_cast<std::size_t>(got));
      // A chunk may hold several answers or part of one. "ab\0cd" completes an answer ending in
      // "ab" and leaves "cd" as the start of the next.
      for (std::size_t nul; (nul = chunk.find('\0')) != std::string_view::npos;) {
        answer.append(chunk.substr(0, nul));
        chunk.remove_prefix(nul + 1);
        // An answer before its text ended: only a failing program does that,
        // and what follows would be read as the next text.
        if (reading >= sending) fail("the programs answered before the text ended");
        if (reading >= inputs.size()) fail("the programs are out of step");
        answered(reading, std::exchange(answer, {}));
        ++reading;
        // The clock restarts with each answer, so a limit covers one text and not the whole call.
        if (reading < inputs.size()) deadline = Clock::now() + limits[reading];
      }
      if (reading < inputs.size())
        answer.append(chunk);
      else
        unread_.assign(chunk);
    }
  }
}

std::string program_output(const CommandLine& command, std::chrono::milliseconds limit) {
  if (command.empty()) throw std::runtime_error("No program to run");
  Pipe input;
  Pipe output;
  const pid_t pid = spawn(command, input.read, output.write, -1, 0);
  // Closing our write end gives the program end of file on its input at once. Our copy of
  // output.write must go too, or the read below would never return 0.
  close_fd(input.read);
  close_fd(input.write);
  close_fd(output.write);
  set_nonblocking(output.read);
  std::string result;
  const Clock::time_point deadline = Clock::now() + limit;
  bool ended = false;
  char buffer[8192];
  while (!ended) {
    pollfd watched{output.read, POLLIN, 0};
    const int wait = remaining_ms(deadline);
    if (wait == 0) break;
    if (::poll(&watched, 1, wait) <= 0) continue;
    const ssize_t got = ::read(output.read, buffer, sizeof buffer);
    // A failed read changes nothing, and the loop tries again until the deadline.
    if (got > 0) result.append(buffer, static_cast<std::size_t>(got));
    if (got == 0) ended = true;
  }
  // The program has not been waited for yet, so the pid is still its own. The wait that follows
  // reaps it in either case.
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) throw std::runtime_error(command.front() + " did not finish in time");
  // Being ended by a signal counts as failure, just like a non-zero exit status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(command.front() + " failed");
  return result;
}

}  // namespace pw
