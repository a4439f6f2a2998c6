// tokenizer.json files of recognition models, and decoding ids with them.
// Layout of an input: one byte n, then n little-endian 16-bit token ids, then
// the tokenizer file. The loader may refuse a file (runtime or JSON errors);
// nothing may crash, hang or leak.

#include <cstdint>
#include <vector>

#include "core/json.hpp"
#include "fuzz_support.hpp"
#include "ocr/tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t count = data[0];
  if (size < 1 + 2 * count) return 0;
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < count; ++i)
    ids.push_back(static_cast<std::int16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8)));
  const std::string_view file = pw::fuzz::as_text(data + 1 + 2 * count, size - 1 - 2 * count);

  const auto description = pw::parse_message(file);
  if (!description) return 0;
  try {
    const pw::Tokenizer tokenizer = pw::Tokenizer::from_json(*description);
    (void)tokenizer.decode(ids, true);
    (void)tokenizer.decode(ids, false);
  } catch (const std::exception&) {
  }
  return 0;
}
