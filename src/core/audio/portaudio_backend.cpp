/*
 * Implements the audio interface on PortAudio's blocking calls. Each backend method takes the
 * mutex and makes sure the library is started before it queries devices or opens a stream. An
 * opened stream belongs to its PortAudioInputStream, whose reads take no backend lock, so a long
 * read does not hold up device queries. Library error codes pass through failure(), which picks
 * the kind and builds the text.
 */
#include <algorithm>
#include <cstddef>
#include <mutex>

#include <fmt/format.h>
#include <portaudio.h>

#include "core/audio/audio_backend.h"

namespace talvix::audio {
namespace {

using Kind = AudioError::Kind;

std::string error_text(const std::string& context, PaError error) {
  std::string text = fmt::format("{}: {} [PaErrorCode {}]", context, Pa_GetErrorText(error), error);
  // Only this code has further detail from the host API, and that detail may be absent or blank.
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host != nullptr && host->errorText != nullptr && *host->errorText != '\0') {
      text += fmt::format(": {}", host->errorText);
    }
  }
  return text;
}

// The codes that say themselves what went wrong; for the others only the failing call knows,
// and it passes its own kind as `otherwise`.
Kind kind_of(PaError error, Kind otherwise) {
  switch (error) {
    case paNotInitialized:
    case paHostApiNotFound:
    case paInvalidHostApi:
      return Kind::Library;
    case paInvalidDevice:
      return Kind::InvalidDevice;
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
      return Kind::UnsupportedFormat;
    case paDeviceUnavailable:
      return Kind::DeviceUnavailable;
    default:
      return otherwise;
  }
}

// The code's own meaning beats the caller's guess: paDeviceUnavailable during a format check stays
// DeviceUnavailable, although the check passes UnsupportedFormat.
AudioError failure(const std::string& context, PaError error, Kind otherwise) {
  return AudioError(kind_of(error, otherwise), error_text(context, error));
}

class PortAudioInputStream final : public InputStream {
 public:
  // Takes over an open stream; the destructor closes it, which is why copying is disabled.
  PortAudioInputStream(PaStream* stream, int channels, int frames_per_buffer)
      : stream_(stream), channels_(channels), frames_per_buffer_(frames_per_buffer) {}
  ~PortAudioInputStream() override { Pa_CloseStream(stream_); }
  PortAudioInputStream(const PortAudioInputStream&) = delete;
  PortAudioInputStream& operator=(const PortAudioInputStream&) = delete;

  // One device buffer at a time, so that a stop waits for one buffer rather than for all.
  Read read(float* out, int frames, std::stop_token stop) override {
    Read done;
    while (done.frames < frames && !stop.stop_requested()) {
      // With a buffer of 160, a request for 400 frames is read as 160, 160 and 80.
      const int piece = std::min(frames_per_buffer_, frames - done.frames);
      // Frames are interleaved, so the offset counts samples: 160 finished frames of two channels
      // put the next piece 320 floats in.
      float* const into = out + static_cast<std::ptrdiff_t>(done.frames) * channels_;
      const PaError error = Pa_ReadStream(stream_, into, static_cast<unsigned long>(piece));
      // An overflow means earlier input was lost, but this piece is still filled, so it is flagged
      // and counted like the others.
      if (error == paInputOverflowed) done.overflowed = true;
      else if (error != paNoError) throw failure("Error reading from input stream", error, Kind::DeviceUnavailable);
      done.frames += piece;
    }
    return done;
  }

 private:
  PaStream* stream_;
  int channels_;
  int frames_per_buffer_;
};

// PortAudio is started once and kept for the life of the process: opening a stream must be
// quick when the user starts speaking, and device indices saved by the user stay meaningful
// for the whole run. Initialisation is retried on every call until it succeeds.
class PortAudioBackend final : public AudioBackend {
 public:
  std::vector<DeviceInfo> devices() override {
    std::lock_guard lock(mutex_);
    start();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is an error code, not a number of devices.
    if (count < 0) throw failure("Error querying devices", count, Kind::Library);
    std::vector<DeviceInfo> result;
    for (PaDeviceIndex index = 0; index < count; ++index) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
      if (info == nullptr) continue;
      // The index is PortAudio's own, not the position in the result; the two differ once an entry
      // has been skipped.
      DeviceInfo device{.index = index, .name = info->name != nullptr ? info->name : "",
                        .max_input_channels = info->maxInputChannels};
      if (const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi); api != nullptr && api->name != nullptr) {
        device.hostapi = api->name;
      }
      // A rate of zero or less is left without a value, so callers can choose their own fallback.
      if (info->defaultSampleRate > 0) device.default_samplerate = info->defaultSampleRate;
      result.push_back(std::move(device));
    }
    return result;
  }

  int default_input_index() override {
    std::lock_guard lock(mutex_);
    start();
    const PaDeviceIndex index = Pa_GetDefaultInputDevice();
    return index == paNoDevice ? -1 : index;
  }

  void check_input_format(std::optional<int> device, int channels, double sample_rate) override {
    std::lock_guard lock(mutex_);
    start();
    // Must follow start(), since building the parameters already queries the library.
    const PaStreamParameters parameters = input_parameters(device, channels);
    const PaError error = Pa_IsFormatSupported(&parameters, nullptr, sample_rate);
    if (error != paFormatIsSupported) throw failure("Error checking input settings", error, Kind::UnsupportedFormat);
  }

  std::unique_ptr<InputStream> open_input(std::optional<int> device, int channels, double sample_rate,
                                          int frames_per_buffer) override {
    std::lock_guard lock(mutex_);
    start();
    const PaStreamParameters parameters = input_parameters(device, channels);
    PaStream* stream = nullptr;
    // No output parameters makes this input only, and no callback selects blocking reads.
    // paClipOff turns off clipping of samples outside the normal range.
    PaError error = Pa_OpenStream(&stream, &parameters, nullptr, sample_rate,
                                  static_cast<unsigned long>(frames_per_buffer), paClipOff, nullptr, nullptr);
    if (error != paNoError) throw failure("Error opening input stream", error, Kind::DeviceUnavailable);
    // Wrapped before it is started, so a failed start closes the stream as the exception leaves.
    // The minimum of 1 keeps read() advancing; pieces of zero frames would loop without progress.
    auto opened = std::make_unique<PortAudioInputStream>(stream, channels, std::max(1, frames_per_buffer));
    error = Pa_StartStream(stream);
    if (error != paNoError) throw failure("Error starting input stream", error, Kind::DeviceUnavailable);
    return opened;
  }

 private:
  // The caller must hold mutex_, which guards started_. The flag is set only after success, so a
  // failed attempt leaves the next call free to try again.
  void start() {
    if (started_) return;
    const PaError error = Pa_Initialize();
    if (error != paNoError) throw failure("Error initializing PortAudio", error, Kind::Library);
    started_ = true;
  }

  static PaStreamParameters input_parameters(std::optional<int> device, int channels) {
    PaDeviceIndex index = device.value_or(Pa_GetDefaultInputDevice());
    // A missing default gets its own kind, apart from a given index that matches no device.
    if (!device && index == paNoDevice) throw AudioError(Kind::NoDefaultDevice, "No default input device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr) {
      // A null result carries no error code, so paInvalidDevice is supplied to give the message
      // its text.
      throw failure(fmt::format("Error querying device {}", index), paInvalidDevice, Kind::InvalidDevice);
    }
    // The high latency gives the blocking reads the most slack against scheduling hiccups.
    return PaStreamParameters{.device = index, .channelCount = channels, .sampleFormat = paFloat32,
                              .suggestedLatency = info->defaultHighInputLatency,
                              .hostApiSpecificStreamInfo = nullptr};
  }

  std::mutex mutex_;
  bool started_ = false;
};

}  // namespace

std::shared_ptr<AudioBackend> portaudio_backend() {
  // The static pointer keeps one reference until the process exits, so callers dropping theirs do
  // not end the backend. Its initialisation is thread-safe, so simultaneous first calls get the
  // same object.
  static const auto backend = std::make_shared<PortAudioBackend>();
  return backend;
}

}  // namespace talvix::audio
