/*
 * Reads a file in blocks and hands out its lines one at a time. next() searches the decoded text
 * and calls refill() when it holds no complete line. Bytes of a cut UTF-8 sequence and an
 * undecided CR wait for the next block.
 */
#include "documents/text_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"

namespace pw {

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

}  // namespace

TextLineReader::TextLineReader(const std::filesystem::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Throwing here skips the destructor, but no descriptor is open yet.
  if (fd_ < 0) throw io_failure("Could not open", path);
}

TextLineReader::~TextLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool TextLineReader::refill() {
  if (at_end_) return false;
  std::string block = std::move(undecoded_);
  const std::size_t kept = block.size();
  block.resize(kept + kBlockBytes);
  ssize_t n;
  // A read interrupted by a signal is tried again.
  do n = ::read(fd_, block.data() + kept, kBlockBytes);
  while (n < 0 && errno == EINTR);
  if (n < 0) throw io_failure("Could not read", path_);
  block.resize(kept + static_cast<std::size_t>(n));
  // Only a read of 0 bytes is the end; a short read is not. That last call still returns true, so
  // next() looks again at a CR it held back.
  at_end_ = n == 0;
  // At the end nothing can complete a cut sequence, so it is decoded as it is.
  const std::size_t cut = at_end_ ? 0 : incomplete_utf8_tail(block);
  undecoded_.assign(block, block.size() - cut, cut);
  block.resize(block.size() - cut);
  // Drops the lines already handed out, so memory holds about a block plus any unfinished line.
  decoded_.erase(0, position_);
  position_ = 0;
  decoded_ += decode_utf8_lossy(block);
  return true;
}

std::optional<TextLine> TextLineReader::next() {
  for (;;) {
    const std::size_t end = decoded_.find_first_of("\r\n", position_);
    // A CR at the end of what is decoded may be the first half of a CRLF.
    const bool undecided =
        end != std::string::npos && decoded_[end] == '\r' && end + 1 == decoded_.size() && !at_end_;
    // If one block ends in "a\r" and the next starts with "\n", waiting gives one CRLF line
    // instead of two lines.
    if (end != std::string::npos && !undecided) {
      TextLine line{decoded_.substr(position_, end - position_), TextLine::Ending::lf};
      position_ = end + 1;
      if (decoded_[end] == '\r') {
        const bool crlf = position_ < decoded_.size() && decoded_[position_] == '\n';
        line.ending = crlf ? TextLine::Ending::crlf : TextLine::Ending::cr;
        if (crlf) ++position_;
      }
      return line;
    }
    if (!refill()) {
      if (position_ >= decoded_.size()) return std::nullopt;
      TextLine last{decoded_.substr(position_), TextLine::Ending::none};
      position_ = decoded_.size();
      return last;
    }
  }
}

// Uses the same blank test as non_blank_lines. An empty file gives 0.
std::size_t count_non_blank_lines(const std::filesystem::path& path) {
  TextLineReader reader(path);
  std::size_t count = 0;
  while (std::optional<TextLine> line = reader.next())
    if (!trim_unicode(line->text).empty()) ++count;
  return count;
}

}  // namespace pw
