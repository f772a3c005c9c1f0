#include "core/audio/recorder.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <span>
#include <stop_token>
#include <thread>

#include "core/audio/spectrum.h"
#include "core/base/log.h"

namespace talvix {
namespace recorder {
namespace {

std::shared_ptr<spdlog::logger> recorder_logger() {
  static const auto instance = log::get("talvix.core.recorder");
  return instance;
}

bool mentions_any(const std::string& message, std::initializer_list<std::string_view> words) {
  std::string lowered = message;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

// Whether the user has to do something about the microphone: plug it in, choose another, free
// it. Every kind so far is such a problem; the switch makes a new kind take its side.
bool leaves_no_microphone(audio::AudioError::Kind kind) {
  switch (kind) {
    case audio::AudioError::Kind::Library:
    case audio::AudioError::Kind::NoDefaultDevice:
    case audio::AudioError::Kind::InvalidDevice:
    case audio::AudioError::Kind::UnsupportedFormat:
    case audio::AudioError::Kind::DeviceUnavailable:
      return true;
  }
  return true;
}

InputDevice input_device(const audio::DeviceInfo& info, int default_index) {
  return InputDevice{.id = info.index,
                     .name = info.name.empty() ? "Input " + std::to_string(info.index) : info.name,
                     .hostapi = info.hostapi.value_or(""),
                     .max_input_channels = info.max_input_channels,
                     .default_samplerate = info.default_samplerate.value_or(SAMPLE_RATE),
                     .is_default = info.index == default_index};
}

std::vector<float> read_clip(audio::AudioBackend& backend, std::optional<int> id, int frames) {
  std::vector<float> clip(static_cast<std::size_t>(frames));
  const auto stream = backend.open_input(id, CHANNELS, SAMPLE_RATE, CHUNK_SIZE);
  for (int done = 0; done < frames; done += CHUNK_SIZE) {
    stream->read(clip.data() + done, std::min(CHUNK_SIZE, frames - done), {});
  }
  return clip;
}

}  // namespace

std::vector<InputDevice> list_input_devices(audio::AudioBackend& backend) {
  std::vector<audio::DeviceInfo> table;
  try {
    table = backend.devices();
  } catch (const audio::AudioError& error) {
    throw NoMicrophoneError(error.what());
  }
  int default_index = -1;
  try {
    default_index = backend.default_input_index();
  } catch (const audio::AudioError&) {
  }
  std::vector<InputDevice> devices;
  for (const auto& info : table) {
    if (info.max_input_channels > 0) devices.push_back(input_device(info, default_index));
  }
  return devices;
}

std::optional<InputDevice> get_default_input_device(audio::AudioBackend& backend) {
  const auto devices = list_input_devices(backend);
  if (devices.empty()) return std::nullopt;
  const auto flagged = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.is_default; });
  return flagged != devices.end() ? *flagged : devices.front();
}

std::optional<InputDevice> resolve_input_device(std::optional<int> id, const std::string& name,
                                                audio::AudioBackend& backend) {
  const auto devices = list_input_devices(backend);
  if (id) {
    const auto by_id = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == *id; });
    if (by_id != devices.end()) return *by_id;
  }
  const auto by_name = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.name == name; });
  if (by_name != devices.end()) return *by_name;
  return std::nullopt;
}

std::pair<bool, std::string> validate_input_device(std::optional<int> id, audio::AudioBackend& backend) {
  try {
    if (list_input_devices(backend).empty()) return {false, "No input devices found."};
    backend.check_input_format(id, CHANNELS, SAMPLE_RATE);
    return {true, "Microphone is available."};
  } catch (const std::exception& error) {
    return {false, platform_mic_hint(error.what())};
  }
}

MicTestResult record_test_clip(std::optional<int> id, double seconds, audio::AudioBackend& backend) {
  auto [usable, message] = validate_input_device(id, backend);
  if (!usable) return {.message = std::move(message)};

  // At least one block; at most the longest recording, so no request can exhaust memory.
  const double wanted = std::min(SAMPLE_RATE * seconds, SAMPLE_RATE * MAX_DURATION_S);
  const int frames = wanted >= CHUNK_SIZE ? static_cast<int>(wanted) : CHUNK_SIZE;
  std::vector<float> clip;
  try {
    clip = read_clip(backend, id, frames);
  } catch (const std::exception& error) {
    return {.message = error.what()};
  }

  double peak = 0.0;
  double sum_of_squares = 0.0;
  for (const float sample : clip) {
    peak = std::max(peak, static_cast<double>(std::fabs(sample)));
    sum_of_squares += static_cast<double>(sample) * sample;
  }
  const double rms = std::sqrt(sum_of_squares / static_cast<double>(clip.size()));
  // A quiet but clearly present voice passes on either measure.
  if (peak < 0.01 && rms < 0.003) {
    return {false, peak, rms, platform_mic_hint("No signal detected. Try speaking closer to the microphone.")};
  }
  return {true, peak, rms, "Microphone is working."};
}

std::string platform_mic_hint(const std::string& message, bool macos) {
  if (!macos) return message;
  if (mentions_any(message, {"permission", "not permitted", "unauthorized"})) {
    return message +
           " On macOS, check System Settings > Privacy & Security > Microphone, enable Talvix, then quit and "
           "reopen the app.";
  }
  return message + " On macOS, check System Settings > Privacy & Security > Microphone, then retry after reopening "
                   "the app.";
}

std::exception_ptr capture_failure(std::exception_ptr error, bool macos) {
  try {
    std::rethrow_exception(error);
  } catch (const audio::AudioError& failure) {
    if (macos || leaves_no_microphone(failure.kind())) {
      return std::make_exception_ptr(NoMicrophoneError(platform_mic_hint(failure.what(), macos)));
    }
  } catch (const std::exception& failure) {
    // On macOS most capture failures are a withheld permission, whatever they say.
    if (macos) return std::make_exception_ptr(NoMicrophoneError(platform_mic_hint(failure.what(), macos)));
  } catch (...) {
  }
  return error;
}

}  // namespace recorder

using namespace recorder;

// One capture thread and what it shares with the recorder. The thread is the only writer
// while it runs; `samples` and `error` are read under the mutex, so a recorder that gave up
// waiting can still take a consistent snapshot.
struct Recorder::Capture {
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;
  std::vector<float> samples;
  std::exception_ptr error;

  bool running() {
    std::lock_guard lock(mutex);
    return !ended;
  }

  void append(std::span<const float> block) {
    std::lock_guard lock(mutex);
    samples.insert(samples.end(), block.begin(), block.end());
  }

  void finish(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex);
      error = std::move(failure);
      ended = true;
    }
    ended_changed.notify_all();
  }

  bool wait_ended(std::chrono::duration<double> timeout) {
    std::unique_lock lock(mutex);
    return ended_changed.wait_for(lock, timeout, [this] { return ended; });
  }

  // The capture thread. Everything it touches is owned jointly, so it may outlive a recorder
  // that stopped waiting for it.
  void run(std::shared_ptr<audio::AudioBackend> backend, std::optional<int> device,
           std::shared_ptr<SpectrumAnalyser> analyser, AmplitudeQueuePtr queue, Clock clock, double started,
           AudioListener on_audio) {
    std::exception_ptr failure;
    try {
      const auto stream = backend->open_input(device, CHANNELS, SAMPLE_RATE, DEVICE_BUFFER_FRAMES);
      // Opening can take seconds on a busy system with many sound servers to probe; what the
      // user said meanwhile is not captured.
      recorder_logger()->debug("Microphone open after {:.2f}s", clock() - started);
      std::vector<float> block(CHUNK_SIZE);
      // The listener hears each device buffer as it comes, the spectrum sees whole blocks.
      for (std::size_t filled = 0; !stop.stop_requested();) {
        const std::span<float> piece = std::span(block).subspan(filled, DEVICE_BUFFER_FRAMES);
        const audio::InputStream::Read read = stream->read(piece.data(), DEVICE_BUFFER_FRAMES, stop.get_token());
        // An overflowed buffer is late, not wrong: keep it.
        if (read.overflowed) recorder_logger()->warn("Audio buffer overflowed");
        append(piece.first(static_cast<std::size_t>(read.frames)));
        // Stopped within the buffer: its first part is the speech up to the key, kept but not
        // heard by the listener.
        if (read.frames < DEVICE_BUFFER_FRAMES) break;
        if (on_audio) on_audio(piece);
        filled += piece.size();
        if (filled < block.size()) continue;
        filled = 0;
        queue->put(analyser->analyse(block.data()));
        if (clock() - started > MAX_DURATION_S) {
          recorder_logger()->warn("Max recording duration reached — auto-stopping");
          stop.request_stop();
        }
      }
    } catch (const std::exception& error) {
      recorder_logger()->error("Recording error: {}", error.what());
      failure = capture_failure(std::current_exception());
    } catch (...) {
      recorder_logger()->error("Recording error: unknown error");
      failure = std::current_exception();
    }
    finish(std::move(failure));
  }

  // The samples and the error so far. A thread that is still running may append a late block
  // afterwards; nobody takes it, so no block is ever handed over twice.
  std::pair<std::vector<float>, std::exception_ptr> take() {
    std::lock_guard lock(mutex);
    return {std::exchange(samples, {}), std::exchange(error, nullptr)};
  }
};

double Recorder::monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Recorder::Recorder(std::optional<int> input_device_id, std::shared_ptr<audio::AudioBackend> backend, Clock clock)
    : input_device_id_(input_device_id),
      backend_(std::move(backend)),
      clock_(std::move(clock)),
      amplitude_queue_(std::make_shared<AmplitudeQueue>()),
      analyser_(std::make_shared<SpectrumAnalyser>()) {}

Recorder::~Recorder() {
  if (!capture_) return;
  capture_->stop.request_stop();
  capture_->wait_ended(std::chrono::duration<double>(STOP_TIMEOUT_S));
}

void Recorder::start(AudioListener on_audio) {
  std::lock_guard lock(mutex_);
  if (capture_ && capture_->running()) {
    recorder_logger()->warn("Recorder already running — ignoring start()");
    return;
  }
  // Two threads reading the same device would fight over it, and the old one may never let go.
  if (stopped_ && stopped_->running()) {
    recorder_logger()->warn("The last capture thread has not ended — refusing start()");
    throw NoMicrophoneError(std::string(MICROPHONE_BUSY));
  }
  auto capture = std::make_shared<Capture>();
  const double started = clock_();
  amplitude_queue_->clear();
  std::thread(&Capture::run, capture, backend_, input_device_id_, analyser_, amplitude_queue_, clock_, started,
              std::move(on_audio))
      .detach();
  capture_ = std::move(capture);
  recorder_logger()->debug("Recording started");
}

std::vector<float> Recorder::stop() {
  std::shared_ptr<Capture> capture;
  {
    std::lock_guard lock(mutex_);
    capture = std::exchange(capture_, nullptr);
    if (capture) stopped_ = capture;
  }
  if (capture) capture->stop.request_stop();
  amplitude_queue_->put(std::nullopt);
  if (!capture) return {};

  if (!capture->wait_ended(std::chrono::duration<double>(STOP_TIMEOUT_S))) {
    recorder_logger()->warn("Capture thread did not end within {:.0f}s — using what it captured so far", STOP_TIMEOUT_S);
  }
  auto [samples, error] = capture->take();
  if (error) std::rethrow_exception(error);
  if (samples.empty()) return {};

  const double duration = static_cast<double>(samples.size()) / SAMPLE_RATE;
  recorder_logger()->debug("Recording stopped — {:.2f}s captured", duration);
  if (duration < MIN_DURATION_S) {
    recorder_logger()->info("Recording too short ({:.2f}s) — discarding", duration);
    return {};
  }
  return std::move(samples);
}

void Recorder::set_input_device(std::optional<int> input_device_id) {
  std::lock_guard lock(mutex_);
  input_device_id_ = input_device_id;
}

}  // namespace talvix
