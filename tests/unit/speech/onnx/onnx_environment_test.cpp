#include "core/speech/onnx/onnx_environment.h"

#include <gtest/gtest.h>

#include <string>

#include "core/speech/onnx/onnx_graph.h"

namespace talvix::onnx {
namespace {

// ONNX Runtime warns, while it makes a session, about a weight no node uses. Its warnings belong
// on standard error with the program's log: talvix-transcribe prints the transcript, and only
// the transcript, on standard output.
TEST(OnnxEnvironment, RuntimeWarningsStayOffStandardOutput) {
  Graph graph("unused_weight");
  graph.input("x", ElementType::Float, {std::int64_t{2}});
  graph.output("y", ElementType::Float, {std::int64_t{2}});
  graph.initializer("unused", Tensor::floats({2}, {1.0f, 2.0f}));
  graph.node_with_outputs("", "Identity", {"x"}, {"y"});
  const std::string model = graph.model(21);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const Ort::Session session(environment(), model.data(), model.size(), Ort::SessionOptions());
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("unused"), std::string::npos) << "the warning should be in the log: " << err;
}

}  // namespace
}  // namespace talvix::onnx
