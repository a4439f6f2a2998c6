/*
 * Runs a small matrix model on the CPU with ONNX Runtime and compares its two outputs with values
 * worked out by hand.
 */
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <array>

namespace {

TEST(OnnxRuntime, RunsATinyModel) {
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "smoke");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  Ort::Session session(env, PW_TEST_MODELS_DIR "/tiny.onnx", options);

  std::array<float, 3> input{1.0f, 2.0f, 3.0f};
  std::array<int64_t, 2> shape{1, 3};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The tensor uses the memory of input without copying it, so the array must outlive Run.
  Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(),
                                                      shape.data(), shape.size());
  const char* input_names[] = {"x"};
  const char* output_names[] = {"y"};
  auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 1);

  ASSERT_EQ(outputs.size(), 1u);
  const float* y = outputs[0].GetTensorData<float>();
  // [1 2 3] x [[1 2] [3 4] [5 6]] + [0.5 -0.5]
  EXPECT_FLOAT_EQ(y[0], 22.5f);
  // 1*2 + 2*4 + 3*6 = 28, less 0.5.
  EXPECT_FLOAT_EQ(y[1], 27.5f);
}

}  // namespace
