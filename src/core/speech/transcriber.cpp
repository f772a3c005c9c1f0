/*
 * Chooses a model file and an engine for a device, then runs the model on one recording at a time
 * and joins its segments into a single text. load_speech_model() is the default loader; a
 * Transcriber calls whichever loader it was given from load(), which transcribe() runs first.
 * load_mutex_ covers building the model and run_mutex_ covers using it, while ready_ lets threads
 * skip the first lock once the model is there.
 */
#include "core/speech/transcriber.h"

#include <chrono>
#include <stdexcept>

#include "core/base/log.h"
#include "core/base/text_units.h"
#include "core/speech/download_cancelled.h"
#include "core/speech/ggml_runtime.h"
#include "core/speech/model_store.h"
#include "core/speech/speech_engine.h"
#include "core/speech/whisper_model.h"

namespace talvix {
namespace {

auto transcriber_logger() { return log::get("talvix.core.transcriber"); }

std::optional<std::filesystem::path> voice_activity_model(std::stop_token stop) {
  try {
    return model_store::ensure_vad_model({.cancel = stop});
  } catch (const DownloadCancelled&) {
    // A stop ends the whole load instead of yielding a model without the filter; other failures
    // cost only the filter.
    throw;
  } catch (const std::exception& e) {
    static std::once_flag once;
    std::call_once(once, [&] {
      transcriber_logger()->warn("Voice-activity model unavailable ({}) — transcribing without voice-activity filtering", e.what());
    });
    return std::nullopt;
  }
}

}  // namespace

std::unique_ptr<SpeechModel> load_speech_model(const std::string& model_size, const compute_device::LoadChoice& choice,
                                               const SpeechModelOptions& options, std::stop_token stop) {
  const bool gpu = choice.device != "cpu";
  if (gpu) ggml_runtime::gpu_index(choice.device);  // no GPU: fail before fetching its model
  // The format steers only what the store fetches or an import produces. A model file named
  // directly is used with whatever weights it holds.
  const auto format = gpu ? whisper_model_file::WeightFormat::F16 : whisper_model_file::WeightFormat::Q8_0;
  std::filesystem::path file;
  if (!options.model_file) {
    file = model_store::ensure_model(model_size, format, {.cancel = stop});
  } else if (std::filesystem::is_directory(*options.model_file)) {
    file = model_store::import_faster_whisper(*options.model_file, format);
  } else {
    file = *options.model_file;
  }
  transcriber_logger()->debug("Model file {}", file.string());
  WhisperSettings settings;
  settings.model_file = file;
  settings.device = choice.device;
  if (options.voice_activity) settings.vad_model = voice_activity_model(stop);
  // Any engine name except "whisper.cpp" tries ONNX Runtime first. A null result falls through to
  // whisper.cpp with the same file and voice-activity model, so `settings` must stay intact until
  // the last line.
  if (!gpu && options.engine != "whisper.cpp") {
    if (auto model = speech_engine::onnx_model(file, settings.vad_model)) return model;
  }
  return std::make_unique<WhisperModel>(std::move(settings));
}

Transcriber::Transcriber(std::string model_size, std::string device, std::string engine)
    : Transcriber(std::move(model_size), std::move(device), compute_device::system_environment(),
                  [engine = std::move(engine)](const std::string& size, const compute_device::LoadChoice& choice,
                                               std::stop_token stop) {
                    return load_speech_model(size, choice, {.engine = engine}, stop);
                  }) {}

Transcriber::Transcriber(std::string model_size, std::string device, compute_device::Environment environment,
                         ModelLoader loader)
    : model_size_(std::move(model_size)),
      device_(std::move(device)),
      environment_(std::move(environment)),
      loader_(std::move(loader)) {}

void Transcriber::load(std::stop_token stop) {
  // This check takes no lock, so calls on a loaded transcriber cost one atomic read. The second
  // check serves threads that waited at the lock while another one loaded.
  if (ready()) return;
  std::lock_guard lock(load_mutex_);
  if (ready()) return;
  const compute_device::LoadChoice choice = compute_device::choose(device_, environment_);
  transcriber_logger()->info("Loading Whisper model '{}' on {} ({})", model_size_, choice.device, choice.compute_type);
  model_ = loader_(model_size_, choice, stop);
  // Set only when "cuda" was asked for by name; "auto" ending up on the CPU is an ordinary choice
  // and gives no notice.
  on_cpu_for_want_of_gpu_ = device_ == "cuda" && choice.device == "cpu";
  // Has to follow the writes to model_ and the flag: the release pairs with the acquire in
  // ready(), so a thread that sees true also sees both without taking load_mutex_. If the loader
  // throws, this is never reached and the next call tries again.
  ready_.store(true, std::memory_order_release);
  transcriber_logger()->info("Whisper model ready on {}", model_->engine());
}

std::string Transcriber::device_notice() const {
  // ready() is tested first because the flag is a plain bool that a loading thread may still be
  // writing.
  return ready() && on_cpu_for_want_of_gpu_ ? "No GPU — using the CPU" : "";
}

std::string Transcriber::transcribe(std::span<const float> audio, const std::optional<std::string>& language,
                                    const std::string& task, std::stop_token stop) {
  // Checked before loading, so a mistaken task does not set off a download.
  if (task != "transcribe" && task != "translate") throw std::invalid_argument("unknown task '" + task + "'");
  if (audio.empty()) return "";
  load(stop);
  std::lock_guard turn(run_mutex_);
  // The wait for the turn can last as long as another caller's transcription, so a stop that
  // arrived meanwhile is honoured before the model starts. The clock starts after this too,
  // leaving loading and waiting out of the logged time.
  if (stop.stop_requested()) throw TranscriptionStopped();
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> segments = model_->transcribe(audio, language, task == "translate", stop);
  // Each segment's text begins with the blank that separated it in the speech; one blank
  // between two segments, whatever their edges hold, and none at the ends.
  std::string text;
  for (const std::string& segment : segments) {
    const std::string part(text_units::trimmed(segment));
    // Skipping a blank segment keeps its separator out as well: " Hello", " " and " world" give
    // "Hello world" with one blank.
    if (part.empty()) continue;
    text += (text.empty() ? "" : " ") + part;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  transcriber_logger()->info("Transcribed {:.1f}s audio in {:.2f}s → {} chars", static_cast<double>(audio.size()) / SAMPLE_RATE,
                 elapsed, text_units::char_count(text));
  return text;
}

}  // namespace talvix
