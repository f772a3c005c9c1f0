#include "scripted_microphone.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <stdexcept>

#include "core/audio/wav_file.h"

namespace talvix::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* SINK = "talvix_scripted_mic";
constexpr auto CHUNK_TIME = 20ms;
constexpr int CHUNK = ScriptedMicrophone::SAMPLE_RATE * 20 / 1000;
constexpr auto PLAYER_LATENCY = 50ms;
constexpr int PIPE_BYTES = 4096;  // the least a pipe takes: 128 ms of audio

// Standard output of a shell command, without its last line break; throws when it fails.
std::string run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  std::array<char, 256> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace

ScriptedMicrophone::ScriptedMicrophone() {
  previous_source_ = run("pactl get-default-source");
  module_ = run(std::string("pactl load-module module-null-sink sink_name=") + SINK + " rate=16000 channels=1");
  run(std::string("pactl set-default-source ") + SINK + ".monitor");
  std::signal(SIGPIPE, SIG_IGN);  // a player that died shows as a failed write, not a killed test
  player_ = ::popen((std::string("pacat --playback --raw --device=") + SINK +
                     " --format=s16le --rate=16000 --channels=1 --latency-msec=" +
                     std::to_string(PLAYER_LATENCY.count()))
                        .c_str(),
                    "w");
  if (!player_) throw std::runtime_error("cannot start pacat");
  // A full pipe holds seconds of silence; what is said next would wait behind it.
  ::fcntl(::fileno(player_), F_SETPIPE_SZ, PIPE_BYTES);
  writer_ = std::jthread([this](std::stop_token stop) { play(stop); });
  // Until the sink follows the player's latency, its monitor is late (see tests/audio/virtual_mic).
  run(std::string("timeout 10 sh -c 'parec --raw --format=s16le --rate=16000 --channels=1 --latency-msec=50 "
                  "--device=") +
      SINK + ".monitor 2>/dev/null | head -c 16000 >/dev/null'");
}

ScriptedMicrophone::~ScriptedMicrophone() {
  writer_.request_stop();
  writer_.join();
  ::pclose(player_);
  std::system(("pactl set-default-source '" + previous_source_ + "' >/dev/null 2>&1").c_str());
  std::system(("pactl unload-module " + module_ + " >/dev/null 2>&1").c_str());
}

void ScriptedMicrophone::say(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  queued_.insert(queued_.end(), samples.begin(), samples.end());
}

void ScriptedMicrophone::wait_until_said() {
  {
    std::unique_lock lock(mutex_);
    said_.wait(lock, [&] { return queued_.empty(); });
  }
  std::this_thread::sleep_for(PLAYER_LATENCY);
}

void ScriptedMicrophone::play(std::stop_token stop) {
  std::array<std::int16_t, CHUNK> chunk{};
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    bool emptied = false;
    {
      std::lock_guard lock(mutex_);
      for (auto& sample : chunk) {
        if (queued_.empty()) {
          sample = 0;
          continue;
        }
        sample = static_cast<std::int16_t>(std::lround(std::clamp(queued_.front(), -1.0F, 1.0F) * 32767.0F));
        queued_.pop_front();
        emptied = queued_.empty();
      }
    }
    if (std::fwrite(chunk.data(), sizeof chunk[0], chunk.size(), player_) != chunk.size()) return;
    std::fflush(player_);
    if (emptied) said_.notify_all();
    // A player that fell behind (a busy machine) sets the pace: no burst to catch up.
    next = std::max(next + CHUNK_TIME, std::chrono::steady_clock::now());
    std::this_thread::sleep_until(next);
  }
}

std::vector<float> spoken(const std::filesystem::path& wav) {
  std::vector<float> samples = wav_file::read_16k_mono(wav);
  constexpr float QUIET = 0.01F;
  const auto loud = [](float s) { return std::fabs(s) > QUIET; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

std::vector<float> silence(std::chrono::milliseconds length) {
  return std::vector<float>(static_cast<std::size_t>(length.count() * ScriptedMicrophone::SAMPLE_RATE / 1000), 0.0F);
}

}  // namespace talvix::testing
