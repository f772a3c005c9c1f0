#pragma once
// A scripted audio library for tests: a device table, failures on demand, and an input stream
// whose reads come from a function. One read can be held until the test releases it, which
// lets a test decide exactly how many blocks a recording gets. A held read ignores a stop, as a
// hung device does, unless the test gives it the frames a device would have delivered by then.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/audio/audio_backend.h"

namespace talvix::testing {

// A device table's entry for a mono microphone.
inline audio::DeviceInfo microphone(int index, const std::string& name, const std::string& hostapi = "ALSA") {
  return {.index = index, .name = name, .hostapi = hostapi, .max_input_channels = 1, .default_samplerate = 48000.0};
}

class FakeAudioBackend final : public audio::AudioBackend {
 public:
  // Fills read number `index` (from 0, counted over all streams) and says whether it
  // overflowed; may throw to fail the read.
  using Source = std::function<bool(int index, float* out, int frames)>;

  std::vector<audio::DeviceInfo> table;
  int default_index = -1;
  std::optional<audio::AudioError> devices_error;  // devices() throws this
  std::optional<audio::AudioError> format_error;   // check_input_format() throws this
  std::optional<audio::AudioError> open_error;     // open_input() throws this
  std::optional<int> frames_when_stopped;           // a held read that is stopped returns these
  Source source = [](int, float* out, int frames) {
    std::fill(out, out + frames, 0.0F);
    return false;
  };

  std::vector<audio::DeviceInfo> devices() override {
    if (devices_error) throw *devices_error;
    return table;
  }
  int default_input_index() override { return default_index; }
  void check_input_format(std::optional<int>, int, double) override {
    if (format_error) throw *format_error;
  }
  std::unique_ptr<audio::InputStream> open_input(std::optional<int> device, int, double, int) override;

  // Makes read number `index` wait for release().
  void hold_read(int index);
  void release();
  // Waits (at most 10 s, so a fault cannot hang the suite) for the held read to be reached,
  // or for the last opened stream to be closed. False on the time-out.
  bool wait_until_held();
  bool wait_until_closed();

  int reads() const;
  std::vector<std::optional<int>> opened_devices() const;
  std::vector<int> read_sizes() const;

 private:
  class Stream;
  audio::InputStream::Read read(float* out, int frames, const std::stop_token& stop);
  void closed();
  template <class Predicate>
  bool wait(Predicate ready);

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  int reads_ = 0;
  std::optional<int> hold_at_;
  bool holding_ = false;
  int open_streams_ = 0;
  std::vector<std::optional<int>> opened_devices_;
  std::vector<int> read_sizes_;
};

class FakeAudioBackend::Stream final : public audio::InputStream {
 public:
  explicit Stream(FakeAudioBackend& backend) : backend_(backend) {}
  ~Stream() override { backend_.closed(); }
  Read read(float* out, int frames, std::stop_token stop) override { return backend_.read(out, frames, stop); }

 private:
  FakeAudioBackend& backend_;
};

inline std::unique_ptr<audio::InputStream> FakeAudioBackend::open_input(std::optional<int> device, int, double,
                                                                        int) {
  if (open_error) throw *open_error;
  std::lock_guard lock(mutex_);
  opened_devices_.push_back(device);
  ++open_streams_;
  return std::make_unique<Stream>(*this);
}

inline audio::InputStream::Read FakeAudioBackend::read(float* out, int frames, const std::stop_token& stop) {
  int index;
  {
    std::unique_lock lock(mutex_);
    index = reads_;
    read_sizes_.push_back(frames);
    if (hold_at_ == index) {
      holding_ = true;
      changed_.notify_all();
      const std::stop_token heeded = frames_when_stopped ? stop : std::stop_token();
      if (!changed_.wait(lock, heeded, [this] { return !hold_at_; })) frames = std::min(frames, *frames_when_stopped);
      holding_ = false;
    }
    ++reads_;
  }
  return {.frames = frames, .overflowed = source(index, out, frames)};
}

inline void FakeAudioBackend::closed() {
  {
    std::lock_guard lock(mutex_);
    --open_streams_;
  }
  changed_.notify_all();
}

inline void FakeAudioBackend::hold_read(int index) {
  std::lock_guard lock(mutex_);
  hold_at_ = index;
}

inline void FakeAudioBackend::release() {
  {
    std::lock_guard lock(mutex_);
    hold_at_.reset();
  }
  changed_.notify_all();
}

template <class Predicate>
bool FakeAudioBackend::wait(Predicate ready) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), ready);
}

inline bool FakeAudioBackend::wait_until_held() {
  return wait([this] { return holding_; });
}

inline bool FakeAudioBackend::wait_until_closed() {
  return wait([this] { return !opened_devices_.empty() && open_streams_ == 0; });
}

inline int FakeAudioBackend::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

inline std::vector<std::optional<int>> FakeAudioBackend::opened_devices() const {
  std::lock_guard lock(mutex_);
  return opened_devices_;
}

inline std::vector<int> FakeAudioBackend::read_sizes() const {
  std::lock_guard lock(mutex_);
  return read_sizes_;
}

}  // namespace talvix::testing
