/*
 * Translates text by fetching a web page with the text and language codes in its query and taking
 * the answer out of the HTML. The constructor turns both languages into the page's codes and
 * refuses unknown ones, so translate() can rely on them. Each translation checks the length, skips
 * the request when there is nothing to do, maps HTTP failures to errors and passes the body to
 * extract_translation(), which searches the Gumbo parse tree.
 */
#include "translators/google_page_client.hpp"

#include <gumbo.h>

#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "core/error_codes.hpp"
#include "core/language_codes.hpp"
#include "core/text.hpp"

namespace pw {

namespace {

constexpr std::size_t MAX_CHARACTERS = 5000;
constexpr const char* TOO_MANY_REQUESTS =
    "Server Error: You made too many requests to the server.According to google, you are allowed "
    "to make 5 requests per secondand up to 200k requests per day. You can wait and try again "
    "later oryou can try the translate_batch function";
constexpr const char* REQUEST_FAILED =
    "Request exception can happen due to an api connection error. Please check your connection "
    "and try again";

// Compares whole class names: "t0 wide" has the class "t0", "t01" does not.
bool has_class(GumboNode* node, const std::string& wanted) {
  GumboAttribute* attribute = gumbo_get_attribute(&node->v.element.attributes, "class");
  if (!attribute) return false;
  std::istringstream classes(attribute->value);
  std::string name;
  while (classes >> name) {
    if (name == wanted) return true;
  }
  return false;
}

// Depth first, a node before its children, so the first match in document order is returned. The
// node belongs to the parse tree and is valid only until that is destroyed.
GumboNode* find_div(GumboNode* node, const std::string& wanted) {
  if (node->type != GUMBO_NODE_ELEMENT) return nullptr;
  if (node->v.element.tag == GUMBO_TAG_DIV && has_class(node, wanted)) return node;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    if (GumboNode* found = find_div(static_cast<GumboNode*>(children.data[i]), wanted))
      return found;
  }
  return nullptr;
}

// Appends to `out` without clearing it. Comment nodes add nothing, as they are neither text nor
// elements.
void collect_text(GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
      node->type == GUMBO_NODE_CDATA) {
    out += trim_unicode(node->v.text.text);
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i)
    collect_text(static_cast<GumboNode*>(children.data[i]), out);
}

// Built once, on the first call. The keys are the language codes and the lower-case language
// names, so "zh-cn" and its name in lower case both give "zh-CN".
const std::unordered_map<std::string, std::string>& page_codes() {
  static const std::unordered_map<std::string, std::string> codes = [] {
    // The page writes Chinese in mixed case and Hebrew as iw.
    const std::unordered_map<std::string, std::string> spelled_differently{
        {"zh", "zh-CN"}, {"zh-cn", "zh-CN"}, {"zh-tw", "zh-TW"}, {"he", "iw"}};
    std::unordered_map<std::string, std::string> map;
    for (const auto& [code, name] : language_code_to_name_table()) {
      // Added by hand below; skipping it here keeps its display name from becoming a key.
      if (code == "auto") continue;
      auto special = spelled_differently.find(code);
      const std::string page = special == spelled_differently.end() ? code : special->second;
      map[code] = page;
      map[to_lower_utf8(name)] = page;
    }
    // Lookups are case-sensitive, so the page's own spellings need keys of their own.
    map["zh-CN"] = "zh-CN";
    map["zh-TW"] = "zh-TW";
    map["auto"] = "auto";
    return map;
  }();
  return codes;
}

}  // namespace

bool extract_translation(const std::string& html, std::string& result) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  GumboNode* found = find_div(output->root, "t0");
  // Tried only when the whole page has no "t0" div.
  if (!found) found = find_div(output->root, "result-container");
  if (found) {
    // `result` changes only when a container is found. An empty container still counts as found
    // and gives an empty text.
    result.clear();
    collect_text(found, result);
  }
  // Frees the nodes too, so the text has to be copied out before this.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return found != nullptr;
}

HttpClientOptions GooglePageClient::default_options() {
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.total_timeout = std::chrono::seconds(30);
  options.user_agent =
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0 Mobile Safari/537.36";
  return options;
}

// An empty string means the language is not supported; the constructor tests for it.
std::string GooglePageClient::page_language_code(const std::string& language) {
  auto it = page_codes().find(language);
  return it == page_codes().end() ? std::string() : it->second;
}

GooglePageClient::GooglePageClient(const std::string& source, const std::string& target,
                                   std::string base_url, HttpClientOptions options)
    : source_(page_language_code(source)),
      target_(page_language_code(target)),
      base_url_(std::move(base_url)),
      http_(std::move(options)) {
  // Checked first, so that a missing language is not reported as an unsupported one.
  if (source.empty() || target.empty()) throw std::invalid_argument("a language is missing");
  if (source_.empty())
    throw CodedError(ErrorCode::engine_unsupported,
                     source + " --> No support for the provided language.");
  if (target_.empty())
    throw CodedError(ErrorCode::engine_unsupported,
                     target + " --> No support for the provided language.");
}

std::string GooglePageClient::translate(const std::string& text) {
  // Counted in code points, not bytes, and before trimming, so surrounding white space counts.
  // 4999 pass, 5000 throw.
  if (count_code_points(text) >= MAX_CHARACTERS)
    throw CodedError(ErrorCode::too_large,
                     text + " --> Text length need to be between 0 and 5000 characters");
  const std::string trimmed(trim_unicode(text));
  // Compares the page's codes, not the names given: "zh" and "zh-cn" are both "zh-CN", so the
  // trimmed text comes back without a request.
  if (source_ == target_ || trimmed.empty()) return trimmed;

  const std::string url =
      HttpClient::with_query(base_url_ + "/m", {{"tl", target_}, {"sl", source_}, {"q", trimmed}});
  HttpResponse response = http_.get(url);  // transport failures keep libcurl's text
  // Must come before the range check, which would report 429 as a general request failure and lose
  // the rate_limited code.
  if (response.status == 429) throw CodedError(ErrorCode::rate_limited, TOO_MANY_REQUESTS);
  if (response.status < 200 || response.status > 299) throw std::runtime_error(REQUEST_FAILED);

  std::string result;
  if (!extract_translation(response.body, result)) {
    throw std::runtime_error(
        trimmed +
        " --> No translation was found using the current translator. Try another translator?");
  }
  return result == trimmed ? trimmed : result;
}

}  // namespace pw
