#include "core/dictation/pipeline.h"

#include <atomic>
#include <mutex>

#include <QObject>
#include <QTimer>

#include "core/audio/recorder.h"
#include "core/audio/speech_presence.h"
#include "core/base/log.h"
#include "core/base/text_units.h"
#include "core/base/worker_group.h"
#include "core/dictation/speculation.h"
#include "core/speech/hub_download.h"
#include "core/speech/speech_model.h"

namespace talvix {

const std::array<const char*, 20> DEMO_SCRIPTS = {
    "Schedule a meeting with the team for Thursday at 3 PM.",
    "Send an email to Sarah saying the report is ready for review.",
    "Open a new browser tab and search for the latest news.",
    "Add milk, eggs, and bread to my shopping list.",
    "Set a reminder for my dentist appointment on Friday.",
    "Write a summary of today's standup and share it with the team.",
    "Create a new Python file called utils and add a helper function.",
    "Pull the latest changes from the main branch.",
    "Draft a reply to the client asking for more details.",
    "Search for the best restaurants near downtown.",
    "Take a note: review the API documentation before the demo.",
    "Open the project settings and update the API key.",
    "Generate a random password and copy it to the clipboard.",
    "Summarize the last three paragraphs of this document.",
    "Add a TODO comment above this function.",
    "Run the test suite and report any failures.",
    "Look up the keyboard shortcut for renaming a variable.",
    "Translate the following sentence to French.",
    "Create a bulleted list of action items from the meeting.",
    "Open a terminal and activate the virtual environment.",
};

namespace {

constexpr const char* WATCHDOG_MESSAGE = "Transcription timed out (GPU issue) — switched to CPU mode. Try again.";
constexpr const char* STILL_TRANSCRIBING = "Still transcribing — one moment";
constexpr const char* MODEL_NOT_DOWNLOADED = "Model not downloaded — click to download";
constexpr const char* DOWNLOADING_MODEL = "Downloading model… (~1 min)";

auto pipeline_logger() { return log::get("talvix.core.pipeline"); }

std::string repr(const std::optional<std::string>& value) { return value ? "'" + *value + "'" : "None"; }

std::string task_of(const Config& config) { return config.translate_to_english ? "translate" : "transcribe"; }

// A download's failure in words the user can act on; the log has the detail.
std::string download_failure_reason(const std::exception& error) {
  return dynamic_cast<const hub::ServerUnreachable*>(&error) ? "No network — click to retry"
                                                             : "Model download failed — click to retry";
}

// What the status line says after a dictation that delivered its text, when it is more than
// "Done!": the text was not typed, or the language model failed and the words are as spoken.
std::string delivery_note(bool typed, const std::optional<std::string>& failed_revision) {
  if (failed_revision) return *failed_revision + " failed — original " + (typed ? "typed" : "copied");
  return typed ? "" : "Copied — not typed";
}

}  // namespace

// The transcription during the pauses of one recording, and what it transcribes with: its text
// stands in for the final transcription only when that would use the same.
struct Pipeline::SpeculativeRun {
  SpeculativeRun(std::shared_ptr<Speculation> speculation, std::shared_ptr<SpeechTranscriber> transcriber,
                 const Config& config)
      : speculation(std::move(speculation)),
        transcriber(std::move(transcriber)),
        language(config.language),
        task(task_of(config)) {}
  ~SpeculativeRun() { speculation->close(); }
  SpeculativeRun(const SpeculativeRun&) = delete;
  SpeculativeRun& operator=(const SpeculativeRun&) = delete;

  bool serves(const SpeechTranscriber* final_transcriber, const Config& config) const {
    return transcriber.get() == final_transcriber && language == config.language && task == task_of(config);
  }

  const std::shared_ptr<Speculation> speculation;
  const std::shared_ptr<SpeechTranscriber> transcriber;
  const std::optional<std::string> language;
  const std::string task;
};

struct Pipeline::Shared {
  Shared(LiveConfig& config, SharedCorrections* corrections, Stats* stats, PipelineServices services)
      : config(config), corrections(corrections), stats(stats), services(std::move(services)) {}

  // Runs `delivery` with the pipeline on the UI thread, after everything posted before it;
  // dropped once the pipeline is gone.
  void post(std::function<void(Pipeline&)> delivery) {
    std::lock_guard lock(post_mutex);
    if (!owner) return;
    QMetaObject::invokeMethod(
        receiver, [pipeline = owner, delivery = std::move(delivery)] { delivery(*pipeline); }, Qt::QueuedConnection);
  }
  void post_state(State state, std::string sub_text = "") {
    post([state, sub_text = std::move(sub_text)](Pipeline& pipeline) { pipeline.on_state_change(state, sub_text); });
  }
  void post_error(std::string message) { post_state(State::Error, std::move(message)); }
  void post_notice(std::string notice) {
    post([notice = std::move(notice)](Pipeline& pipeline) { pipeline.on_notice(notice); });
  }
  // Once per transcriber: the device it ended up on, when that is not the one asked for.
  void tell_device_notice(const SpeechTranscriber& loaded) {
    const std::string notice = loaded.device_notice();
    if (notice.empty() || device_notice_told.exchange(&loaded) == &loaded) return;
    post_notice(notice);
  }
  void keep_failed(std::vector<float> audio) {
    std::lock_guard lock(failed_mutex);
    failed_recording = std::move(audio);
  }
  std::vector<float> take_failed() {
    std::lock_guard lock(failed_mutex);
    return std::exchange(failed_recording, {});
  }
  void post_transcript(std::string text, double duration_secs) {
    post([text = std::move(text), duration_secs](Pipeline& pipeline) { pipeline.on_transcript(text, duration_secs); });
  }
  void post_demo_transcript(std::string text, double duration_secs) {
    post([text = std::move(text), duration_secs](Pipeline& pipeline) {
      pipeline.on_demo_transcript(text, duration_secs);
    });
  }

  LiveConfig& config;
  SharedCorrections* const corrections;
  Stats* const stats;
  PipelineServices services;

  std::mutex post_mutex;
  Pipeline* owner = nullptr;    // cleared when the pipeline goes
  QObject* receiver = nullptr;  // the pipeline's, on the UI thread

  std::atomic<bool> busy{false};
  std::atomic<bool> recording{false};
  std::atomic<long> busy_token{0};
  std::atomic<int> demo_index{0};
  std::atomic<std::shared_ptr<SpeechTranscriber>> transcriber;
  // The recording in progress's, taken by its dictation at the stop.
  std::atomic<std::shared_ptr<SpeculativeRun>> speculation;
  // The one the capture thread feeds: the latest, since the recorder starts no capture while
  // the last one's thread still runs.
  std::atomic<std::weak_ptr<Speculation>> fed;
  std::atomic<const SpeechTranscriber*> device_notice_told{nullptr};
  // The last recording whose dictation failed, for a click on the status to retry; a new
  // recording replaces the offer.
  std::mutex failed_mutex;
  std::vector<float> failed_recording;
};

// One stopped recording. Whoever ends it first, the worker or the watchdog, owns its outcome.
struct Pipeline::Run {
  enum class Outcome { Running, Finished, Abandoned };
  Run(long token, std::vector<float> retried) : token(token), retried(!retried.empty()), audio(std::move(retried)) {}
  const long token;
  const bool retried;
  std::vector<float> audio;  // the recording, once taken from the recorder (or the retried one)
  std::atomic<Outcome> outcome{Outcome::Running};
  std::stop_source stop;  // asked when the watchdog gives up or the program ends

  bool settle(Outcome to) {
    Outcome expected = Outcome::Running;
    return outcome.compare_exchange_strong(expected, to);
  }
};

Pipeline::Pipeline(LiveConfig& config, SharedCorrections* corrections, Stats* stats, PipelineServices services)
    : state_(std::make_shared<Shared>(config, corrections, stats, std::move(services))),
      receiver_(std::make_unique<QObject>()),
      workers_(std::make_unique<WorkerGroup>()) {
  state_->owner = this;
  state_->receiver = receiver_.get();
  if (!state_->services.run_later) {
    state_->services.run_later = [receiver = receiver_.get()](std::chrono::milliseconds delay,
                                                               std::function<void()> work) {
      QTimer::singleShot(delay, receiver, std::move(work));
    };
  }
  const Config now = config.snapshot();
  state_->services.recorder->set_input_device(now.microphone_device_id);
  state_->transcriber.store(state_->services.make_transcriber(now.model_size, state_->services.resolve_device(now)));
}

Pipeline::~Pipeline() {
  {
    std::lock_guard lock(state_->post_mutex);
    state_->owner = nullptr;
  }
  // A capture thread still running must not start background work on the workers that go
  // with us.
  if (const auto speculation = state_->fed.load().lock()) speculation->close();
  shut_down(SHUTDOWN_WAIT);
}

bool Pipeline::shut_down(std::chrono::milliseconds bound) { return workers_->stop_and_wait(bound); }

void Pipeline::request_stop(std::function<void()> on_idle) { workers_->request_stop(std::move(on_idle)); }

bool Pipeline::busy() const { return state_->busy; }
bool Pipeline::recording() const { return state_->recording; }
std::shared_ptr<SpeechTranscriber> Pipeline::transcriber() const { return state_->transcriber.load(); }

AmplitudeQueuePtr Pipeline::amplitude_queue() const { return state_->services.recorder->amplitude_queue(); }

void Pipeline::toggle() {
  if (state_->busy) {
    ignore_while_busy();
    return;
  }
  if (state_->config.snapshot().demo_mode) {
    if (!state_->recording) start_demo();
    return;
  }
  if (state_->recording) stop_recording();
  else start_recording();
}

void Pipeline::push_to_talk_start() {
  if (state_->recording) return;
  if (state_->busy) {
    ignore_while_busy();
    return;
  }
  if (state_->config.snapshot().demo_mode) start_demo();
  else start_recording();
}

void Pipeline::push_to_talk_stop() {
  if (state_->recording && !state_->config.snapshot().demo_mode) stop_recording();
}

std::shared_ptr<Pipeline::SpeculativeRun> Pipeline::start_speculation() {
  const Config config = state_->config.snapshot();
  auto transcriber = state_->transcriber.load();
  // Without the model a background transcription would load it, and might cancel its download
  // when abandoned.
  if (!config.speculative_transcription || !transcriber->ready()) return nullptr;
  auto speculation = std::make_shared<Speculation>(
      [transcriber, language = config.language, task = task_of(config)](const std::vector<float>& audio,
                                                                         std::stop_token stop) {
        return transcriber->transcribe(audio, language, task, stop);
      },
      [workers = workers_.get()](std::function<void(std::stop_token)> work) {
        workers->start("speculation", std::move(work));
      },
      PauseSettings{}, state_->services.voice_activity);
  return std::make_shared<SpeculativeRun>(std::move(speculation), std::move(transcriber), config);
}

void Pipeline::start_recording() {
  auto speculative = start_speculation();
  Recorder::AudioListener on_audio;
  if (speculative) {
    on_audio = [speculation = speculative->speculation](std::span<const float> piece) { speculation->feed(piece); };
  }
  try {
    state_->services.recorder->start(std::move(on_audio));
  } catch (const NoMicrophoneError& e) {
    // Showing RECORDING here would invite the user to speak into a microphone nobody hears.
    pipeline_logger()->warn("Recording could not start: {}", e.what());
    state_->post_error(e.what());
    return;
  }
  if (speculative) state_->fed.store(speculative->speculation);
  state_->speculation.store(std::move(speculative));
  state_->take_failed();
  state_->recording = true;
  state_->post_state(State::Recording);
}

// One dictation at a time: the recorder is stopped by the dictation's worker, and its text must
// be typed before the next one's. The press is not lost without a word, though.
void Pipeline::ignore_while_busy() {
  pipeline_logger()->debug("Pipeline busy — ignoring hotkey");
  if (!state_->recording) on_notice(STILL_TRANSCRIBING);
}

void Pipeline::stop_recording() {
  state_->recording = false;
  start_run({});
}

void Pipeline::start_run(std::vector<float> retried) {
  state_->busy = true;
  auto run = std::make_shared<Run>(++state_->busy_token, std::move(retried));
  auto shared = state_;
  workers_->start("dictation", [shared, run](std::stop_token exit) {
    const std::stop_callback stop_at_exit(exit, [run] { run->stop.request_stop(); });
    process(shared, run);
  });
  shared->services.run_later(std::chrono::seconds(WATCHDOG_TIMEOUT_SECS),
                             [shared, run] { on_watchdog_timeout(shared, run); });
}

void Pipeline::process(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Run>& run) {
  shared->post_state(State::Transcribing);
  try {
    dictate(*shared, *run, shared->config.snapshot());
  } catch (const std::exception& e) {
    if (run->stop.stop_requested()) {
      // The user has been told already (watchdog), or the program is ending.
      pipeline_logger()->info("Dictation stopped before it finished: {}", e.what());
    } else {
      pipeline_logger()->error("Pipeline error: {}", e.what());
      if (run->audio.empty()) {
        shared->post_error(e.what());
      } else {
        shared->keep_failed(std::move(run->audio));
        shared->post_error("Transcription failed — click to retry");
      }
      if (shared->stats) stats::record_error(*shared->stats);
    }
  }
  // A late worker must not clear the flag of a newer run.
  if (run->settle(Run::Outcome::Finished) && run->token == shared->busy_token) shared->busy = false;
}

void Pipeline::dictate(Shared& shared, Run& run, const Config& config) {
  const std::shared_ptr<SpeculativeRun> speculative = run.retried ? nullptr : shared.speculation.exchange(nullptr);
  if (!run.retried) {
    try {
      run.audio = shared.services.recorder->stop();
    } catch (const NoMicrophoneError& e) {
      shared.post_error(std::string("No microphone: ") + e.what());
      return;
    }
  }
  const std::vector<float>& audio = run.audio;
  if (audio.empty()) {
    pipeline_logger()->info("Empty audio — skipping transcription");
    shared.post_state(State::Idle, "Too short — try again");
    return;
  }
  // The model would make words of silence ("you").
  if (!holds_speech(audio, recorder::SAMPLE_RATE)) {
    pipeline_logger()->info("No speech heard — skipping transcription");
    shared.post_state(State::Idle, "Nothing detected");
    return;
  }
  const double duration = static_cast<double>(audio.size()) / recorder::SAMPLE_RATE;
  pipeline_logger()->debug("Transcribing: language={} model={} device={}", repr(config.language), config.model_size,
                  config.device);
  // This reference keeps the transcriber alive even if the watchdog swaps in a new one meanwhile.
  const auto transcriber = shared.transcriber.load();
  // A download takes minutes and fails without a network; the user decides when it happens.
  if (!transcriber->ready() && !shared.services.model_is_cached(config.model_size)) {
    pipeline_logger()->warn("Model '{}' is not downloaded — the recording is kept for a retry", config.model_size);
    shared.keep_failed(std::move(run.audio));
    shared.post_error(MODEL_NOT_DOWNLOADED);
    return;
  }
  std::optional<std::string> ready_text;
  if (speculative && speculative->serves(transcriber.get(), config)) {
    ready_text = speculative->speculation->conclude(audio, run.stop.get_token());
  }
  std::string text = ready_text ? std::move(*ready_text)
                                : transcriber->transcribe(audio, config.language, task_of(config), run.stop.get_token());
  shared.tell_device_notice(*transcriber);
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    shared.post_state(State::Idle, "Nothing detected");
    return;
  }
  if (shared.corrections) text = dictionary::apply(text, *shared.corrections);
  const bool translate = !config.translate_target_language.empty();
  std::optional<std::string> failed_revision;
  if (!config.groq_api_key.empty() && (config.cleanup_enabled || translate)) {
    shared.post_state(State::Cleaning);
    std::optional<std::string> revised =
        translate ? shared.services.translate_transcript(text, config.groq_api_key, config.translate_target_language)
                  : shared.services.clean_transcript(text, config.groq_api_key);
    if (revised) text = std::move(*revised);
    else failed_revision = translate ? "Translation" : "Cleanup";
  }
  if (run.outcome == Run::Outcome::Abandoned) {
    // The user was told this dictation failed and may be typing elsewhere by now: keep the
    // words in the history instead of typing them into whatever has the focus.
    pipeline_logger()->warn("Transcription finished after the watchdog gave up — kept in history, not typed");
    shared.post_transcript(text, duration);
  } else {
    const bool typed = config.auto_inject && shared.services.inject_text;
    if (typed) shared.services.inject_text(text);
    else if (shared.services.copy_text) shared.services.copy_text(text);
    shared.post_transcript(text, duration);
    shared.post_state(State::Done, delivery_note(typed, failed_revision));
  }
  if (shared.stats) {
    stats::record_transcription(*shared.stats, static_cast<std::int64_t>(text_units::word_count(text)), duration);
  }
}

void Pipeline::on_watchdog_timeout(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Run>& run) {
  if (run->token != shared->busy_token || !shared->busy || !run->settle(Run::Outcome::Abandoned)) return;
  // The worker must leave the model to the next dictation: the same transcriber may serve it.
  run->stop.request_stop();
  const Config config = shared->config.snapshot();
  pipeline_logger()->error("Transcription stuck for >{}s — falling back to CPU", WATCHDOG_TIMEOUT_SECS);
  shared->services.capture_exception(
      std::runtime_error("Transcription watchdog timeout after " + std::to_string(WATCHDOG_TIMEOUT_SECS) + "s"),
      json_io::Json{{"phase", "transcribe"}, {"device", config.device}, {"model_size", config.model_size}});
  shared->busy = false;
  if (config.device != "cpu" || config.gpu_accel_enabled) {
    shared->config.update([](Config& c) {
      c.device = "cpu";
      c.gpu_accel_enabled = false;
    });
    shared->services.save_config(shared->config);
    shared->transcriber.store(shared->services.make_transcriber(config.model_size, "cpu"));
  }
  shared->post_error(WATCHDOG_MESSAGE);
}

void Pipeline::start_demo() {
  state_->recording = true;
  state_->busy = true;
  state_->post_state(State::Recording);
  auto shared = state_;
  shared->services.run_later(DEMO_RECORDING_TIME, [shared] {
    shared->recording = false;
    shared->post_state(State::Transcribing);
    shared->services.run_later(DEMO_TRANSCRIBING_TIME, [shared] {
      const int index = shared->demo_index.load();
      shared->demo_index = (index + 1) % static_cast<int>(DEMO_SCRIPTS.size());
      shared->post_demo_transcript(DEMO_SCRIPTS[index], std::chrono::duration<double>(DEMO_RECORDING_TIME).count());
      shared->post_state(State::Done);
      shared->busy = false;
    });
  });
}

void Pipeline::start_preload() {
  workers_->start("whisper-preload", [this](std::stop_token stop) { preload_model(stop); });
}

void Pipeline::start_reload() {
  workers_->start("whisper-reload", [transcriber = transcriber()](std::stop_token stop) { transcriber->load(stop); });
}

void Pipeline::preload_model(std::stop_token stop) {
  const std::string size = state_->config.snapshot().model_size;
  const bool missing = !state_->services.model_is_cached(size);
  if (missing) {
    pipeline_logger()->info("Whisper model not cached — downloading…");
    state_->post_state(State::Transcribing, DOWNLOADING_MODEL);
  }
  try {
    const auto transcriber = state_->transcriber.load();
    transcriber->load(stop);
    state_->tell_device_notice(*transcriber);
    if (missing) state_->post_state(State::Idle);
  } catch (const std::exception& e) {
    if (stop.stop_requested()) return;  // the program is ending
    pipeline_logger()->error("Model preload failed: {}", e.what());
    if (!missing) return;
    state_->post_state(State::Error, std::string("Model load failed: ") + e.what());
    state_->post([reason = download_failure_reason(e)](Pipeline& pipeline) { pipeline.on_model_unavailable(reason); });
  }
}

bool Pipeline::has_failed_recording() const {
  std::lock_guard lock(state_->failed_mutex);
  return !state_->failed_recording.empty();
}

bool Pipeline::retry_failed() {
  if (state_->busy || state_->recording) return false;
  std::vector<float> audio = state_->take_failed();
  if (audio.empty()) return false;
  const auto transcriber = state_->transcriber.load();
  const std::string size = state_->config.snapshot().model_size;
  if (transcriber->ready() || state_->services.model_is_cached(size)) {
    start_run(std::move(audio));
    return true;
  }
  // The download comes first, outside the watchdog's time: it may take minutes.
  state_->busy = true;
  workers_->start("whisper-download", [shared = state_, transcriber, audio = std::move(audio)](
                                          std::stop_token stop) mutable {
    shared->post_state(State::Transcribing, DOWNLOADING_MODEL);
    try {
      transcriber->load(stop);
    } catch (const std::exception& e) {
      shared->busy = false;
      if (stop.stop_requested()) return;
      pipeline_logger()->error("Model download failed: {}", e.what());
      shared->keep_failed(std::move(audio));
      shared->post_error(download_failure_reason(e));
      return;
    }
    shared->post([audio = std::move(audio)](Pipeline& pipeline) mutable { pipeline.start_run(std::move(audio)); });
  });
  return true;
}

void Pipeline::set_model_size(const std::string& size) {
  const Config config = state_->config.snapshot();
  state_->transcriber.store(state_->services.make_transcriber(size, state_->services.resolve_device(config)));
}

void Pipeline::set_microphone_device(std::optional<int> device_id) {
  state_->services.recorder->set_input_device(device_id);
}

}  // namespace talvix
