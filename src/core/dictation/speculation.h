#pragma once
// Transcription of a dictation while it is still being recorded. People stop speaking, then
// reach for the stop key: when a pause follows speech, the audio up to the end of the speech
// (with a margin of silence) is transcribed in the background, so that by the stop its text
// is ready. When speech resumes, that attempt is abandoned at once and a new one starts at the
// next pause; at most one attempt is ever current. At the stop, the current attempt's text is
// the transcript when no speech came after its cut; otherwise the caller transcribes the whole
// recording as usual.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/audio/pause_detector.h"

namespace talvix {

class Speculation {
 public:
  // The transcription the final one would make, of `audio`; a stop request ends it early (it
  // throws then). Runs on a thread of `launch`.
  using Transcribe = std::function<std::string(const std::vector<float>& audio, std::stop_token stop)>;
  // Runs `work` on a background thread the caller owns; its token asks the work to stop.
  using Launch = std::function<void(std::function<void(std::stop_token)> work)>;
  // The voice-activity model that tells the pauses, or nothing to tell them by loudness. Asked
  // once, at the first block, on the capture thread; may throw (loudness then).
  using MakeVoiceActivity = std::function<std::unique_ptr<VoiceActivity>()>;

  Speculation(Transcribe transcribe, Launch launch, PauseSettings settings = {}, MakeVoiceActivity make_voice = {});
  // Closes (see close).
  ~Speculation();
  Speculation(const Speculation&) = delete;
  Speculation& operator=(const Speculation&) = delete;

  // The next block of the recording, on the capture thread. Cheap: the transcription runs
  // elsewhere.
  void feed(std::span<const float> block);

  // At the stop, with the whole recording (the blocks fed so far and any the capture added
  // after them): the text of the attempt whose cut kept all the speech, awaited if it is still
  // running. No value when there is none, it failed, or `stop` was requested while waiting.
  // Closes the speculation.
  std::optional<std::string> conclude(std::span<const float> recording, std::stop_token stop);

  // Abandons the current attempt and ignores every later block; idempotent.
  void close();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // also held by the running attempts
};

}  // namespace talvix
