#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"

namespace pw {

// Turns token ids back into text as a tokenizer.json file describes it: the
// model's vocabulary and the added tokens give each id its token, special
// tokens can be skipped, and the file's decoder (WordPiece, ByteLevel,
// Metaspace, ByteFallback, Replace, Strip, Fuse, BPEDecoder, or a Sequence of
// them) joins the tokens. Read-only after loading, so safe to share.
class Tokenizer {
 public:
  // Throws std::runtime_error (or a JSON error) for a file it cannot use.
  static Tokenizer from_file(const std::filesystem::path& path);
  static Tokenizer from_json(const Json& description);

  // Ids without a token are left out.
  std::string decode(const std::vector<std::int64_t>& ids, bool skip_special_tokens = true) const;

  // Each decoder step takes the token strings and returns new ones.
  using Step = std::function<std::vector<std::string>(std::vector<std::string>)>;

 private:
  std::unordered_map<std::int64_t, std::string> tokens_;
  std::unordered_set<std::int64_t> special_;
  std::vector<Step> decoder_;  // empty: tokens joined with single spaces
};

}  // namespace pw
