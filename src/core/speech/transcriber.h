#pragma once
// Turns recorded samples into text with a Whisper model. A Transcriber is cheap to create and
// loads its model lazily (at start-up on a background thread, or at the first transcription);
// the device and precision are chosen at load time (compute_device.h). It is never
// reconfigured: another size or device means another Transcriber.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "core/speech/compute_device.h"
#include "core/speech/speech_model.h"

namespace talvix {

inline constexpr int SAMPLE_RATE = 16000;

struct SpeechModelOptions {
  // A whisper.cpp model file or a faster-whisper model directory to use instead of the size's
  // model from the model store.
  std::optional<std::filesystem::path> model_file;
  bool voice_activity = true;
  // What runs the model on the CPU: "auto" and "onnx" mean ONNX Runtime where this build has it
  // and it can run the model, else whisper.cpp; "whisper.cpp" means whisper.cpp. GPUs always
  // run on whisper.cpp.
  std::string engine = "auto";
};

// The model of a size for a load choice, on the engine `options` asks for: from the model store (downloading
// what is missing) unless `options` names a file. Without the voice-activity model (it cannot
// be downloaded, say) the model transcribes without that filter, which is logged once.
std::unique_ptr<SpeechModel> load_speech_model(const std::string& model_size, const compute_device::LoadChoice& choice,
                                               const SpeechModelOptions& options = {}, std::stop_token stop = {});

class Transcriber {
 public:
  // A stop request through the token cancels a download in progress.
  using ModelLoader = std::function<std::unique_ptr<SpeechModel>(
      const std::string& model_size, const compute_device::LoadChoice& choice, std::stop_token stop)>;

  explicit Transcriber(std::string model_size = "base", std::string device = "auto", std::string engine = "auto");
  // With other device probes and another model loader (tests, the command-line tool).
  Transcriber(std::string model_size, std::string device, compute_device::Environment environment, ModelLoader loader);

  // Loads the model unless it is loaded. Blocking (may download hundreds of megabytes); a
  // second caller waits for a load in progress and never loads a second copy. Failures
  // propagate and leave the transcriber unloaded, so a later call tries again; a stop request
  // cancels a download (DownloadCancelled).
  void load(std::stop_token stop = {});

  // The transcript of 16 kHz mono samples: the segments, each trimmed, joined by one blank. Empty
  // audio gives "" without loading. `language` is a code, or no value to detect it; `task`
  // is "transcribe" or "translate" (always into English). Loads first when needed. Callers on
  // several threads take turns: the model runs one transcription at a time. A stop request
  // ends a running transcription early with TranscriptionStopped.
  std::string transcribe(std::span<const float> audio, const std::optional<std::string>& language = "en",
                         const std::string& task = "transcribe", std::stop_token stop = {});

  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Once loaded: "No GPU — using the CPU" when the GPU asked for was not there, else empty.
  std::string device_notice() const;
  const std::string& model_size() const { return model_size_; }
  const std::string& device() const { return device_; }

 private:
  std::string model_size_;
  std::string device_;
  compute_device::Environment environment_;
  ModelLoader loader_;
  std::mutex load_mutex_;
  std::mutex run_mutex_;  // whisper.cpp's context is not safe for two transcriptions at once
  std::unique_ptr<SpeechModel> model_;
  std::atomic<bool> ready_{false};
  bool on_cpu_for_want_of_gpu_ = false;  // written before ready_ is set
};

}  // namespace talvix
