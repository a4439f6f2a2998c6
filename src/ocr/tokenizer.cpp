/*
 * Turns token ids back into text as a JSON tokenizer description prescribes. Loading builds a
 * table from id to token, a set of special ids and at most one decoder step, which may itself be a
 * sequence of steps. A step is a closure that owns its settings, takes the whole token list and
 * returns a new one, possibly of another length. Decoding looks the ids up, passes the list
 * through the step and concatenates what is left. Unsupported decoder types are rejected while
 * loading, not while decoding.
 */
#include "ocr/tokenizer.hpp"

#include <regex>
#include <stdexcept>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/utf32.hpp"

namespace pw {

namespace {

using Tokens = std::vector<std::string>;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // An empty pattern matches at any position, so the loop below would not end.
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so replacing "a" with "aa" does not match its own
  // output.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Counts code points, not bytes: the default marker U+2581 takes three bytes in UTF-8 yet passes.
// Callers rely on this when they take element 0.
std::string single_char(const Json& decoder, const char* key, const char* fallback) {
  const std::string value = json_value<std::string>(decoder, key, fallback);
  if (to_u32(value).size() != 1)
    throw std::runtime_error(std::string("decoder '") + key + "' must be one character");
  return value;
}

// The reversible byte-to-character map of byte-level tokenizers.
const std::unordered_map<char32_t, unsigned char>& byte_level_chars() {
  static const auto table = [] {
    std::unordered_map<char32_t, unsigned char> map;
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE);
      // Printable bytes stand for themselves; the rest are numbered from 256 in byte order. The
      // space, byte 32, follows 32 other unprintable bytes and so becomes 256 + 32 = 288, U+0120.
      map[printable ? static_cast<char32_t>(b) : static_cast<char32_t>(256 + extra++)] =
          static_cast<unsigned char>(b);
    }
    return map;
  }();
  return table;
}

// Punctuation spacing as BERT-style tokenizers clean it up.
std::string cleanup(std::string text) {
  static const std::pair<const char*, const char*> rules[] = {
      {" .", "."},   {" ?", "?"},     {" !", "!"},    {" ,", ","},
      {" ' ", "'"},  {" n't", "n't"}, {" 'm", "'m"},  {" do not", " don't"},
      {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"}};
  for (const auto& [from, to] : rules) text = replace_all(std::move(text), from, to);
  return text;
}

// Declared early because sequence builds its inner steps through make_step, which in turn calls
// sequence.
Tokenizer::Step make_step(const Json& decoder);

std::string prefixed_with_space(const std::string& token) {
  std::string spaced;
  spaced.reserve(token.size() + 1);
  spaced += ' ';
  spaced += token;
  return spaced;
}

// The tokens "play", "##ing", "now" become "play", "ing", " now". The first token gets no space
// and also keeps its prefix if it has one.
Tokenizer::Step wordpiece(const Json& decoder) {
  const std::string prefix = json_value<std::string>(decoder, "prefix", "##");
  const bool clean = json_value<bool>(decoder, "cleanup", true);
  return [prefix, clean](Tokens tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i != 0) {
        if (tokens[i].starts_with(prefix))
          tokens[i].erase(0, prefix.size());
        else
          tokens[i] = prefixed_with_space(tokens[i]);
      }
      // Runs after the space is added, because the rules look for it: a "." token turns into " ."
      // and then back into ".", which closes up the gap before it.
      if (clean) tokens[i] = cleanup(std::move(tokens[i]));
    }
    return tokens;
  };
}

// Gathers the bytes of all tokens before decoding, since one character may be split between
// tokens: "é" is the bytes C3 and A9, which can arrive separately. Returns a single token.
Tokenizer::Step byte_level() {
  return [](Tokens tokens) {
    const auto& table = byte_level_chars();
    std::string bytes;
    for (const auto& token : tokens)
      for (char32_t c : to_u32(token)) {
        auto it = table.find(c);
        if (it != table.end()) {
          bytes += static_cast<char>(it->second);
        } else {
          // A character outside the map, as an added token may contain, is kept as its own UTF-8
          // bytes.
          bytes += to_utf8(std::u32string(1, c));
        }
      }
    return Tokens{decode_utf8_lossy(bytes)};
  };
}

Tokenizer::Step metaspace(const Json& decoder) {
  const std::u32string replacement = to_u32(single_char(decoder, "replacement", "\u2581"));
  // add_prefix_space counts only when prepend_scheme is absent; with neither, the scheme is
  // "always".
  const std::string scheme =
      decoder.contains("prepend_scheme")
          ? json_value<std::string>(decoder, "prepend_scheme", "always")
          : (json_value<bool>(decoder, "add_prefix_space", true) ? "always" : "never");
  const bool strip_first = scheme != "never";
  return [replacement, strip_first](Tokens tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::u32string out;
      for (char32_t c : to_u32(tokens[i])) {
        if (c != replacement[0]) {
          // Markers in the first token vanish rather than turn into spaces, unless the scheme is
          // "never": "▁Hello", "▁world" gives "Hello", " world".
          out += c;
        } else if (!(i == 0 && strip_first)) {
          out += U' ';
        }
      }
      tokens[i] = to_utf8(out);
    }
    return tokens;
  };
}

// Collects neighbouring tokens of the form "<0xE3>" into bytes, as a character may need several:
// "<0xE3>", "<0x81>", "<0x82>" together give "あ".
Tokenizer::Step byte_fallback() {
  return [](Tokens tokens) {
    Tokens out;
    std::string pending;
    std::size_t pending_count = 0;
    auto flush = [&] {
      if (pending_count == 0) return;
      // A run that decodes unchanged becomes one token. Otherwise each of its bytes turns into
      // U+FFFD, so "<0xE3>", "<0x81>" alone gives two of them.
      if (decode_utf8_lossy(pending) == pending) {
        out.push_back(pending);
      } else {
        for (std::size_t k = 0; k < pending_count; ++k) out.emplace_back("\uFFFD");
      }
      pending.clear();
      pending_count = 0;
    };
    for (auto& token : tokens) {
      // The exact length and both digit checks ensure that stoi gets two hexadecimal digits and
      // cannot throw.
      if (token.size() == 6 && token.starts_with("<0x") && token.back() == '>' &&
          std::isxdigit(static_cast<unsigned char>(token[3])) &&
          std::isxdigit(static_cast<unsigned char>(token[4]))) {
        pending += static_cast<char>(std::stoi(token.substr(3, 2), nullptr, 16));
        ++pending_count;
        continue;
      }
      // The waiting bytes precede this token, so they must be written first to keep the order.
      flush();
      out.push_back(std::move(token));
    }
    // Writes out a run that reaches the end of the list.
    flush();
    return out;
  };
}

Tokenizer::Step replace(const Json& decoder) {
  const Json pattern = decoder.value("pattern", Json::object());
  const std::string content = json_value<std::string>(decoder, "content", "");
  if (pattern.contains("String")) {
    const std::string from = json_value<std::string>(pattern, "String", "");
    return [from, content](Tokens tokens) {
      for (auto& token : tokens) token = replace_all(std::move(token), from, content);
      return tokens;
    };
  }
  if (pattern.contains("Regex")) {
    // Compiled once while loading, so a malformed expression throws there and not during decoding.
    const std::regex expression(json_value<std::string>(pattern, "Regex", ""));
    return [expression, content](Tokens tokens) {
      for (auto& token : tokens) token = std::regex_replace(token, expression, content);
      return tokens;
    };
  }
  throw std::runtime_error("Replace decoder without a String or Regex pattern");
}

// start and stop are upper limits per token, not fixed amounts: with start 1 and a space as
// content, "  hi" becomes " hi" and "hi" stays.
Tokenizer::Step strip(const Json& decoder) {
  const char32_t content = to_u32(single_char(decoder, "content", " "))[0];
  const auto start = json_value<std::size_t>(decoder, "start", 0);
  const auto stop = json_value<std::size_t>(decoder, "stop", 0);
  return [content, start, stop](Tokens tokens) {
    for (auto& token : tokens) {
      const std::u32string chars = to_u32(token);
      std::size_t begin = 0;
      while (begin < chars.size() && begin < start && chars[begin] == content) ++begin;
      std::size_t end = chars.size();
      while (end > begin && chars.size() - end < stop && chars[end - 1] == content) --end;
      token = to_utf8(chars.substr(begin, end - begin));
    }
    return tokens;
  };
}

// Makes later steps of a sequence see one token: a Strip after it trims the ends of the whole
// text, not those of each token.
Tokenizer::Step fuse() {
  return [](Tokens tokens) {
    std::string joined;
    for (const auto& token : tokens) joined += token;
    return Tokens{joined};
  };
}

// The suffix marks the end of a word, so it becomes a space except in the last token: "lo",
// "w</w>", "er</w>" gives "lo", "w ", "er".
Tokenizer::Step bpe_suffix(const Json& decoder) {
  const std::string suffix = json_value<std::string>(decoder, "suffix", "</w>");
  return [suffix](Tokens tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i)
      tokens[i] = replace_all(std::move(tokens[i]), suffix, i + 1 == tokens.size() ? "" : " ");
    return tokens;
  };
}

// Inner steps are built while loading and applied in the order listed, each on the output of the
// one before. An empty list returns the tokens unchanged.
Tokenizer::Step sequence(const Json& decoder) {
  std::vector<Tokenizer::Step> steps;
  for (const Json& inner : decoder.value("decoders", Json::array()))
    steps.push_back(make_step(inner));
  return [steps](Tokens tokens) {
    for (const auto& step : steps) tokens = step(std::move(tokens));
    return tokens;
  };
}

Tokenizer::Step make_step(const Json& decoder) {
  const std::string type = json_value<std::string>(decoder, "type", "");
  if (type == "WordPiece") return wordpiece(decoder);
  if (type == "ByteLevel") return byte_level();
  if (type == "Metaspace") return metaspace(decoder);
  if (type == "ByteFallback") return byte_fallback();
  if (type == "Replace") return replace(decoder);
  if (type == "Strip") return strip(decoder);
  if (type == "Fuse") return fuse();
  if (type == "BPEDecoder") return bpe_suffix(decoder);
  if (type == "Sequence") return sequence(decoder);
  throw std::runtime_error("Unsupported tokenizer decoder type: '" + type + "'");
}

}  // namespace

Tokenizer Tokenizer::from_file(const std::filesystem::path& path) {
  return from_json(Json::parse(read_file(path)));
}

Tokenizer Tokenizer::from_json(const Json& description) {
  if (!description.is_object()) throw std::runtime_error("tokenizer file is not a JSON object");
  Tokenizer tokenizer;
  const Json model = description.value("model", Json::object());
  const Json vocab = model.is_object() ? model.value("vocab", Json()) : Json();
  if (vocab.is_object()) {
    for (const auto& [token, id] : vocab.items())
      if (id.is_number_integer()) tokenizer.tokens_[id.get<std::int64_t>()] = token;
  } else if (vocab.is_array()) {  // unigram: [[token, score], ...] by id
    // The position in the array is the id, so a malformed entry is skipped but still uses up its
    // number.
    for (std::size_t id = 0; id < vocab.size(); ++id)
      if (vocab[id].is_array() && !vocab[id].empty() && vocab[id][0].is_string())
        tokenizer.tokens_[static_cast<std::int64_t>(id)] = vocab[id][0].get<std::string>();
  } else {
    throw std::runtime_error("tokenizer file has no model vocabulary");
  }
  // Read after the vocabulary so that an added token replaces a vocabulary entry with the same id.
  for (const Json& added : description.value("added_tokens", Json::array())) {
    if (!added.is_object() || !added.contains("id") || !added.contains("content")) continue;
    const auto id = added["id"].get<std::int64_t>();
    tokenizer.tokens_[id] = added["content"].get<std::string>();
    if (json_value<bool>(added, "special", false)) tokenizer.special_.insert(id);
  }
  const Json decoder = description.value("decoder", Json());
  // With a null or absent decoder the list stays empty, and decode then joins the tokens with
  // spaces.
  if (decoder.is_object()) tokenizer.decoder_.push_back(make_step(decoder));
  return tokenizer;
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids,
                              bool skip_special_tokens) const {
  Tokens tokens;
  for (std::int64_t id : ids) {
    if (skip_special_tokens && special_.count(id)) continue;
    // An id without a token is left out silently.
    if (auto it = tokens_.find(id); it != tokens_.end()) tokens.push_back(it->second);
  }
  std::string text;
  if (decoder_.empty()) {
    for (std::size_t i = 0; i < tokens.size(); ++i) text += (i ? " " : "") + tokens[i];
    return text;
  }
  for (const auto& step : decoder_) tokens = step(std::move(tokens));
  // No separator here: the steps have already put in the spaces the text needs.
  for (const auto& piece : tokens) text += piece;
  return text;
}

}  // namespace pw
