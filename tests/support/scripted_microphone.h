#pragma once
// A microphone that says what a test tells it to, in real time, with silence in between. It
// works inside tests/audio/virtual_mic: a null sink of its own becomes the default capture
// source while the object lives, so the program under test hears only this sink, not the
// sentence the virtual microphone repeats. Audio goes to the sink through one player that
// never stops (silence when nothing is queued), so the sink keeps its short latency and what
// is queued is heard at once.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace talvix::testing {

class ScriptedMicrophone {
 public:
  static constexpr int SAMPLE_RATE = 16000;

  // Throws std::runtime_error when the sound server refuses the sink or it stays silent.
  ScriptedMicrophone();
  // Gives the default source back and removes the sink.
  ~ScriptedMicrophone();
  ScriptedMicrophone(const ScriptedMicrophone&) = delete;
  ScriptedMicrophone& operator=(const ScriptedMicrophone&) = delete;

  // Queues 16 kHz mono samples after what is queued already; returns at once.
  void say(const std::vector<float>& samples);
  // Until everything queued has reached the microphone.
  void wait_until_said();

 private:
  void play(std::stop_token stop);

  std::string module_;
  std::string previous_source_;
  FILE* player_ = nullptr;
  std::mutex mutex_;
  std::condition_variable said_;
  std::deque<float> queued_;
  std::jthread writer_;
};

// Speech from a WAV file without the silence at its ends, and silence of a length.
std::vector<float> spoken(const std::filesystem::path& wav);
std::vector<float> silence(std::chrono::milliseconds length);

}  // namespace talvix::testing
