/*
 * Pins how client messages become request structs, without a server or a job: odd JSON goes in and
 * the resulting fields are compared. A value of the wrong type ends up as a default, a converted
 * value or a refusal, depending on the message it arrives in.
 */
#include "handlers/requests.hpp"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(Requests, ChunkSizeIsReadLeniently) {
  // Numbers are cut toward zero (-2.9 gives -2), booleans become 1 or 0, and strings count if they
  // hold a whole integer, outer spaces allowed. Anything else falls back to 1. Zero and negative
  // sizes pass through unclamped, so code using chunk_size must handle them.
  auto check = [](const char* json, long long expected) {
    EXPECT_EQ(parse_translate_file(Json::parse(json)).chunk_size, expected) << json;
  };
  check(R"({})", 1);
  check(R"({"chunk_size":3})", 3);
  check(R"({"chunk_size":0})", 0);
  check(R"({"chunk_size":-2})", -2);
  check(R"({"chunk_size":2.9})", 2);
  check(R"({"chunk_size":-2.9})", -2);
  check(R"({"chunk_size":true})", 1);
  check(R"({"chunk_size":false})", 0);
  check(R"({"chunk_size":"3"})", 3);
  check(R"({"chunk_size":" 4 "})", 4);
  check(R"({"chunk_size":"three"})", 1);
  check(R"({"chunk_size":"3.5"})", 1);
  check(R"({"chunk_size":null})", 1);
  check(R"({"chunk_size":[3]})", 1);
}

// The reading rules differ by message family; each keeps what clients of
// that family have always been answered.
TEST(Requests, EachFamilyKeepsItsReadingRule) {
  const Json message = Json::parse(
      R"({"text":7,"source_lang":null,"file_path":12,"job_id":"  j1 ","folder_path":null,
          "force":"yes","save_step_outputs":true,"translator":{"a":1}})");

  const TranslateRequest translate = parse_translate(message);
  EXPECT_EQ(translate.refusal, "Invalid 'text': expected a string");
  EXPECT_EQ(translate.request_id, "");
  EXPECT_EQ(parse_change_language(message).source_lang, "");  // null: the current language
  EXPECT_EQ(parse_change_language(message).target_lang, "en");

  const FileRequest file = parse_translate_epub(message);
  EXPECT_EQ(file.file_path, 12);  // echoed as sent
  EXPECT_EQ(file.client_path, "");

  // One job_id, two readings: the folder request keeps the spaces, the cancel trims them.
  EXPECT_EQ(parse_translate_folder(message).id, "  j1 ");
  EXPECT_EQ(parse_cancel_manga_translation(message).job_id, "j1");
  // The string "yes" does not count as true.
  EXPECT_FALSE(parse_unload_manga_module(message).force);

  const MangaImageRequest page = parse_translate_manga_image(message);
  EXPECT_EQ(page.file_path, "12");  // other values in their JSON form
  EXPECT_EQ(page.translator, R"({"a":1})");
  EXPECT_EQ(page.source_lang, "Japanese");
  EXPECT_TRUE(page.save_step_outputs);
  EXPECT_FALSE(page.persist_result);

  EXPECT_EQ(parse_load_translator(Json::object()).backend, "google");
  EXPECT_EQ(parse_unload_translator(Json::object()).backend, "");
  EXPECT_FALSE(parse_set_translator(Json::parse(R"({"backend":1})")).refusal.empty());
  // ocr_lang wins when both languages are given.
  EXPECT_EQ(parse_load_manga_module(Json::parse(R"({"ocr_lang":"ko","source_lang":"ja"})"))
                .source_lang,
            "ko");
}

}  // namespace
}  // namespace pw
