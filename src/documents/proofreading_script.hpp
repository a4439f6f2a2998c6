#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// The script of a translated work, for proofreading outside: every block of
// every page (or every segment of a book) with its source and translation.
// A block's address is its page (a page's file name, a volume page's name;
// empty for a book) and its number on that page (a block's place in the
// reading order; a book's segment, from 1). Its hash is a short digest of
// the source and translation as exported, so an import can tell a block
// changed in the workspace since.
struct ScriptBlock {
  std::string page;
  long long block = 0;
  std::string source;
  std::string translation;
  std::string hash;

  std::string address() const;  // "p01.png #3", "#12" for a book segment
};

struct Script {
  std::string path;  // the workspace path of the work ("files/ch1")
  std::vector<ScriptBlock> blocks;
};

enum class ScriptFormat { txt, json, csv };

std::optional<ScriptFormat> script_format_named(std::string_view name);
const char* script_format_name(ScriptFormat format);

// The digest of a block's source and translation: 12 hex digits.
std::string script_hash(std::string_view source, std::string_view translation);

// The largest script an import reads.
inline constexpr std::size_t kMaxScriptBytes = 50u * 1024 * 1024;

// A script that cannot be read: the text names the line where it can.
class ScriptFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The script in the given form:
// - txt, for people: a few lines of explanation, then each block under a
//   header line "=== <page> #<block> [<hash>]", its source on lines starting
//   with "> ", its translation on the lines after. A translation line that
//   starts with "===", ">" or "\" is written with a "\" before it; blank
//   lines around a translation are not part of it.
// - csv, for spreadsheets: UTF-8 with a byte-order mark, a header row
//   (page, block, source, translation, hash), fields quoted as RFC 4180
//   says, lines ended by CRLF.
// - json, for tools: {path, blocks: [{page, block, source, translation, hash}]}.
std::string write_script(const Script& script, ScriptFormat format);

// Reads a script back; throws ScriptFormatError. A CSV is read with or
// without its byte-order mark, with CRLF or LF.
Script read_script(std::string_view text, ScriptFormat format);

}  // namespace pw
