/*
 * Checks the configuration records the pipeline reads and the exceptions its steps throw. The
 * settings tests turn the shared records into Json and compare keys, order and defaults, then
 * apply Json overrides and look at both the result and the shared record. The error tests build
 * exceptions with and without a step and read them back through what() and the accessors. The last
 * test works on real folders under the system's temporary directory and removes them itself.
 */
#include "page_common/settings.hpp"

#include <gtest/gtest.h>

#include "page_common/errors.hpp"

namespace pw {
namespace {

// Comparing a vector of keys makes the order count: a field that is moved, added or renamed in the
// ocr record fails here, even when its value is unchanged.
TEST(PipelineSettings, MapFormsListEveryFieldInOrder) {
  const Json ocr = config::ocr.to_dict();
  std::vector<std::string> keys;
  for (const auto& [key, value] : ocr.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"engine_type",
                                            "ocr_server_url",
                                            "ocr_server_timeout",
                                            "openrouter_api_key",
                                            "openrouter_model",
                                            "openrouter_provider",
                                            "max_workers",
                                            "ocr_image_max_dimension",
                                            "request_timeout",
                                            "batch_processing_enabled",
                                            "batch_chunk_size",
                                            "batch_prompt_format",
                                            "batch_max_retries",
                                            "batch_timeout_per_image",
                                            "batch_fallback_on_parse_error",
                                            "filter_long_text",
                                            "max_text_length",
                                            "temperature",
                                            "top_p",
                                            "frequency_penalty"}));
  EXPECT_EQ(ocr["batch_prompt_format"], "json_array");
  // The whole object is compared, so an extra key fails just as a changed default does.
  EXPECT_EQ(config::translation.to_dict(),
            Json::parse(R"({"engine_type":"OpenRouter","openrouter_api_key":"",
                "openrouter_model":"google/gemini-3.1-flash-lite-preview","max_workers":10,
                "temperature":0.1,"top_p":0.9})"));
  // A bare count: adding or removing a text field means changing this number too.
  EXPECT_EQ(config::TextGenConfig::fields().size(), 40u);
  const Json text_gen = config::fields_to_dict(config::text_gen);
  EXPECT_EQ(text_gen["vertical_text"], true);
  EXPECT_EQ(text_gen["vertical_min_aspect"], 1.5);
  EXPECT_EQ(config::fields_to_dict(config::processing)["crop_split_lines_params"],
            Json::parse(R"({"format_mode":"xywh%","xywh_flag":true})"));
  EXPECT_EQ(config::TYPESET_REFERENCE_LONGEST_SIDE, 1119);
}

TEST(PipelineSettings, OverridesWorkOnACopy) {
  // One call mixes the kinds of override: a number, a string, arrays that become an Rgb and a
  // pair, and an unknown key, which is passed over without an exception.
  const config::TextGenConfig custom = config::text_gen.with_overrides(
      Json::parse(R"({"initial_font_size":22,"text_color":[10,20,30],"no_such_field":1,
                      "crop_min_max":[0.2,0.3],"font_name":"Other.ttf"})"));
  EXPECT_EQ(custom.initial_font_size, 22);
  EXPECT_EQ(custom.text_color, (config::Rgb{10, 20, 30}));
  EXPECT_EQ(custom.crop_min_max, std::make_pair(0.2, 0.3));
  EXPECT_EQ(custom.font_path().filename(), "Other.ttf");
  EXPECT_EQ(config::text_gen.initial_font_size, 15);  // the shared record is untouched
  EXPECT_EQ(config::text_gen.with_overrides(Json::object()).initial_font_size, 15);
  // A known field with a value of the wrong type throws, unlike an unknown key.
  EXPECT_THROW(config::text_gen.with_overrides(Json::parse(R"({"stroke_width":"wide"})")),
               ConfigurationError);

  EXPECT_EQ(config::text_gen.font_path().parent_path().filename(), "fonts");
  EXPECT_EQ(config::text_gen.symb_font_path().filename(), "seguisym.ttf");
  // stroke_width is a real field but names no font, so the lookup refuses it.
  EXPECT_THROW(config::text_gen.get_font_path("stroke_width"), ConfigurationError);
}

TEST(PipelineErrors, TextFormNamesTheStep) {
  const OCRError with_step("model missing", "engine_init");
  EXPECT_STREQ(with_step.what(), "[engine_init] model missing");
  EXPECT_EQ(with_step.details(), Json::object());
  EXPECT_STREQ(DetectionError("no model").what(), "no model");
  // An empty step counts as no step: the text gets no "[] " prefix.
  EXPECT_STREQ(TranslationError("bad", "").what(), "bad");
  const APIError api("quota", "process_batch", Json{{"model", "m"}}, 429);
  EXPECT_EQ(api.status_code(), 429);
  EXPECT_EQ(api.details()["model"], "m");
  try {
    // Thrown as the derived type and caught as the base; message() gives the bare text without the
    // step prefix that what() adds.
    throw CroppingError("x", "crop");
  } catch (const MangaTranslationError& e) {
    EXPECT_EQ(e.step(), "crop");
    EXPECT_EQ(e.message(), "x");
  }
}

TEST(PipelineSettings, OutputFoldersAreCreated) {
  // The process id keeps parallel runs apart. None of the three levels exists yet, so the call has
  // to create parents too.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("pw-settings-" + std::to_string(::getpid())) / "a" / "b";
  EXPECT_EQ(config::setup_output_folder(folder), folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // A second call on an existing folder must succeed as well.
  EXPECT_EQ(config::setup_output_folder(folder), folder);
  // Two levels up from b is the pw-settings folder, so a and b go with it.
  std::filesystem::remove_all(folder.parent_path().parent_path());
}

}  // namespace
}  // namespace pw
