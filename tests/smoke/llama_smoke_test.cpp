/*
 * Takes a tiny model through one full round of llama.cpp: load, render the chat prompt, tokenise,
 * decode, then sample token by token. Each step needs the result of the one before, and the owning
 * pointers are declared in that order, so the sampler and the context are freed before the model.
 */
#include <chat.h>
#include <gtest/gtest.h>
#include <llama.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// These deleters run for non-null pointers only, so a failed load or init frees nothing.
struct ModelDeleter {
  void operator()(llama_model* model) const { llama_model_free(model); }
};
struct ContextDeleter {
  void operator()(llama_context* context) const { llama_free(context); }
};
struct SamplerDeleter {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};

TEST(LlamaCpp, GeneratesFromATinyModelThroughItsChatTemplate) {
  llama_backend_init();
  // Replaces the library's logger with one that drops each message, to keep the test output short.
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  std::unique_ptr<llama_model, ModelDeleter> model(llama_model_load_from_file(
      PW_TEST_MODELS_DIR "/tiny-llama.gguf", llama_model_default_params()));
  ASSERT_NE(model, nullptr);

  auto templates = common_chat_templates_init(model.get(), "");
  common_chat_templates_inputs inputs;
  common_chat_msg system;
  system.role = "system";
  system.content = "Translate to French.";
  common_chat_msg user;
  user.role = "user";
  user.content = "Hello";
  inputs.messages = {system, user};
  const std::string prompt = common_chat_templates_apply(templates.get(), inputs).prompt;
  // The prompt ends with an opened assistant turn, so what is generated next is the reply.
  EXPECT_EQ(prompt,
            "<|system|>\nTranslate to French.<|end|>\n<|user|>\nHello<|end|>\n<|assistant|>\n");

  llama_context_params context_params = llama_context_default_params();
  context_params.n_ctx = 512;
  context_params.n_threads = 2;
  context_params.n_threads_batch = 2;
  std::unique_ptr<llama_context, ContextDeleter> context(
      llama_init_from_model(model.get(), context_params));
  ASSERT_NE(context, nullptr);

  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  // Without a buffer the call returns the needed size as a negative number: -20 would mean 20
  // tokens.
  const int count = -llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()),
                                    nullptr, 0, true, true);
  ASSERT_GT(count, 0);
  std::vector<llama_token> tokens(static_cast<size_t>(count));
  // The two flags must match the counting call, or the count may not fit.
  llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(), count,
                 true, true);
  ASSERT_EQ(llama_decode(context.get(), llama_batch_get_one(tokens.data(), count)), 0);

  std::unique_ptr<llama_sampler, SamplerDeleter> sampler(llama_sampler_init_greedy());
  int generated = 0;
  for (int i = 0; i < 16; ++i) {
    // Index -1 takes the logits of the last token decoded.
    llama_token token = llama_sampler_sample(sampler.get(), context.get(), -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    ++generated;
    // The chosen token is fed back, which yields the logits for the next round.
    ASSERT_EQ(llama_decode(context.get(), llama_batch_get_one(&token, 1)), 0);
  }
  EXPECT_GT(generated, 0);
}

}  // namespace
