// The pipeline's real collaborators: the microphone, whisper.cpp, Groq, crash reporting and the
// configuration file.

#include "core/audio/recorder.h"
#include "core/dictation/pipeline.h"
#include "core/services/cleaner.h"
#include "core/services/diagnostics.h"
#include "core/speech/compute_device.h"
#include "core/speech/model_store.h"
#include "core/speech/silero_voice_activity.h"
#include "core/speech/transcriber.h"

namespace talvix {
namespace {

class MicrophoneRecorder final : public DictationRecorder {
 public:
  MicrophoneRecorder(std::optional<int> device_id, std::shared_ptr<audio::AudioBackend> backend)
      : recorder_(device_id, std::move(backend)) {}
  void start(Recorder::AudioListener on_audio) override { recorder_.start(std::move(on_audio)); }
  std::vector<float> stop() override { return recorder_.stop(); }
  void set_input_device(std::optional<int> device_id) override { recorder_.set_input_device(device_id); }
  AmplitudeQueuePtr amplitude_queue() const override { return recorder_.amplitude_queue(); }

 private:
  Recorder recorder_;
};

class WhisperTranscriber final : public SpeechTranscriber {
 public:
  WhisperTranscriber(const std::string& model_size, const std::string& device, const std::string& engine)
      : transcriber_(model_size, device, engine) {}
  void load(std::stop_token stop) override { transcriber_.load(stop); }
  bool ready() const override { return transcriber_.ready(); }
  std::string transcribe(const std::vector<float>& audio, const std::optional<std::string>& language,
                         const std::string& task, std::stop_token stop) override {
    return transcriber_.transcribe(audio, language, task, stop);
  }
  std::string device_notice() const override { return transcriber_.device_notice(); }

 private:
  Transcriber transcriber_;
};

}  // namespace

std::unique_ptr<DictationRecorder> make_microphone_recorder(std::optional<int> device_id,
                                                            std::shared_ptr<audio::AudioBackend> backend) {
  return std::make_unique<MicrophoneRecorder>(device_id, backend ? std::move(backend) : audio::portaudio_backend());
}

PipelineServices default_pipeline_services(const Config& config) {
  PipelineServices services;
  services.recorder = make_microphone_recorder(config.microphone_device_id);
  // The engine is the one the configuration named at start: a change takes effect at the next start.
  services.make_transcriber = [engine = config.speech_engine](const std::string& model_size, const std::string& device) {
    return std::make_shared<WhisperTranscriber>(model_size, device, engine);
  };
  services.resolve_device = [](const Config& c) { return compute_device::resolve_device(c); };
  services.model_is_cached = [](const std::string& size) { return model_store::model_is_cached(size); };
  services.clean_transcript = [](const std::string& raw, const std::string& key) {
    return cleaner::clean_transcript(raw, key);
  };
  services.translate_transcript = [](const std::string& raw, const std::string& key, const std::string& language) {
    return cleaner::translate_transcript(raw, key, language);
  };
  services.capture_exception = [](const std::exception& error, const json_io::Json& context) {
    diagnostics::capture_exception(error, context);
  };
  services.save_config = [](const LiveConfig& config) { config::save(config); };
  services.voice_activity = []() -> std::unique_ptr<VoiceActivity> {
    const auto file = model_store::vad_model_at_hand();
    return file ? silero_voice_activity(*file) : nullptr;
  };
  return services;
}

}  // namespace talvix
