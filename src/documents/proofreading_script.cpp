/*
 * Writes a proofreading script, a list of blocks with source, translation and hash, as txt, csv or
 * json, and reads an edited one back. write_script and read_script pick the format; each reader
 * builds the same Script, and input it cannot make sense of throws ScriptFormatError naming the
 * line or block where one is known. The writers and readers mirror each other, so a change to
 * escaping, header or column names must be made on both sides. Reading carries the hash along
 * without comparing it, and the script's path comes back from json alone.
 */
#include "documents/proofreading_script.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "core/json.hpp"
#include "translators/digest.hpp"

namespace pw {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kHeader = "===";
// Lower case, because read_csv folds the header's names before comparing. The order is the index
// into read_csv's `column` array, so moving a name here means changing the lookups there.
constexpr std::array<std::string_view, 5> kColumns{"page", "block", "source", "translation",
                                                   "hash"};

// Being noreturn, it lets callers use a parsed value right after the check that calls it.
[[noreturn]] void malformed(std::size_t line, const std::string& why) {
  throw ScriptFormatError("Line " + std::to_string(line) + ": " + why);
}

// Accepts the text only if the number fills it: "", "12a", " 3" and "+3" give nullopt, as does a
// value too large for long long, while "-3" is read. Callers that allow blanks trim first.
std::optional<long long> integer_of(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Strips spaces and tabs only, and returns a view into the caller's text. A text of nothing but
// blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The text's lines, each without its line end (LF or CRLF).
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final line end adds no empty line:
  // "a\n" gives one line, "a\n\n" gives two, and an empty text gives none.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// ---- txt ----

void write_txt_block(std::string& out, const ScriptBlock& block) {
  out += "=== ";
  out += block.address();
  out += " [" + block.hash + "]\n";
  for (std::string_view line : lines_of(block.source)) {
    // An empty source line becomes a bare ">" and a full one gets "> ". The reader drops one space
    // after the '>', so a source line's own indentation survives: " b" is written as ">  b" and
    // read as " b".
    out += line.empty() ? ">" : "> ";
    out += line;
    out += '\n';
  }
  for (std::string_view line : lines_of(block.translation)) {
    // Without the backslash, a translation line such as "=== end" would be read as a new header.
    // Lines that begin with a backslash get another, since the reader removes exactly one.
    if (line.starts_with(kHeader) || line.starts_with('>') || line.starts_with('\\')) out += '\\';
    out += line;
    out += '\n';
  }
  out += '\n';
}

// "p01.png #3 [a1b2c3]" (after "=== ") into the block's address and hash.
ScriptBlock read_txt_header(std::string_view rest, std::size_t line) {
  const std::string_view usage =
      "a header line reads \"=== <page> #<block> [<hash>]\" (\"=== #<segment> [<hash>]\" in a "
      "book's script)";
  rest = trimmed(rest);
  ScriptBlock block;
  // The hash is optional: a header that does not end in ']' leaves it empty.
  if (rest.ends_with(']')) {
    const std::size_t open = rest.rfind('[');
    if (open == std::string_view::npos) malformed(line, std::string(usage));
    block.hash = std::string(trimmed(rest.substr(open + 1, rest.size() - open - 2)));
    rest = trimmed(rest.substr(0, open));
  }
  // Searching from the end lets a page name hold a '#': "vol#2.png #3" gives page "vol#2.png" and
  // block 3. With nothing before the '#', the page is empty, as in a book's script.
  const std::size_t number = rest.rfind('#');
  if (number == std::string_view::npos) malformed(line, std::string(usage));
  const auto value = integer_of(rest.substr(number + 1));
  if (!value) malformed(line, std::string(usage));
  block.block = *value;
  block.page = std::string(trimmed(rest.substr(0, number)));
  return block;
}

Script read_txt(std::string_view text) {
  Script script;
  const std::vector<std::string_view> lines = lines_of(text);
  std::vector<std::string_view> source;
  std::vector<std::string> translation;
  bool in_block = false;
  bool translating = false;  // a translation line (blank or not) came after the source
  // Completes the block begun by the latest header from the lines gathered since. It must run
  // before the next block is pushed, because it fills script.blocks.back(), and once more after
  // the last line. Before the first header it does nothing.
  auto finish = [&] {
    if (!in_block) return;
    while (!translation.empty() && trimmed(translation.back()).empty()) translation.pop_back();
    // Blank lines are dropped at both ends of the translation, those between its lines stay. This
    // also removes the separator write_txt_block puts after a block.
    std::size_t first = 0;
    while (first < translation.size() && trimmed(translation[first]).empty()) ++first;
    ScriptBlock& block = script.blocks.back();
    for (std::size_t i = first; i < translation.size(); ++i) {
      // Lines are joined with a bare '\n' and no final one, so a script saved with CRLF reads the
      // same as one with LF.
      if (i > first) block.translation += '\n';
      block.translation += translation[i];
    }
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (i > 0) block.source += '\n';
      block.source += source[i];
    }
    source.clear();
    translation.clear();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Some editors put a byte order mark first; left in place, it would hide a header on the first
    // line.
    const std::string_view line =
        i == 0 && lines[i].starts_with(kBom) ? lines[i].substr(3) : lines[i];
    if (line.starts_with(kHeader)) {
      finish();
      script.blocks.push_back(read_txt_header(line.substr(kHeader.size()), i + 1));
      in_block = true;
      translating = false;
    } else if (!in_block) {
      continue;  // the explanation before the first block
    } else if (line.starts_with('>')) {
      // Even a blank line counts as translation. A header, "> a", a blank line and "> b" therefore
      // fail on the fourth line, instead of "> b" being taken for source or translated text.
      if (translating)
        malformed(i + 1,
                  "a line starting with \">\" inside a translation: write it as \"\\>\", or move "
                  "the source lines up under the header");
      std::string_view shown = line.substr(1);
      if (shown.starts_with(' ')) shown.remove_prefix(1);
      source.push_back(shown);
    } else {
      translating = true;
      // The backslash comes off whatever follows it, so a line typed as "\>" yields ">".
      translation.emplace_back(line.starts_with('\\') ? line.substr(1) : line);
    }
  }
  finish();
  return script;
}

// ---- csv ----

void write_csv_field(std::string& out, std::string_view field) {
  // A field is quoted only when it holds a separator, a quote or a line end, with its quotes
  // doubled: say "hi" becomes "say ""hi""".
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The records of an RFC 4180 text, each with the line it starts on.
struct CsvRecord {
  std::vector<std::string> fields;
  // Errors about a whole row name this line, which helps when quoted fields spread the row over
  // several.
  std::size_t line = 0;
};

// Splits the text into records in one pass. The outer loop takes a record and the inner one a
// field, with `at` standing on a field's first character at the start of each inner round. `line`
// advances at line feeds inside quotes and at the end of each record, so that messages match what
// an editor shows.
std::vector<CsvRecord> csv_records(std::string_view text) {
  std::vector<CsvRecord> records;
  std::size_t line = 1;
  std::size_t at = 0;
  while (at < text.size()) {
    CsvRecord record{{}, line};
    std::string field;
    bool ended = false;
    while (!ended) {
      if (at < text.size() && text[at] == '"') {
        ++at;
        for (;;) {
          if (at >= text.size()) malformed(record.line, "a quoted field is never closed");
          const char c = text[at++];
          if (c == '"') {
            // Two quotes in a row stand for one in the value; a single one closes the field.
            if (at < text.size() && text[at] == '"') {
              field += '"';
              ++at;
              continue;
            }
            break;
          }
          if (c == '\r' && at < text.size() && text[at] == '\n') continue;  // CRLF inside: LF
          if (c == '\n') ++line;
          field += c;
        }
        // A closing quote must be followed by a comma, a line end or the end of the text, so "a"b
        // is refused and not silently joined.
        if (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '\n')
          malformed(line, "text after a quoted field's closing quote");
      } else {
        while (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '\n') {
          if (text[at] == '"') malformed(line, "a quote inside a field that is not quoted");
          field += text[at++];
        }
      }
      record.fields.push_back(std::move(field));
      field.clear();
      if (at < text.size() && text[at] == ',') {
        ++at;
        // Goes round again even at the end of the text, so "a," gives two fields, the second
        // empty.
        continue;
      }
      // Takes CRLF, LF or a lone CR as the end of a record.
      if (at < text.size() && text[at] == '\r') ++at;
      if (at < text.size() && text[at] == '\n') ++at;
      ++line;
      ended = true;
    }
    // A blank line parses as one empty field and is dropped, so empty lines at the end of a file
    // are not reported as short rows.
    const bool blank = record.fields.size() == 1 && record.fields[0].empty();
    if (!blank) records.push_back(std::move(record));
  }
  return records;
}

Script read_csv(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  const std::vector<CsvRecord> records = csv_records(text);
  if (records.empty()) throw ScriptFormatError("The CSV has no header row");
  // column[k] is the position in a row of the field named kColumns[k], and -1 means not found yet.
  // Columns may come in another order: "hash,page,block,source,translation" gives 1, 2, 3, 4, 0.
  std::array<int, kColumns.size()> column{};
  column.fill(-1);
  const std::vector<std::string>& names = records.front().fields;
  bool right = names.size() == kColumns.size();
  for (std::size_t i = 0; i < names.size() && right; ++i) {
    std::string name(trimmed(names[i]));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto known = std::find(kColumns.begin(), kColumns.end(), name);
    // Refuses unknown and repeated names. With exactly five names, this leaves no column at -1,
    // which the indexing of the rows below depends on.
    if (known == kColumns.end() || column[known - kColumns.begin()] >= 0)
      right = false;
    else
      column[known - kColumns.begin()] = static_cast<int>(i);
  }
  if (!right) {
    std::string found;
    for (const std::string& name : names) found += (found.empty() ? "" : ", ") + name;
    throw ScriptFormatError("The CSV's columns are " + found +
                            "; a script's are page, block, source, translation, hash");
  }
  Script script;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    // Must come before the fields are indexed, since a short row has no element at some of the
    // positions.
    if (record.fields.size() != kColumns.size())
      malformed(record.line,
                "the row has " + std::to_string(record.fields.size()) + " fields, not 5");
    ScriptBlock block;
    block.page = record.fields[column[0]];
    // Blanks around the number and the hash are ignored; page, source and translation are kept
    // exactly as they stand.
    const auto number = integer_of(trimmed(record.fields[column[1]]));
    if (!number) malformed(record.line, "the block is not a number");
    block.block = *number;
    block.source = record.fields[column[2]];
    block.translation = record.fields[column[3]];
    block.hash = std::string(trimmed(record.fields[column[4]]));
    script.blocks.push_back(std::move(block));
  }
  return script;
}

// ---- json ----

Script read_json(std::string_view text) {
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The parser reports a byte position, which can lie one past the end when the input stops
    // early, so it is capped before the line feeds up to it are counted.
    const std::size_t byte = std::min<std::size_t>(e.byte, text.size());
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(byte), '\n');
    malformed(static_cast<std::size_t>(line), "not JSON");
  }
  // The order of the tests matters: "blocks" may be looked up only once the value is known to be
  // an object that has it.
  if (!json.is_object() || !json.contains("blocks") || !json["blocks"].is_array())
    throw ScriptFormatError("The JSON script has no \"blocks\" array");
  Script script;
  script.path = json_value<std::string>(json, "path", "");
  std::size_t index = 0;
  for (const Json& item : json["blocks"]) {
    // Counted from 1 for the messages, because parsed values no longer know their line.
    ++index;
    auto refuse = [&](const std::string& why) {
      throw ScriptFormatError("Block " + std::to_string(index) + ": " + why);
    };
    if (!item.is_object()) refuse("not an object");
    ScriptBlock block;
    // A null member counts as absent. An absent one reads as empty text unless it is required, and
    // a value of another type is refused either way.
    const auto text_member = [&](const char* name, bool required) {
      const auto it = item.find(name);
      if (it == item.end() || it->is_null()) {
        if (required) refuse(std::string("no \"") + name + "\"");
        return std::string();
      }
      if (!it->is_string()) refuse(std::string("\"") + name + "\" is not a string");
      return it->get<std::string>();
    };
    block.page = text_member("page", false);
    const auto number = item.find("block");
    // Needs a JSON integer: both "3" in quotes and 3.0 are refused.
    if (number == item.end() || !number->is_number_integer()) refuse("\"block\" is not a number");
    block.block = number->get<long long>();
    block.source = text_member("source", false);
    // Required, unlike the other texts: a missing translation would otherwise pass for one that
    // was emptied on purpose.
    block.translation = text_member("translation", true);
    block.hash = text_member("hash", false);
    script.blocks.push_back(std::move(block));
  }
  return script;
}

}  // namespace

// Gives "p01.png #3", or "#3" without a page, which is the form read_txt_header takes apart again.
std::string ScriptBlock::address() const {
  std::string address = page;
  if (!address.empty()) address += ' ';
  address += '#';
  address += std::to_string(block);
  return address;
}

std::optional<ScriptFormat> script_format_named(std::string_view name) {
  if (name == "txt") return ScriptFormat::txt;
  if (name == "json") return ScriptFormat::json;
  if (name == "csv") return ScriptFormat::csv;
  return std::nullopt;
}

const char* script_format_name(ScriptFormat format) {
  switch (format) {
    case ScriptFormat::txt:
      return "txt";
    case ScriptFormat::json:
      return "json";
    case ScriptFormat::csv:
      return "csv";
  }
  return "txt";
}

std::string script_hash(std::string_view source, std::string_view translation) {
  std::uint64_t hash = fnv1a64(source);
  // The zero byte marks where the source ends, so "ab" with "c" and "a" with "bc" feed different
  // bytes to the hash. The length is given because a plain "\0" literal would make an empty view.
  hash = fnv1a64(std::string_view("\0", 1), hash);
  hash = fnv1a64(translation, hash);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  // Keeps the first 12 of 16 hex digits, the upper 48 bits. Zero padding makes the length
  // constant; the buffer's 17th character is the terminator.
  return std::string(text, 12);
}

std::string write_script(const Script& script, ScriptFormat format) {
  std::string out;
  switch (format) {
    case ScriptFormat::txt:
      // read_txt skips everything before the first "===" header, so these lines need no escape,
      // but none of them may begin with "===".
      out += "# The script of " + script.path + ".\n";
      out += "# Correct the translations: the lines under each \"===\" header, up to the next.\n";
      out += "# Keep the header lines as they are. Lines starting with \"> \" show the source\n";
      out += "# and are not read back. A translation line starting with \"===\", \">\" or \"\\\"\n";
      out += "# is written with a \"\\\" before it. Blank lines around a translation do not\n";
      out += "# count.\n\n";
      for (const ScriptBlock& block : script.blocks) write_txt_block(out, block);
      break;
    case ScriptFormat::csv:
      // Spreadsheet programs use the mark to recognise UTF-8; read_csv strips it before it looks
      // at the header.
      out += kBom;
      out += "page,block,source,translation,hash\r\n";
      for (const ScriptBlock& block : script.blocks) {
        write_csv_field(out, block.page);
        out += ',' + std::to_string(block.block) + ',';
        write_csv_field(out, block.source);
        out += ',';
        write_csv_field(out, block.translation);
        // Written without quoting, which relies on the hash holding no comma, quote or line end,
        // as the hex digits from script_hash do.
        out += ',' + block.hash + "\r\n";
      }
      break;
    case ScriptFormat::json: {
      Json json = Json::object();
      json["path"] = script.path;
      json["blocks"] = Json::array();
      for (const ScriptBlock& block : script.blocks)
        json["blocks"].push_back(Json{{"page", block.page},
                                      {"block", block.block},
                                      {"source", block.source},
                                      {"translation", block.translation},
                                      {"hash", block.hash}});
      // Bytes that are not valid UTF-8 become the replacement character; the default handler would
      // throw and no script would be written.
      out = json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
      break;
    }
  }
  return out;
}

Script read_script(std::string_view text, ScriptFormat format) {
  // Checked before parsing, as the readers build further copies of the text in memory.
  if (text.size() > kMaxScriptBytes) throw ScriptFormatError("The script is larger than 50 MB");
  switch (format) {
    case ScriptFormat::txt:
      return read_txt(text);
    case ScriptFormat::csv:
      return read_csv(text);
    case ScriptFormat::json:
      return read_json(text.starts_with(kBom) ? text.substr(kBom.size()) : text);
  }
  return {};
}

}  // namespace pw
