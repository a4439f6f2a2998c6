/*
 * Translates between plain text and the stream Apertium's programs read and write. Each direction
 * is a single pass that decides by the character at hand whether to copy, escape, wrap or drop.
 * The two depend on each other: what the first escapes or wraps is what lets the second tell the
 * text's own characters from the programs' marks. Both work byte by byte, and as the characters
 * they look for are ASCII, UTF-8 sequences pass through whole.
 */
#include "translators/apertium_stream.hpp"

#include <cctype>

namespace pw {

namespace {

// Characters with a meaning in the stream.
bool special(char c) {
  // `#` and `*` are left out because to_apertium_stream() deals with them before it asks here;
  // append_escaped() adds them itself.
  switch (c) {
    case '\\':
    case '[':
    case ']':
    case '@':
    case '$':
    case '^':
    case '/':
    case '<':
    case '>':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (special(c) || c == '#' || c == '*') out.push_back('\\');
    out.push_back(c);
  }
}

void append_superblank(std::string& out, std::string_view text) {
  out.push_back('[');
  append_escaped(out, text);
  out.push_back(']');
}

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The length of a placeholder (`[[12]]`) at `at`, else 0.
std::size_t placeholder_at(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "[[") return 0;
  std::size_t end = at + 2;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  // At least one digit is required. For "[[12]]" at 0 the digits end at 4 and the length is 6,
  // while "[[]]" gives 0.
  if (end == at + 2 || text.substr(end, 2) != "]]") return 0;
  return end + 2 - at;
}

}  // namespace

std::string to_apertium_stream(std::string_view text, bool placeholders) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 4);
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    // A lone line break is wrapped too, so "a\nb" becomes "a[\nb" with the bracket closed before
    // the "b".
    if (blank(c)) {
      std::size_t end = at;
      while (end < text.size() && blank(text[end])) ++end;
      const std::string_view run = text.substr(at, end - at);
      // One space is an ordinary blank; anything more is kept as it is.
      if (run == " ")
        out.push_back(' ');
      else
        append_superblank(out, run);
      at = end;
    } else if (c == '#' || c == '*') {
      append_superblank(out, text.substr(at, 1));
      ++at;
    } else if (std::size_t length = placeholders ? placeholder_at(text, at) : 0; length > 0) {
      append_superblank(out, text.substr(at, length));
      at += length;
    } else {
      if (special(c)) out.push_back('\\');
      out.push_back(c);
      ++at;
    }
  }
  // from_apertium_stream() skips an empty superblank, so this adds nothing to the answer.
  out += "[]";
  return out;
}

std::string from_apertium_stream(std::string_view stream) {
  std::string out;
  out.reserve(stream.size());
  bool spaces = false;  // plain spaces seen and not yet written
  // Writes one space however many were seen, and none at the start or after a blank already
  // written.
  auto flush_space = [&] {
    if (spaces && !out.empty() && !blank(out.back())) out.push_back(' ');
    spaces = false;
  };
  for (std::size_t at = 0; at < stream.size();) {
    const char c = stream[at];
    if (c == ' ') {
      spaces = true;
      ++at;
    } else if (c == '\\' && at + 1 < stream.size()) {
      // Must come before the test for bare marks: an escaped `*` is text and stays, a bare one is
      // dropped.
      flush_space();
      out.push_back(stream[at + 1]);
      at += 2;
    } else if (c == '[') {
      // A superblank: its text as it was sent, blanks included.
      std::string inside;
      std::size_t end = at + 1;
      // An escaped `]` does not close the superblank; without a closing one, the rest of the
      // stream is taken as its text.
      while (end < stream.size() && stream[end] != ']') {
        if (stream[end] == '\\' && end + 1 < stream.size()) ++end;
        inside.push_back(stream[end]);
        ++end;
      }
      if (!inside.empty()) {
        // A superblank that starts with a blank brings its own spacing, so the waiting space is
        // dropped. Before one like `[#]` it is written.
        if (blank(inside.front()))
          spaces = false;
        else
          flush_space();
        out += inside;
      }
      at = end + 1;
    } else if (c == '*' || c == '#' || c == '@') {
      ++at;  // the mark of a word the programs did not know
    } else if (c == '\n' || c == '\r' || c == '\t') {
      // The text's own line breaks travel in superblanks, so a bare one counts as a plain space.
      spaces = true;
      ++at;
    } else {
      flush_space();
      out.push_back(c);
      ++at;
    }
  }
  while (!out.empty() && blank(out.back())) out.pop_back();
  return out;
}

}  // namespace pw
