#pragma once
// The few things the recorder asks of the audio library: the device table, the default input,
// whether a device can capture a format, and a blocking input stream of 32-bit float frames.
// PortAudio is the real implementation; tests put a scripted one in its place.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvix::audio {

// A failure reported by the audio library (it cannot start, a device cannot be opened or
// vanished, a format is not supported). The text is meant for the user.
class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One entry of the library's device table, as the library reports it.
struct DeviceInfo {
  int index = 0;
  std::string name;                    // may be empty
  std::optional<std::string> hostapi;  // no value when the host API lookup failed
  int max_input_channels = 0;
  std::optional<double> default_samplerate;
};

class InputStream {
 public:
  virtual ~InputStream() = default;  // closes the stream
  // Blocks until `frames` interleaved float frames are in `out`. Returns true when input was
  // lost before these frames (an overflow); the frames are valid either way.
  virtual bool read(float* out, int frames) = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual std::vector<DeviceInfo> devices() = 0;
  // The default input device's index, or -1 when there is none.
  virtual int default_input_index() = 0;
  // Throws AudioError, with the reason, when the device (no value: the default input) cannot
  // capture float samples with these channels and rate.
  virtual void check_input_format(std::optional<int> device, int channels, double sample_rate) = 0;
  virtual std::unique_ptr<InputStream> open_input(std::optional<int> device, int channels, double sample_rate,
                                                  int frames_per_buffer) = 0;
};

// PortAudio, started once for the whole process on first use. Every method throws AudioError
// on the library's failures.
std::shared_ptr<AudioBackend> portaudio_backend();

}  // namespace talvix::audio
