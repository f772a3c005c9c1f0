#pragma once
// A Whisper model's network on ONNX Runtime's CPU provider, with graphs built from a
// whisper.cpp model file when it is loaded (whisper_graphs.h).

#include <filesystem>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "core/speech/decoding/network.h"
#include "core/speech/onnx/whisper_graphs.h"
#include "core/speech/whisper_model_file.h"

namespace talvix::onnx {

struct NetworkOptions {
  int threads = 0;  // threads of one run; 0: one per physical core (cpu_threads.h)
  // Idle threads spin for a while before they sleep: a run starts a little sooner, but a waiting
  // core stays busy after each run, which on a machine with other work costs more than it saves
  // (make bench: transcribe_ms_5s_*_spin_on).
  bool spinning = false;
  Products products = Products::Int8;
};

class OnnxNetwork final : public whisper::Network {
 public:
  // Throws whisper_model_file::DamagedModelFile for a file that is no whisper.cpp model, and
  // Ort::Exception when ONNX Runtime refuses the graphs.
  explicit OnnxNetwork(const std::filesystem::path& model_file, const NetworkOptions& options = {});
  // The same for a file already checked (whisper_model_file::inspect), which is not read twice.
  OnnxNetwork(const std::filesystem::path& model_file, whisper_model_file::Contents contents,
              const NetworkOptions& options = {});

  const whisper::Dimensions& dimensions() const override { return dimensions_; }
  void encode(std::span<const float> mel, std::stop_token stop) override;
  void reset(int batch) override;
  std::vector<float> decode(std::span<const std::int32_t> tokens, int count, std::span<const int> positions,
                            std::stop_token stop) override;
  void reorder(std::span<const int> sources) override;

 private:
  whisper::Dimensions dimensions_;
  int layers_ = 0;
  std::vector<std::int64_t> key_shape_;    // one sequence's self-attention keys: heads, head width
  std::string encoder_model_;              // the sessions run on these bytes
  std::string decoder_model_;
  Ort::Session encoder_{nullptr};
  Ort::Session decoder_{nullptr};
  std::vector<Ort::Value> cross_;  // per layer: key, value (the encoder's outputs)
  std::vector<Ort::Value> past_;   // per layer: key, value
  int batch_ = 0;
  int length_ = 0;                 // tokens each sequence holds
};

}  // namespace talvix::onnx
