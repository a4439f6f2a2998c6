#pragma once

// Several texts in one request: what the engine is told, the JSON it must
// answer with, and the checks that keep every translation in its own segment.
//
// The request: a system message with the instructions (and the glossary
// entries of the batch), then one user message ending in
//   {"context": [{"text": …, "translation": …}], "segments": [{"id": 1, "text": …}]}
// The reply: {"translations": [{"id": 1, "text": …}]}, code fences allowed.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "translators/glossary.hpp"

namespace pw {

// A text to translate, with the id its translation must come back under.
struct Segment {
  long long id = 0;
  std::string text;
};

// Text translated before, shown to the engine and not translated again.
struct ContextPair {
  std::string text;
  std::string translation;
  bool operator==(const ContextPair&) const = default;
};

// What a job's requests cost, as far as the engine reports it.
struct TranslationUsage {
  long long requests = 0;
  long long tokens_in = 0;
  long long tokens_out = 0;
  bool reported = false;  // the engine told token counts for at least one request

  TranslationUsage& operator+=(const TranslationUsage& other) {
    requests += other.requests;
    tokens_in += other.tokens_in;
    tokens_out += other.tokens_out;
    reported = reported || other.reported;
    return *this;
  }
};

// The glossary entries occurring in any of `batch`'s texts.
Glossary terms_in_batch(const std::vector<Segment>& batch, const Glossary& glossary);

// The system message of a batch: the instructions, then the terms' line.
std::string batch_system_message(const std::string& source_name, const std::string& target_name,
                                 const Glossary& terms);
// The user message: the JSON object of context and segments.
std::string batch_user_message(const std::vector<ContextPair>& context,
                               const std::vector<Segment>& segments);
// The JSON schema of the reply to `segments` (as JSON text): exactly one item
// per segment. With `fixed_ids`, item i must carry segment i's id (for a
// grammar, which enforces it; a service gets the looser form).
std::string batch_reply_schema(const std::vector<Segment>& segments, bool fixed_ids);

// A reply read against its batch: the translations in segment order, or why
// the reply cannot be used.
struct BatchReading {
  std::vector<std::string> translations;
  std::string fault;  // empty: usable
  bool not_json = false;
};
BatchReading read_batch_reply(std::string_view reply, const std::vector<Segment>& segments);

// Sends `segments` in as few requests as the replies allow: a reply is used
// only when every id is present once with a string. A bad reply is asked for
// once more, then the batch is halved, down to single segments, where a
// reply that is no JSON is taken as the plain translation. Each fallback is
// logged with its reason. `ask` sends one request and returns the reply's
// text; its failures (network, service) end the call. Translations come
// back in segment order.
using AskBatch = std::function<std::string(const std::vector<Segment>& batch)>;
std::vector<std::string> translate_checked(const std::vector<Segment>& segments,
                                           const AskBatch& ask);

// Token estimate where no tokenizer is at hand: 4 bytes a token.
inline std::size_t estimated_tokens(std::string_view text) {
  return (text.size() + 3) / 4;
}

}  // namespace pw
