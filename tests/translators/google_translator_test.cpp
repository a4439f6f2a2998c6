/*
 * Tests the Google page translator against a local server that gives canned answers, so no request
 * leaves the machine. A test sets next, translates, then checks the result or the error text and
 * often the request targets the server recorded. An empty list of targets proves that a text was
 * settled without a request.
 */
#include <gtest/gtest.h>

#include "support/canned_http_server.hpp"
#include "translators/text_translator.hpp"

namespace pw {
namespace {

using test::CannedHttpServer;
using test::CannedResponse;
using namespace std::chrono_literals;

std::string page(const std::string& div) {
  return "<html><body><p>menu</p>" + div + "</body></html>";
}

class GoogleTranslatorTest : public testing::Test {
 protected:
  TextTranslator make(std::string source = "auto", std::string target = "fr",
                      std::chrono::milliseconds timeout = 5s) {
    // Starts from the client's own defaults and changes nothing but the time limit, so the tests
    // run with the usual settings otherwise.
    HttpClientOptions options = GooglePageClient::default_options();
    options.total_timeout = timeout;
    TextTranslator translator(std::move(source), std::move(target), server.base_url(), options);
    EXPECT_TRUE(translator.activate());
    return translator;
  }
  // Turns a failure into its text for comparing; a call that succeeds gives "(no error)", which
  // matches no expected message.
  std::string error_of(TextTranslator& translator, const std::string& text) {
    try {
      translator.translate(text);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  // Declared before the server, whose handler reads it for each request. A change to next thus
  // applies from the following request on.
  CannedResponse next{200, page("<div class=\"result-container\">Bonjour</div>")};
  CannedHttpServer server{[this](const std::string&) { return next; }};
};

TEST_F(GoogleTranslatorTest, SendsOneQueryAndReadsTheResult) {
  TextTranslator translator = make("auto", "zh-cn");
  next.body =
      page("<div class=\"x t0 y\"> Bon<b> jour </b>\n monde </div><div class=\"t0\">2</div>");
  // The result is found by one class among several, and the second t0 div is ignored. Its pieces "
  // Bon", " jour " and " monde " are trimmed and joined without spaces.
  EXPECT_EQ(translator.translate("  hello world&more "), "Bonjourmonde");
  ASSERT_EQ(server.targets().size(), 1u);
  // The text is trimmed before it is encoded, and zh-cn is sent as zh-CN.
  EXPECT_EQ(server.targets()[0], "/m?tl=zh-CN&sl=auto&q=hello%20world%26more");

  next.body = page("<div class=\"result-container\">Salut</div>");
  EXPECT_EQ(translator.translate("hi"), "Salut");
}

TEST_F(GoogleTranslatorTest, ReportsEachFailureInItsOwnWords) {
  TextTranslator translator = make();
  next = {200, page("<div class=\"other\">nothing</div>")};
  // The message quotes the trimmed text, "hi" and not " hi ".
  EXPECT_EQ(
      error_of(translator, " hi "),
      "hi --> No translation was found using the current translator. Try another translator?");
  next = {429, ""};
  EXPECT_EQ(
      error_of(translator, "hi"),
      "Server Error: You made too many requests to the server.According to google, you are "
      "allowed to make 5 requests per secondand up to 200k requests per day. You can wait and "
      "try again later oryou can try the translate_batch function");
  next = {500, ""};
  EXPECT_EQ(error_of(translator, "hi"),
            "Request exception can happen due to an api connection error. Please check your "
            "connection and try again");
}

TEST_F(GoogleTranslatorTest, LengthLimitIsCountedInCharacters) {
  TextTranslator translator = make();
  // The limit itself is already refused: 5000 characters fail and 4999 pass.
  const std::string limit(5000, 'a');
  EXPECT_EQ(error_of(translator, limit),
            limit + " --> Text length need to be between 0 and 5000 characters");
  EXPECT_TRUE(server.targets().empty());
  std::string just_under;
  for (int i = 0; i < 4999; ++i) just_under += "\u00e9";  // two bytes each
  // These 4999 characters take 9998 bytes, so a count in bytes would refuse them.
  EXPECT_EQ(translator.translate(just_under), "Bonjour");
  EXPECT_EQ(server.targets().size(), 1u);
}

TEST_F(GoogleTranslatorTest, SkipsTheRequestWhenThereIsNothingToTranslate) {
  TextTranslator same = make("en", "en");
  // With equal source and target the text comes back trimmed, without a request.
  EXPECT_EQ(same.translate("  as is "), "as is");
  TextTranslator translator = make();
  EXPECT_EQ(translator.translate(""), "");
  EXPECT_EQ(translator.translate("   "), "");
  EXPECT_TRUE(server.targets().empty());

  // A result equal to the text sent is accepted as a translation, not reported as a failure.
  next.body = page("<div class=\"t0\">?!</div>");  // given back unchanged
  EXPECT_EQ(translator.translate(" ?! "), "?!");
}

TEST_F(GoogleTranslatorTest, ARefusedLanguageLeavesItInactiveUntilAGoodOne) {
  TextTranslator translator = make();
  // The call does not throw; the refusal shows in is_active and in the next translation that has
  // text.
  translator.change_target_language("klingon");
  EXPECT_FALSE(translator.is_active());
  EXPECT_EQ(error_of(translator, "hi"), "TextTranslator is not active. Call activate() first.");
  EXPECT_EQ(translator.translate(""), "");  // empty text needs no backend
  translator.change_target_language("he");
  EXPECT_TRUE(translator.is_active());
  EXPECT_EQ(translator.translate("hi"), "Bonjour");
  // The code he is accepted but goes out as iw.
  EXPECT_EQ(server.targets().back(), "/m?tl=iw&sl=auto&q=hi");
}

TEST_F(GoogleTranslatorTest, TransportFailuresAndTimeoutsCarryTheClientsText) {
  TextTranslator slow = make("auto", "fr", 300ms);
  // Five times the client's limit of 300 ms, so the client gives up well before the answer.
  next.delay = 1500ms;
  EXPECT_NE(error_of(slow, "hi").find("Timeout"), std::string::npos);

  TextTranslator nowhere("auto", "fr", "http://127.0.0.1:1");
  // Activation succeeds although nothing answers at that address, so the failure appears only when
  // a text is sent.
  ASSERT_TRUE(nowhere.activate());
  EXPECT_EQ(error_of(nowhere, "hi"), "Couldn't connect to server");
}

}  // namespace
}  // namespace pw
