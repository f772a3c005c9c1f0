#pragma once
// Microphone capture for one dictation at a time, in the format the speech model wants
// (16 kHz, mono, 32-bit float), with a live spectrum of every block for the widget's analyser;
// and the input-device helpers that the wizard and the settings use: listing, finding a saved
// device again, checking a device, and a short test clip.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/audio/audio_backend.h"
#include "core/audio/spectrum_frame.h"

namespace talvix {

namespace recorder {

inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int CHANNELS = 1;
inline constexpr std::string_view DTYPE = "float32";
inline constexpr int CHUNK_SIZE = 1024;        // frames per block (64 ms), also the FFT length
// The device's buffer: the longest the stop key waits for audio still on its way (16 ms).
inline constexpr int DEVICE_BUFFER_FRAMES = 256;
inline constexpr double MIN_DURATION_S = 0.3;  // shorter recordings are discarded
inline constexpr double MAX_DURATION_S = 120.0;
inline constexpr double STOP_TIMEOUT_S = 5.0;  // longest wait of `stop` for the capture thread
// Why `Recorder::start` refuses while the thread of the last recording has not ended.
inline constexpr std::string_view MICROPHONE_BUSY =
    "The microphone is still busy with the last recording — try again in a moment";
inline constexpr int N_BARS = 30;
inline constexpr double F_MIN = 80.0;
inline constexpr double F_MAX = 8000.0;
static_assert(N_BARS == SPECTRUM_BANDS, "a spectrum frame holds one value per band");

#if defined(__APPLE__)
inline constexpr bool ON_MACOS = true;
#else
inline constexpr bool ON_MACOS = false;
#endif

}  // namespace recorder

struct InputDevice {
  int id = 0;  // the audio library's device index
  std::string name;
  std::string hostapi;  // "" when unknown
  int max_input_channels = 1;
  double default_samplerate = recorder::SAMPLE_RATE;
  bool is_default = false;

  bool operator==(const InputDevice&) const = default;
};

struct MicTestResult {
  bool ok = false;
  double peak_level = 0.0;  // largest absolute sample
  double rms_level = 0.0;
  std::string message;  // for the user
};

// No usable input device exists or it cannot be opened; the message is for the user.
class NoMicrophoneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace recorder {

// Each call asks the audio library afresh. Throws NoMicrophoneError when the library fails.
std::vector<InputDevice> list_input_devices(audio::AudioBackend& backend = *audio::portaudio_backend());
// The device flagged default, else the first input device, else no value.
std::optional<InputDevice> get_default_input_device(audio::AudioBackend& backend = *audio::portaudio_backend());
// The device with this id, else the first one with exactly this name, else no value.
std::optional<InputDevice> resolve_input_device(std::optional<int> id, const std::string& name = "",
                                                audio::AudioBackend& backend = *audio::portaudio_backend());
// (true, "Microphone is available.") when the device (no value: the default input) can
// capture 16 kHz mono float; otherwise false and the reason for the user. Never throws.
std::pair<bool, std::string> validate_input_device(std::optional<int> id,
                                                   audio::AudioBackend& backend = *audio::portaudio_backend());
// Records `seconds` of audio (at least one block) and judges its level. Never throws; the
// clip is only measured.
MicTestResult record_test_clip(std::optional<int> id, double seconds = 2.0,
                               audio::AudioBackend& backend = *audio::portaudio_backend());

// Appends the macOS microphone-permission advice to a message for the user; elsewhere the
// message is returned as it is.
std::string platform_mic_hint(const std::string& message, bool macos = ON_MACOS);

// What `Recorder::stop` raises for an error of the capture thread: an audio::AudioError whose
// kind means the microphone cannot be used (every kind today) becomes NoMicrophoneError with
// the platform hint, and on macOS every error does; anything else is raised as it is.
std::exception_ptr capture_failure(std::exception_ptr error, bool macos = ON_MACOS);

}  // namespace recorder

class SpectrumAnalyser;

// Captures on its own thread between `start` and `stop`; reused for every recording.
class Recorder {
 public:
  using Clock = std::function<double()>;  // monotonic, seconds
  // Hears the captured audio as it comes, a device buffer (DEVICE_BUFFER_FRAMES) at a time, on
  // the capture thread; it must be quick.
  using AudioListener = std::function<void(std::span<const float> piece)>;
  static double monotonic_seconds();

  explicit Recorder(std::optional<int> input_device_id = std::nullopt,
                    std::shared_ptr<audio::AudioBackend> backend = audio::portaudio_backend(),
                    Clock clock = monotonic_seconds);
  // Asks a running capture to end and waits for it at most STOP_TIMEOUT_S.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts capturing on a new thread and returns at once; ignored (with a warning) while the
  // recording that the last `start` began is still running. Device failures surface at `stop`.
  // Throws NoMicrophoneError (MICROPHONE_BUSY) when the last `stop` is still waiting for its
  // capture thread or gave up on it (a device read that never returns): nothing records then,
  // and the caller must not show a recording. Starts work again once that thread has ended.
  // `on_audio`, when given, hears this recording's audio, each piece before `stop` can return it.
  void start(AudioListener on_audio = {});
  // Ends the capture (waiting at most STOP_TIMEOUT_S) and returns its samples: all that came
  // up to the stop, or nothing when none came or the recording is shorter than MIN_DURATION_S.
  // When the wait times out, the samples captured so far. Each recording's samples are returned
  // once; a further `stop` returns nothing. Raises the capture's error, NoMicrophoneError when
  // the device could not be used.
  std::vector<float> stop();
  // Applies from the next `start`.
  void set_input_device(std::optional<int> input_device_id);

  // One SpectrumFrame per captured block, and an end marker at every stop; emptied by `start`.
  const AmplitudeQueuePtr& amplitude_queue() const { return amplitude_queue_; }

 private:
  struct Capture;

  std::mutex mutex_;
  std::optional<int> input_device_id_;
  const std::shared_ptr<audio::AudioBackend> backend_;
  const Clock clock_;
  const AmplitudeQueuePtr amplitude_queue_;
  const std::shared_ptr<SpectrumAnalyser> analyser_;
  std::shared_ptr<Capture> capture_;  // the recording that `start` began and no `stop` has taken
  std::shared_ptr<Capture> stopped_;  // the one the last `stop` took; its thread may still run
};

}  // namespace talvix
