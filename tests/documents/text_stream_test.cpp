#include "documents/text_stream.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

bool same_lines(const std::vector<TextLine>& a, const std::vector<TextLine>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].text != b[i].text || a[i].ending != b[i].ending) return false;
  return true;
}

// The reader takes the file a block (1 MiB) at a time: whatever a block's end
// cuts (a CRLF, a multi-byte character, an ill-formed sequence), the lines
// must be those of the whole file decoded and split at once.
TEST(TextLineReader, GivesTheLinesOfTheWholeFileWhateverTheBlocksCut) {
  constexpr std::size_t kBlock = 1 << 20;
  const std::string cuts[] = {
      "\r\nnext",          "\r",  "\rnext", "\xe6\x97\xa5\xe6\x9c\xac\n", "\xf0\x9f\x98\x80",
      "\xe6\x97 broken\n", "\xff\xfe\n", "\xe6",  "",
  };
  test::TempDir dir;
  for (const std::string& cut : cuts) {
    for (std::size_t before : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      std::string content = "first line\r\n\n";
      content.append(kBlock - before - content.size(), 'a');
      content += cut;
      content += "\r\n\xe2\x82\xac tail";
      const auto path = dir.path() / "t.txt";
      test::write_file(path, content);

      TextLineReader reader(path);
      std::vector<TextLine> streamed;
      while (auto line = reader.next()) streamed.push_back(std::move(*line));
      EXPECT_TRUE(same_lines(streamed, split_text_lines(decode_utf8_lossy(content))))
          << "cut " << testing::PrintToString(cut) << " at " << before;
    }
  }
  test::write_file(dir.path() / "blank.txt", " \n\u3000\r\n\t");
  EXPECT_EQ(count_non_blank_lines(dir.path() / "blank.txt"), 0u);
  EXPECT_THROW(TextLineReader(dir.path() / "missing.txt"), std::system_error);
}

}  // namespace
}  // namespace pw
