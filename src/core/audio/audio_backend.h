#pragma once
// The few things the recorder asks of the audio library: the device table, the default input,
// whether a device can capture a format, and a blocking input stream of 32-bit float frames.
// PortAudio is the real implementation; tests put a scripted one in its place.

#include <memory>
#include <optional>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvix::audio {

// A failure reported by the audio library. The kind says what went wrong, so callers decide
// without reading the text; the text is meant for the user.
class AudioError : public std::runtime_error {
 public:
  enum class Kind {
    Library,            // the library cannot start or cannot answer a query
    NoDefaultDevice,    // the system names no default input
    InvalidDevice,      // no input device has this index
    UnsupportedFormat,  // the device cannot capture these channels, rate or samples
    DeviceUnavailable,  // the device exists but cannot be opened, or stopped delivering
  };

  AudioError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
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
  struct Read {
    int frames = 0;           // put in `out`: all that were asked for, unless stopped
    bool overflowed = false;  // input was lost before these frames; they are valid either way
  };

  virtual ~InputStream() = default;  // closes the stream
  // Blocks until `frames` interleaved float frames are in `out`, or until `stop` is requested:
  // then it returns within one of the device's buffers, with the frames that came meanwhile.
  virtual Read read(float* out, int frames, std::stop_token stop) = 0;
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
  // `frames_per_buffer`: the device's own buffer, the longest a stopped read still waits.
  virtual std::unique_ptr<InputStream> open_input(std::optional<int> device, int channels, double sample_rate,
                                                  int frames_per_buffer) = 0;
};

// PortAudio, started once for the whole process on first use. Every method throws AudioError
// on the library's failures.
std::shared_ptr<AudioBackend> portaudio_backend();

}  // namespace talvix::audio
