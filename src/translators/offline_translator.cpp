/*
 * Runs a GGUF model inside this process through llama.cpp. activate() builds the model, its
 * context and its chat templates as one Loaded object and publishes it only when all three exist.
 * Both translation paths render a system and a user message through the chat template and hand the
 * prompt to generate(); the segment path adds a grammar that holds the reply to a JSON schema. All
 * requests share one llama context, which is cleared at the start of each and has no lock here, so
 * calls must not overlap.
 */
#include "translators/offline_translator.hpp"

#include <chat.h>
#include <common.h>
#include <json-schema-to-grammar.h>
#include <llama.h>
#include <malloc.h>
#include <sampling.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/error_codes.hpp"
#include "core/language_codes.hpp"
#include "core/text.hpp"
#include "translators/llama_runtime.hpp"

namespace pw {

namespace {

// Used when the model file carries no chat template of its own.
constexpr const char* kChatMLTemplate =
    "{% for message in messages %}"
    "{{ '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' }}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";

// Lets unique_ptr free llama.cpp's objects with the library's own functions instead of delete.
struct ModelDeleter {
  void operator()(llama_model* model) const { llama_model_free(model); }
};
struct ContextDeleter {
  void operator()(llama_context* context) const { llama_free(context); }
};

}  // namespace

// Members are destroyed in reverse order: templates, context, then the model.
struct OfflineTranslator::Loaded {
  // The context works on this model's data, so declaring this field after the context would free
  // the model too early.
  std::unique_ptr<llama_model, ModelDeleter> model;
  std::unique_ptr<llama_context, ContextDeleter> context;
  common_chat_templates_ptr templates;
};

OfflineTranslator::OfflineTranslator(std::string source_lang, std::string target_lang,
                                     std::filesystem::path model_path,
                                     OfflineModelSettings settings)
    : source_lang_(std::move(source_lang)),
      target_lang_(std::move(target_lang)),
      model_path_(std::move(model_path)),
      settings_(settings) {}

OfflineTranslator::~OfflineTranslator() {
  // Goes through release() so that the heap is trimmed as well, which destroying loaded_ alone
  // would not do.
  release();
}

int OfflineTranslator::threads() const {
  return settings_.cap_threads_at_cores ? inference_threads(settings_.threads) : settings_.threads;
}

bool OfflineTranslator::activate() {
  std::error_code ec;
  activation_error_.clear();
  // With the error_code overload a path that cannot be examined does not throw; it is reported as
  // not found.
  if (!std::filesystem::is_regular_file(model_path_, ec)) {
    spdlog::error("OfflineTranslator: model file not found at {}", model_path_.string());
    activation_error_ = model_path_.empty() ? "No model file configured"
                                            : "Model file not found: " + model_path_.string();
    return false;
  }
  spdlog::info("OfflineTranslator: loading model from {} \u2026", model_path_.string());
  try {
    check_gguf_header(model_path_);
    // Recorded for engine_identity(), so that two files with the same name but different sizes
    // count as different engines.
    model_size_ = std::filesystem::file_size(model_path_);
    ensure_llama_runtime();
    // Built in a local and moved to loaded_ at the end: a throw on the way frees the finished
    // parts, and loaded_ is never half filled.
    auto loaded = std::make_unique<Loaded>();
    llama_model_params model_params = llama_model_default_params();
    // Keeps the layers on the CPU even where llama.cpp was built with GPU support.
    model_params.n_gpu_layers = 0;
    loaded->model.reset(llama_model_load_from_file(model_path_.c_str(), model_params));
    if (!loaded->model)
      throw std::runtime_error(
          "llama.cpp could not load the model (a damaged or incomplete file, "
          "an unsupported architecture, or not enough memory)");

    llama_context_params context_params = llama_context_default_params();
    context_params.n_ctx = static_cast<uint32_t>(settings_.context_tokens);
    // n_threads serves the token-by-token generation and n_threads_batch the evaluation of the
    // prompt; both get the same number.
    context_params.n_threads = threads();
    context_params.n_threads_batch = threads();
    loaded->context.reset(llama_init_from_model(loaded->model.get(), context_params));
    if (!loaded->context)
      throw std::runtime_error("llama.cpp could not create a context of " +
                               std::to_string(settings_.context_tokens) + " tokens");

    // A missing template is an ordinary case and logged at debug level, while one that is present
    // but unusable gets a warning. Both end with ChatML, so the model can still be used.
    if (llama_model_chat_template(loaded->model.get(), nullptr) == nullptr) {
      spdlog::debug("OfflineTranslator: the model carries no chat template; using ChatML");
      loaded->templates = common_chat_templates_init(loaded->model.get(), kChatMLTemplate);
    } else {
      // This inner try keeps a bad template from reaching the outer handler, which would give up
      // the whole model. A failure with ChatML does go there.
      try {
        loaded->templates = common_chat_templates_init(loaded->model.get(), "");
      } catch (const std::exception& e) {
        spdlog::warn(
            "OfflineTranslator: the model's chat template cannot be used ({}); using "
            "ChatML",
            e.what());
        loaded->templates = common_chat_templates_init(loaded->model.get(), kChatMLTemplate);
      }
    }
    // Replaces a model loaded earlier, which stays in memory up to this point.
    loaded_ = std::move(loaded);
    active_ = true;
    spdlog::info("OfflineTranslator activated (source={}, target={})", source_lang_, target_lang_);
  } catch (const std::exception& e) {
    spdlog::error("OfflineTranslator failed to load model: {}", e.what());
    activation_error_ = "Could not load the model " + model_path_.string() + ": " + e.what();
    release();
  }
  return active_;
}

std::string OfflineTranslator::system_message(const Glossary& terms) {
  if (terms.empty()) return kSystemMessage;
  return std::string(kSystemMessage) + "\n" + glossary_instruction(terms);
}

std::string OfflineTranslator::engine_identity() const {
  return "offline|" + model_path_.filename().string() + "|" + std::to_string(model_size_);
}

std::string OfflineTranslator::user_message(const std::string& source_name,
                                            const std::string& target_name,
                                            const std::string& text) {
  return "Translate from " + source_name + " to " + target_name + ": " + text;
}

std::string OfflineTranslator::format_prompt(const std::string& text) const {
  return format_prompt(text, {source_lang_, target_lang_});
}

std::string OfflineTranslator::format_prompt(const std::string& text, const LanguagePair& pair,
                                             const Glossary& terms) const {
  const std::string source = language_code_to_name(pair.source, pair.source);
  const std::string target = language_code_to_name(pair.target, pair.target);
  return apply_template(system_message(terms), user_message(source, target, text));
}

std::string OfflineTranslator::apply_template(const std::string& system_text,
                                              const std::string& user_text) const {
  // Rendering needs the loaded templates, so format_prompt() too works only after activation.
  if (!loaded_)
    throw CodedError(ErrorCode::not_loaded,
                     "OfflineTranslator is not active. Call activate() first.");
  common_chat_msg system;
  system.role = "system";
  system.content = system_text;
  common_chat_msg user;
  user.role = "user";
  user.content = user_text;
  common_chat_templates_inputs inputs;
  inputs.messages = {system, user};
  // Ends the prompt with the opening of an assistant turn, as the last line of kChatMLTemplate
  // does, so the model writes an answer and does not continue the user's message.
  inputs.add_generation_prompt = true;
  inputs.use_jinja = true;
  return common_chat_templates_apply(loaded_->templates.get(), inputs).prompt;
}

std::size_t OfflineTranslator::count_tokens(std::string_view text) const {
  // Lets callers size texts before a model is loaded. The same text may count differently after
  // activation, when the model's own vocabulary is used.
  if (!loaded_) return estimated_tokens(text);
  const llama_vocab* vocab = llama_model_get_vocab(loaded_->model.get());
  // The count is for the bare text: no BOS token is added, and the chat template around a prompt
  // is not included.
  return common_tokenize(vocab, std::string(text), false, true).size();
}

std::vector<std::string> OfflineTranslator::translate_segments(
    const std::vector<Segment>& segments, const std::vector<ContextPair>& context,
    const LanguagePair& pair, const Glossary& terms) {
  if (!active_ || !loaded_)
    throw CodedError(ErrorCode::not_loaded,
                     "OfflineTranslator is not active. Call activate() first.");
  const std::string source = language_code_to_name(pair.source, pair.source);
  const std::string target = language_code_to_name(pair.target, pair.target);
  return translate_checked(segments, [&](const std::vector<Segment>& batch) {
    // Made anew for each batch, because the schema is derived from that batch's segments.
    const std::string grammar =
        json_schema_to_grammar(common_json::parse(batch_reply_schema(batch, true)));
    // Room for the longest texts the schema allows, a few tokens of JSON around each.
    std::size_t room = 16;
    // One segment of 10 code points gets 16 + 24 + 2 * (64 + 80) = 328 tokens. The limit grows
    // with the text, so long segments are not held to max_new_tokens.
    for (const Segment& segment : batch)
      room += 24 + 2 * (64 + 8 * count_code_points(segment.text));
    const std::string prompt =
        apply_template(batch_system_message(source, target, terms_in_batch(batch, terms)),
                       batch_user_message(context, batch));
    // The cap of 1 << 20 is applied before the cast, so a huge sum cannot overflow int; generate()
    // then lowers the limit to what the window leaves.
    return generate(prompt, grammar, static_cast<int>(std::min<std::size_t>(room, 1 << 20)));
  });
}

// Evaluates the prompt, then samples one token at a time until the model ends its turn or the
// limit is reached. Callers must have checked loaded_. A limit_tokens of zero or less means
// settings_.max_new_tokens, and an empty grammar leaves the output free. Reaching the limit is not
// an error: the text so far is returned.
std::string OfflineTranslator::generate(const std::string& prompt, const std::string& grammar,
                                        int limit_tokens) {
  llama_context* context = loaded_->context.get();
  const llama_vocab* vocab = llama_model_get_vocab(loaded_->model.get());
  // Without this the tokens of the last request would still fill the window and influence the
  // reply.
  llama_memory_clear(llama_get_memory(context), true);

  std::vector<llama_token> tokens = common_tokenize(vocab, prompt, true, true);
  // A template that writes the BOS token itself would otherwise give two.
  const llama_token bos = llama_vocab_bos(vocab);
  // Drops one of the two and leaves a lone BOS alone. The null check covers vocabularies that have
  // no such token.
  if (tokens.size() >= 2 && bos != LLAMA_TOKEN_NULL && tokens[0] == bos && tokens[1] == bos)
    tokens.erase(tokens.begin());
  const int window = static_cast<int>(llama_n_ctx(context));
  const int prompt_tokens = static_cast<int>(tokens.size());
  // Equality is refused too, since a prompt that fills the window leaves no room for a single new
  // token.
  if (prompt_tokens >= window)
    throw std::runtime_error("Requested tokens (" + std::to_string(prompt_tokens) +
                             ") exceed context window of " + std::to_string(window));
  const int batch = static_cast<int>(llama_n_batch(context));
  // llama_decode takes at most one batch per call: with a batch size of 2048, a prompt of 5000
  // tokens goes in as 2048, 2048 and 904.
  for (int start = 0; start < prompt_tokens; start += batch) {
    const int count = std::min(batch, prompt_tokens - start);
    if (llama_decode(context, llama_batch_get_one(tokens.data() + start, count)) != 0)
      throw std::runtime_error("llama.cpp failed to evaluate the prompt");
  }

  common_params_sampling sampling;  // llama.cpp's defaults, but for the temperature
  sampling.temp = settings_.temperature;
  if (!grammar.empty()) sampling.grammar = common_grammar(COMMON_GRAMMAR_TYPE_USER, grammar);
  // Made for each request, because it carries the grammar's progress and the tokens accepted so
  // far.
  std::unique_ptr<common_sampler, common_sampler_deleter> sampler(
      common_sampler_init(loaded_->model.get(), sampling));
  if (!sampler) throw std::runtime_error("llama.cpp could not create a sampler");

  std::string output;
  generated_tokens_ = 0;
  // Taken after the prompt has been evaluated, so generation_seconds_ leaves that part out.
  const auto generation_start = std::chrono::steady_clock::now();
  // With a window of 4096 and a prompt of 4000 tokens at most 96 are generated, whatever the
  // caller asked for. The check above ensures that at least 1 is left.
  const int limit =
      std::min(limit_tokens > 0 ? limit_tokens : settings_.max_new_tokens, window - prompt_tokens);
  for (int generated = 0; generated < limit; ++generated) {
    // Index -1 reads the logits of the last decoded token: the end of the prompt at first, then
    // the token decoded in the round before.
    llama_token token = common_sampler_sample(sampler.get(), context, -1);
    // Moves the grammar on by the chosen token, so the next one has to fit what is already
    // written.
    common_sampler_accept(sampler.get(), token, true);
    // The end token is neither counted nor written to the output.
    if (llama_vocab_is_eog(vocab, token)) break;
    ++generated_tokens_;
    output += common_token_to_piece(vocab, token, false);
    // The last token allowed is not decoded, since no further sample needs its logits.
    if (generated + 1 < limit && llama_decode(context, llama_batch_get_one(&token, 1)) != 0)
      throw std::runtime_error("llama.cpp failed while generating");
  }
  // Reached only when generation ran through; a throw above leaves usage_ as it was.
  usage_ += TranslationUsage{
      .requests = 1, .tokens_in = prompt_tokens, .tokens_out = generated_tokens_, .reported = true};
  generation_seconds_ =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - generation_start).count();
  return output;
}

std::string OfflineTranslator::translate(const std::string& text, const LanguagePair& pair) {
  return translate_with_terms(text, pair, {});
}

std::string OfflineTranslator::translate_with_terms(const std::string& text,
                                                    const LanguagePair& pair,
                                                    const Glossary& terms) {
  if (text.empty()) return "";
  if (!active_ || !loaded_)
    throw CodedError(ErrorCode::not_loaded,
                     "OfflineTranslator is not active. Call activate() first.");
  try {
    return std::string(trim_unicode(generate(format_prompt(text, pair, terms))));
  } catch (const std::exception& e) {
    spdlog::error("OfflineTranslator.translate() failed: {}", e.what());
    // Rethrown unchanged, so the caller sees the original type and message.
    throw;
  }
}

std::string OfflineTranslator::change_source_language(const std::string& language) {
  // Used by the one-argument format_prompt(); calls that bring a LanguagePair ignore it.
  source_lang_ = language;
  spdlog::info("OfflineTranslator source language changed to: {}", language);
  return source_lang_;
}

std::string OfflineTranslator::change_target_language(const std::string& language) {
  target_lang_ = language;
  spdlog::info("OfflineTranslator target language changed to: {}", language);
  return target_lang_;
}

void OfflineTranslator::release() {
  // Makes a repeated call do nothing and saves the heap trim when no model is loaded.
  if (!loaded_) return;
  loaded_.reset();
  malloc_trim(0);  // hand freed heap pages back too, not only the mapped model
}

void OfflineTranslator::unload() {
  // Path, languages and settings stay, so activate() can load the same model again.
  release();
  active_ = false;
  spdlog::info("OfflineTranslator unloaded.");
}

}  // namespace pw
