#include "core/dictation/speculation.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/audio/recorder.h"
#include "core/base/log.h"

namespace talvix {
namespace {

auto speculation_logger() { return log::get("talvix.core.speculation"); }

// What the capture delivers at a time; audio found at the stop is judged in the same steps.
constexpr std::size_t PIECE_SAMPLES = recorder::DEVICE_BUFFER_FRAMES;

double seconds(std::size_t samples) { return static_cast<double>(samples) / recorder::SAMPLE_RATE; }

// One background transcription of the audio up to a cut.
struct Attempt {
  enum class Status { Running, Done, Failed };
  explicit Attempt(std::size_t cut) : cut(cut) {}
  const std::size_t cut;
  std::stop_source stop;
  // Under Shared::mutex.
  Status status = Status::Running;
  std::string text;
};

}  // namespace

struct Speculation::Shared : std::enable_shared_from_this<Speculation::Shared> {
  Shared(Transcribe transcribe, Launch launch, PauseSettings settings, MakeVoiceActivity make_voice)
      : transcribe(std::move(transcribe)),
        launch(std::move(launch)),
        settings(settings),
        make_voice(std::move(make_voice)) {}

  // Under `mutex`: the detector, made at the first block.
  PauseDetector& pause_detector() {
    if (!detector) {
      std::unique_ptr<VoiceActivity> voice;
      try {
        if (make_voice) voice = make_voice();
      } catch (const std::exception& e) {
        speculation_logger()->warn("Voice-activity model unavailable ({}) — telling pauses by loudness", e.what());
      }
      detector.emplace(settings, recorder::SAMPLE_RATE, std::move(voice));
    }
    return *detector;
  }

  // Under `mutex`: follows one block; abandons the current attempt at speech and starts one at
  // a pause. A detector that fails ends the speculation: the stop transcribes as usual.
  void follow(std::span<const float> block, bool may_launch) {
    audio.insert(audio.end(), block.begin(), block.end());
    PauseDetector::Step step;
    try {
      step = pause_detector().feed(block);
    } catch (const std::exception& e) {
      speculation_logger()->warn("Pause detection failed: {} — transcribing after the stop", e.what());
      closed = true;
      abandon_current();
      return;
    }
    if (step.speech && current) {
      speculation_logger()->debug("Speech resumed — abandoning the transcription up to {:.2f}s", seconds(current->cut));
      abandon_current();
    }
    if (step.pause_cut && may_launch) start_attempt(*step.pause_cut);
  }

  void abandon_current() {
    if (!current) return;
    current->stop.request_stop();
    current.reset();
  }

  void start_attempt(std::size_t cut) {
    abandon_current();
    auto attempt = std::make_shared<Attempt>(cut);
    current = attempt;
    speculation_logger()->debug("Pause after speech — transcribing the first {:.2f}s in the background", seconds(cut));
    // A margin longer than the silence heard so far is filled up with silence.
    std::vector<float> clip(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(std::min(cut, audio.size())));
    clip.resize(cut, 0.0F);
    launch([shared = shared_from_this(), attempt, clip = std::move(clip)](std::stop_token exit) {
      const std::stop_callback stop_at_exit(exit, [attempt] { attempt->stop.request_stop(); });
      shared->run(*attempt, clip);
    });
  }

  void run(Attempt& attempt, const std::vector<float>& clip) {
    Attempt::Status status = Attempt::Status::Done;
    std::string text;
    try {
      text = transcribe(clip, attempt.stop.get_token());
    } catch (const std::exception& e) {
      if (!attempt.stop.stop_requested()) speculation_logger()->debug("Background transcription failed: {}", e.what());
      status = Attempt::Status::Failed;
    }
    {
      std::lock_guard lock(mutex);
      attempt.status = status;
      attempt.text = std::move(text);
    }
    settled.notify_all();
  }

  const Transcribe transcribe;
  const Launch launch;

  std::mutex mutex;
  std::condition_variable_any settled;
  const PauseSettings settings;
  const MakeVoiceActivity make_voice;
  std::optional<PauseDetector> detector;
  std::vector<float> audio;
  std::shared_ptr<Attempt> current;
  bool closed = false;
};

Speculation::Speculation(Transcribe transcribe, Launch launch, PauseSettings settings, MakeVoiceActivity make_voice)
    : shared_(std::make_shared<Shared>(std::move(transcribe), std::move(launch), settings, std::move(make_voice))) {}

Speculation::~Speculation() { close(); }

void Speculation::feed(std::span<const float> block) {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->closed) shared_->follow(block, true);
}

void Speculation::close() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  shared_->abandon_current();
}

std::optional<std::string> Speculation::conclude(std::span<const float> recording, std::stop_token stop) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->closed) return std::nullopt;
  // Audio the capture added after the last piece it fed: speech in it ends the attempt.
  const std::size_t fed = shared_->detector ? shared_->detector->position() : recording.size();
  for (std::size_t at = fed; at < recording.size() && shared_->current; at += PIECE_SAMPLES) {
    shared_->follow(recording.subspan(at, std::min(PIECE_SAMPLES, recording.size() - at)), false);
  }
  shared_->closed = true;
  const std::shared_ptr<Attempt> attempt = std::exchange(shared_->current, nullptr);
  if (!attempt) return std::nullopt;
  if (!shared_->settled.wait(lock, stop, [&] { return attempt->status != Attempt::Status::Running; })) {
    attempt->stop.request_stop();
    return std::nullopt;
  }
  if (attempt->status == Attempt::Status::Failed) return std::nullopt;
  speculation_logger()->info("Using the transcription made during the pause ({:.2f}s of {:.2f}s)", seconds(attempt->cut),
                 seconds(recording.size()));
  return attempt->text;
}

}  // namespace talvix
