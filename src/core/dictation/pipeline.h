#pragma once
// One dictation at a time: record, transcribe, correct, clean up, inject, count. Start and stop
// requests come on the UI thread; the heavy work runs on one worker thread per dictation,
// watched by a timer that cuts a stuck transcription loose and asks it to stop. Everything the
// user interface must learn reaches the UI thread by queued calls, in the order it happened.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/audio/recorder.h"
#include "core/audio/spectrum_frame.h"
#include "core/base/json_io.h"
#include "core/dictation/speculation.h"
#include "core/dictation/state.h"
#include "core/records/config.h"
#include "core/records/stats.h"
#include "core/text/dictionary.h"

class QObject;

namespace talvix::audio {
class AudioBackend;
}

namespace talvix {

class WorkerGroup;

inline constexpr int WATCHDOG_TIMEOUT_SECS = 25;
inline constexpr std::chrono::milliseconds DEMO_RECORDING_TIME{1800};
inline constexpr std::chrono::milliseconds DEMO_TRANSCRIBING_TIME{1200};
extern const std::array<const char*, 20> DEMO_SCRIPTS;

// The microphone as the pipeline uses it.
class DictationRecorder {
 public:
  virtual ~DictationRecorder() = default;
  // Throws NoMicrophoneError when it cannot record. `on_audio`, when given, hears the audio
  // on the capture thread as it comes, each piece before `stop` can return it.
  virtual void start(Recorder::AudioListener on_audio) = 0;
  // The samples at 16 kHz; empty when too short. Throws NoMicrophoneError when no usable input.
  virtual std::vector<float> stop() = 0;
  virtual void set_input_device(std::optional<int> device_id) = 0;
  virtual AmplitudeQueuePtr amplitude_queue() const = 0;
};

// The speech model as the pipeline uses it.
class SpeechTranscriber {
 public:
  virtual ~SpeechTranscriber() = default;
  // A stop request cancels a download.
  virtual void load(std::stop_token stop) = 0;
  // Whether the model is loaded, so that a transcription starts without a load.
  virtual bool ready() const = 0;
  // task is "transcribe" or "translate"; no language means the model detects it. A stop
  // request ends the work early (it throws). Callers on several threads take turns.
  virtual std::string transcribe(const std::vector<float>& audio, const std::optional<std::string>& language,
                                 const std::string& task, std::stop_token stop) = 0;
  // Once loaded: what the user should know about the device it runs on ("No GPU — using the
  // CPU"), or nothing.
  virtual std::string device_notice() const { return {}; }
};

// Everything the pipeline reaches beyond its own state. The program uses
// default_pipeline_services(); tests put fakes in and shorten the clock.
struct PipelineServices {
  std::unique_ptr<DictationRecorder> recorder;
  // A new, unloaded transcriber for a model size on a device ("cpu", "cuda").
  std::function<std::shared_ptr<SpeechTranscriber>(const std::string& model_size, const std::string& device)>
      make_transcriber;
  // The device the configuration's rules choose.
  std::function<std::string(const Config&)> resolve_device;
  std::function<bool(const std::string& model_size)> model_is_cached;
  // The revised text, or no value when the language model failed (the raw text is used then).
  std::function<std::optional<std::string>(const std::string& raw, const std::string& key)> clean_transcript;
  std::function<std::optional<std::string>(const std::string& raw, const std::string& key, const std::string& language)>
      translate_transcript;
  std::function<void(const std::exception& error, const json_io::Json& context)> capture_exception;
  std::function<void(const LiveConfig&)> save_config;
  // Types the text into the focused application; blocking, called on a worker thread.
  std::function<void(const std::string& text)> inject_text;
  // Puts the text on the clipboard when it is not typed; called on a worker thread.
  std::function<void(const std::string& text)> copy_text;

  // The voice-activity model that tells the pauses during a recording, when its file is at hand
  // (it is never downloaded for this); null, empty or failing, the pauses are told by loudness.
  // Called on the capture thread.
  Speculation::MakeVoiceActivity voice_activity;
  // Runs `work` once on the UI thread after `delay` (the watchdog and the demo timers). Left
  // empty, the pipeline uses a timer of its own.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> run_later;
};

// The real recorder, transcriber, cleaner, crash reporting and configuration file; the
// injection is the caller's.
PipelineServices default_pipeline_services(const Config& config);

// The real recorder on an audio library (PortAudio when none is given).
std::unique_ptr<DictationRecorder> make_microphone_recorder(std::optional<int> device_id,
                                                            std::shared_ptr<audio::AudioBackend> backend = nullptr);

class Pipeline {
 public:
  using StateHook = std::function<void(State state, const std::string& sub_text)>;
  using TranscriptHook = std::function<void(const std::string& text, double duration_secs)>;
  using ModelUnavailableHook = std::function<void(const std::string& short_reason)>;
  using NoticeHook = std::function<void(const std::string& notice)>;

  // On the UI thread, which then receives the hooks' calls.
  Pipeline(LiveConfig& config, SharedCorrections* corrections, Stats* stats, PipelineServices services);
  // Stops the workers (at most SHUTDOWN_WAIT); nothing reaches the hooks afterwards.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  static constexpr std::chrono::milliseconds SHUTDOWN_WAIT{1500};

  AmplitudeQueuePtr amplitude_queue() const;

  // Loads the model on the "whisper-preload" thread, telling the UI when it downloads.
  void start_preload();
  // Loads the current transcriber on the "whisper-reload" thread (after a model change).
  void start_reload();
  // The preload itself, on the calling thread.
  void preload_model(std::stop_token stop = {});

  // Start and stop requests: on the UI thread.
  void toggle();
  void push_to_talk_start();
  void push_to_talk_stop();
  // Transcribes the last recording whose dictation failed again (downloading the model first when
  // that was what failed). False when there is none to retry, or while busy or recording.
  bool retry_failed();
  bool has_failed_recording() const;
  void set_model_size(const std::string& size);
  void set_microphone_device(std::optional<int> device_id);

  // Asks every worker to stop (a transcription ends within one step of the model, a download
  // is cancelled) and waits at most `bound`; true when none is left.
  bool shut_down(std::chrono::milliseconds bound);
  // The same without waiting: `on_idle` runs once no worker is left (on a worker's thread).
  void request_stop(std::function<void()> on_idle);

  // Set by the controller before the first request; called on the UI thread only, in the order
  // the work happened.
  StateHook on_state_change = [](State, const std::string&) {};
  TranscriptHook on_transcript = [](const std::string&, double) {};
  // A demo's scripted phrase, in place of on_transcript: it is shown, never kept in the history
  // or counted, which hold what the user dictated.
  TranscriptHook on_demo_transcript = [](const std::string&, double) {};
  // After the ERROR state of a preload whose download failed: a few words the user can act on
  // ("No network — click to retry"); the log has the detail.
  ModelUnavailableHook on_model_unavailable = [](const std::string&) {};
  // A few words for the status line that change no state: a press while transcribing, the CPU
  // standing in for a missing GPU.
  NoticeHook on_notice = [](const std::string&) {};

  bool busy() const;
  bool recording() const;
  std::shared_ptr<SpeechTranscriber> transcriber() const;

 private:
  struct Shared;
  struct Run;
  struct SpeculativeRun;

  // The transcription during this recording's pauses; null when it is off or the model is not
  // loaded yet.
  std::shared_ptr<SpeculativeRun> start_speculation();
  void start_recording();
  void stop_recording();
  void ignore_while_busy();
  // Transcribes `retried`, or the recording just stopped when there is none.
  void start_run(std::vector<float> retried);
  void start_demo();
  static void process(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Run>& run);
  // The steps of one dictation after the recording stopped; early ends simply return.
  static void dictate(Shared& shared, Run& run, const Config& config);
  static void on_watchdog_timeout(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Run>& run);

  // Workers hold this, not the Pipeline.
  std::shared_ptr<Shared> state_;
  std::unique_ptr<QObject> receiver_;  // queued calls and timers for the UI thread
  std::unique_ptr<WorkerGroup> workers_;
};

}  // namespace talvix
