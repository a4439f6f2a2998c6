/*
 * Feeds small hand-built vocabularies and decoder settings to Tokenizer::from_json and compares
 * the decoded text with exact strings. The first test runs a table of decoder kinds through
 * make(). The second covers special ids, ids outside the vocabulary, list-shaped vocabularies and
 * descriptions that must be rejected.
 */
#include "ocr/tokenizer.hpp"

#include <gtest/gtest.h>

namespace pw {
namespace {

// A tokenizer over `tokens` (ids from 0) whose first token is special.
Tokenizer make(const std::vector<std::string>& tokens, const Json& decoder) {
  Json vocab = Json::object();
  for (std::size_t i = 0; i < tokens.size(); ++i) vocab[tokens[i]] = i;
  // The nested braces build a list holding one object, so token 0 is the one added token and is
  // marked special.
  Json description{{"model", {{"type", "BPE"}, {"vocab", vocab}}},
                   {"added_tokens", {{{"id", 0}, {"content", tokens[0]}, {"special", true}}}}};
  // A null decoder leaves the key out altogether, which is how the "no decoder" case gets its
  // plain joining with spaces.
  if (!decoder.is_null()) description["decoder"] = decoder;
  return Tokenizer::from_json(description);
}

TEST(Tokenizer, DecodersJoinTokensAsTheirModelsExpect) {
  const Json metaspace =
      Json::parse(R"({"type":"Metaspace","replacement":"\u2581","add_prefix_space":true})");
  const Json llama = Json::parse(R"({"type":"Sequence","decoders":[
      {"type":"Replace","pattern":{"String":"\u2581"},"content":" "},
      {"type":"ByteFallback"},{"type":"Fuse"},{"type":"Strip","content":" ","start":1,"stop":0}]})");
  const struct {
    const char* name;
    std::vector<std::string> tokens;
    Json decoder;
    std::string expected;  // ids 1..n decoded
  } cases[] = {
      {"wordpiece",
       {"[CLS]", "\u65e5", "##\u672c", "hello", "##s", ".", "don", "'", "t"},
       Json::parse(R"({"type":"WordPiece","prefix":"##","cleanup":true})"),
       // Clean-up works token by token, so " ' " never forms across tokens.
       "\u65e5\u672c hellos. don ' t"},
      {"wordpiece without clean-up",
       {"[CLS]", "a", "."},
       Json::parse(R"({"type":"WordPiece","prefix":"##","cleanup":false})"),
       "a ."},
      {"byte level",
       {"<s>", "\u0120hello", "\u00c3\u00a9", "\u0120!"},
       Json::parse(R"({"type":"ByteLevel"})"),
       " hello\u00e9 !"},
      {"metaspace", {"<s>", "\u2581Hello", "\u2581world"}, metaspace, "Hello world"},
      {"metaspace never",
       {"<s>", "\u2581Hi"},
       Json::parse(R"({"type":"Metaspace","replacement":"\u2581","prepend_scheme":"never"})"),
       " Hi"},
      // Byte tokens that form no character become one U+FFFD each.
      {"llama sequence",
       {"<s>", "\u2581Hi", "<0xE3>", "<0x81>", "<0x82>", "\u2581!", "<0xFF>"},
       llama,
       "Hi\u3042 !\ufffd"},
      {"bpe suffix",
       {"<s>", "hel", "lo</w>", "you</w>"},
       Json::parse(R"({"type":"BPEDecoder"})"),
       "hello you"},
      {"no decoder", {"<s>", "a", "b"}, Json(), "a b"},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> ids;
    // Id 0 is passed as well, so each case also checks that the special first token is left out by
    // default.
    for (std::size_t i = 0; i < c.tokens.size(); ++i) ids.push_back(static_cast<std::int64_t>(i));
    EXPECT_EQ(make(c.tokens, c.decoder).decode(ids), c.expected) << c.name;
  }
}

TEST(Tokenizer, SpecialAndUnknownIds) {
  const Tokenizer tokenizer = make({"[CLS]", "a", "##b"}, Json::parse(R"({"type":"WordPiece"})"));
  // Id 0 is special and 99 is not in the vocabulary, so both vanish; "##b" then joins "a" without
  // a space.
  EXPECT_EQ(tokenizer.decode({0, 1, 2, 99}), "ab");
  EXPECT_EQ(tokenizer.decode({0, 1}, false), "[CLS] a");
  EXPECT_EQ(tokenizer.decode({0}), "");

  // Unigram vocabularies are lists of [token, score] by id.
  const Tokenizer unigram = Tokenizer::from_json(Json::parse(
      R"({"model":{"type":"Unigram","vocab":[["<unk>",0],["\u2581x",-1.5],["y",-2]]},
          "decoder":{"type":"Metaspace","replacement":"\u2581","add_prefix_space":true}})"));
  // Ids are list positions: 1 gives " x", 2 gives "y", 1 gives " x" again, and the space at the
  // very start is dropped.
  EXPECT_EQ(unigram.decode({1, 2, 1}), "xy x");

  // An unsupported decoder type must fail while loading, not at the first decode.
  EXPECT_THROW(make({"a"}, Json::parse(R"({"type":"CTC"})")), std::runtime_error);
  EXPECT_THROW(Tokenizer::from_json(Json::parse(R"({"model":{}})")), std::runtime_error);
}

}  // namespace
}  // namespace pw
