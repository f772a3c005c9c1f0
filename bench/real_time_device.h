#pragma once
// An audio input for benchmarks that behaves as a sound card does: some audio already
// buffered, then one block every 64 ms.

#include <chrono>
#include <random>
#include <thread>

#include "core/audio/audio_backend.h"
#include "core/audio/recorder.h"

namespace talvix::bench {

// A device that has already buffered `backlog` of audio and then delivers a block every 64 ms,
// as a sound card does. The audio is noise that rises and falls in quarter seconds as speech
// does: the pipeline transcribes nothing quieter.
class RealTimeDevice final : public audio::AudioBackend {
 public:
  explicit RealTimeDevice(std::chrono::milliseconds backlog) : backlog_(backlog) {}

  std::vector<audio::DeviceInfo> devices() override { return {{.index = 0, .name = "bench", .max_input_channels = 1}}; }
  int default_input_index() override { return 0; }
  void check_input_format(std::optional<int>, int, double) override {}
  std::unique_ptr<audio::InputStream> open_input(std::optional<int>, int, double, int) override {
    return std::make_unique<Stream>(std::chrono::steady_clock::now() - backlog_);
  }

 private:
  class Stream final : public audio::InputStream {
   public:
    explicit Stream(std::chrono::steady_clock::time_point first_block_start) : next_block_end_(first_block_start) {}
    Read read(float* out, int frames, std::stop_token) override {
      next_block_end_ += std::chrono::microseconds(1'000'000LL * frames / recorder::SAMPLE_RATE);
      std::this_thread::sleep_until(next_block_end_);
      std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
      const float level = (blocks_++ / 4) % 2 == 0 ? 0.1F : 0.003F;
      for (int n = 0; n < frames; ++n) out[n] = level * noise(random_);
      return {.frames = frames};
    }

   private:
    std::chrono::steady_clock::time_point next_block_end_;
    std::minstd_rand random_;
    long blocks_ = 0;
  };

  std::chrono::milliseconds backlog_;
};

}  // namespace talvix::bench
