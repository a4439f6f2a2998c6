// A folder's glossary.tsv and the placeholders that carry its terms through
// an engine. The input is a glossary file, a NUL byte, then a text to
// translate; what follows a second NUL stands for the engine's reply.

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "translators/glossary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = pw::fuzz::as_text(data, size);
  const std::size_t first = input.find('\0');
  const std::string_view file = input.substr(0, first);
  std::string_view text, reply;
  if (first != std::string_view::npos) {
    text = input.substr(first + 1);
    const std::size_t second = text.find('\0');
    if (second != std::string_view::npos) {
      reply = text.substr(second + 1);
      text = text.substr(0, second);
    }
  }

  const pw::Glossary glossary = pw::parse_glossary_tsv(file);
  // Saving puts each field on one line (a tab or line break inside becomes a
  // space); what is saved then reads back as saved.
  const std::string saved = pw::format_glossary_tsv(glossary);
  pw::fuzz::check(pw::format_glossary_tsv(pw::parse_glossary_tsv(saved)) == saved,
                  "a saved glossary reads back as saved", saved);

  const pw::Glossary terms = pw::terms_in(text, glossary);
  (void)pw::glossary_instruction(terms);
  (void)pw::glossary_version(terms);
  const pw::ProtectedText sent = pw::protect_terms(text, terms);
  pw::fuzz::check(sent.targets.size() <= terms.size(), "one placeholder per term at most");
  (void)pw::restore_terms(sent.text, sent.targets);
  (void)pw::restore_terms(reply, sent.targets);
  return 0;
}
