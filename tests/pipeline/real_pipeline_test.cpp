// The whole dictation path with the real pieces: PortAudio capture from the virtual microphone
// (tests/audio/virtual_mic, playing "the quick brown fox jumps over the lazy dog" in a loop, or
// a scripted one that says sentences with pauses), whisper.cpp with faster-whisper's tiny.en
// imported from the Hub cache, and an injector that records what it is given.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/dictation/pipeline.h"
#include "scripted_microphone.h"
#include "test_support.h"

namespace talvix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RecordingInjector {
  void inject(const std::string& text) {
    std::lock_guard lock(mutex);
    injected.push_back(text);
  }
  std::mutex mutex;
  std::vector<std::string> injected;
};

std::vector<std::string> lower_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    std::string clean;
    for (unsigned char c : word) {
      if (std::isalpha(c)) clean += static_cast<char>(std::tolower(c));
    }
    if (!clean.empty()) words.push_back(clean);
  }
  return words;
}

// The microphone as the pipeline uses it, counting what the recording in progress captured and
// keeping what each stop returned.
class KeepingRecorder final : public DictationRecorder {
 public:
  explicit KeepingRecorder(std::unique_ptr<DictationRecorder> inner) : inner_(std::move(inner)) {}
  void start(Recorder::AudioListener on_audio) override {
    captured_ = 0;
    inner_->start([this, on_audio = std::move(on_audio)](std::span<const float> block) {
      captured_ += block.size();
      if (on_audio) on_audio(block);
    });
  }
  std::size_t captured() const { return captured_; }
  std::vector<float> stop() override {
    auto samples = inner_->stop();
    std::lock_guard lock(mutex_);
    last_ = samples;
    return samples;
  }
  void set_input_device(std::optional<int> id) override { inner_->set_input_device(id); }
  AmplitudeQueuePtr amplitude_queue() const override { return inner_->amplitude_queue(); }
  std::vector<float> last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::unique_ptr<DictationRecorder> inner_;
  std::atomic<std::size_t> captured_{0};
  std::mutex mutex_;
  std::vector<float> last_;
};

class RealPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* assets = std::getenv("TALVIX_SPEECH_ASSETS");
    if (!std::getenv("VIRTUAL_MIC_SINK") || !assets) GTEST_SKIP() << "needs the virtual microphone and the speech assets";
    testing::link_faster_whisper_model(dir_.path() / "hub", fs::path(assets) / "tiny.en-ct2", "tiny.en");
  }

  static fs::path assets() { return std::getenv("TALVIX_SPEECH_ASSETS"); }

  testing::TempDir dir_;
  testing::ScopedEnv hub_{"HUGGINGFACE_HUB_CACHE", (dir_.path() / "hub").string()};
  testing::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
  testing::ScopedEnv offline_{"HF_ENDPOINT", "http://127.0.0.1:9"};
};

TEST_F(RealPipelineTest, ToggleToggleTypesTheSpokenWords) {
  Config settings;
  settings.model_size = "tiny.en";
  settings.device = "cpu";
  LiveConfig config(settings);
  RecordingInjector injector;
  PipelineServices services = default_pipeline_services(settings);
  services.inject_text = [&](const std::string& text) { injector.inject(text); };
  Pipeline pipeline(config, nullptr, nullptr, std::move(services));
  std::vector<std::string> transcripts;
  pipeline.on_transcript = [&](const std::string& text, double) { transcripts.push_back(text); };
  pipeline.preload_model();

  pipeline.toggle();
  // The sentence takes ~2.5 s: six seconds hold it whole at least once, whatever the word the
  // recording starts on (four seconds from its cut "over" misheard as "so for" failed 1 in 12).
  std::this_thread::sleep_for(6s);
  pipeline.toggle();
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (pipeline.busy() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  QCoreApplication::processEvents();  // what the worker posted for the UI thread

  ASSERT_EQ(transcripts.size(), 1u);
  const auto heard = lower_words(transcripts[0]);
  // The recording starts and ends mid-sentence and tiny.en mishears espeak's voice now and then
  // ("the wick round fox", "the quick groundhog stumps"): most of the sentence must be there,
  // inflections aside.
  int found = 0;
  for (const std::string stem : {"quick", "brown", "fox", "jump", "over", "lazy", "dog"}) {
    found += std::any_of(heard.begin(), heard.end(), [&](const std::string& w) { return w.rfind(stem, 0) == 0; });
  }
  EXPECT_GE(found, 4) << "transcript: " << transcripts[0];
  ASSERT_EQ(injector.injected.size(), 1u);
  EXPECT_EQ(injector.injected[0], transcripts[0]);
}

// Two sentences with a pause between them and the same pause before the stop. A pause long
// enough is transcribed while recording, and its text must hold the words of one transcription
// of the whole recording.
TEST_F(RealPipelineTest, PausesGiveTheSameWordsAsOneTranscriptionOfTheWholeRecording) {
  testing::ScriptedMicrophone microphone;
  Config settings;
  settings.model_size = "tiny.en";
  settings.device = "cpu";
  LiveConfig config(settings);
  PipelineServices services = default_pipeline_services(settings);
  auto recorder = std::make_unique<KeepingRecorder>(std::move(services.recorder));
  KeepingRecorder& kept = *recorder;
  services.recorder = std::move(recorder);
  Pipeline pipeline(config, nullptr, nullptr, std::move(services));
  std::vector<std::string> transcripts;
  pipeline.on_transcript = [&](const std::string& text, double) { transcripts.push_back(text); };
  pipeline.preload_model();
  const auto first = testing::spoken(assets() / "sentence_report.wav");
  const auto second = testing::spoken(assets() / "sentence_clear.wav");

  for (const auto pause : {200ms, 500ms, 1000ms, 2000ms}) {
    SCOPED_TRACE(std::to_string(pause.count()) + " ms");
    testing::LogCapture log("talvix.core.speculation");
    pipeline.toggle();
    std::vector<float> script = testing::silence(300ms);  // the capture needs a moment to open
    for (const auto& part : {first, testing::silence(pause), second, testing::silence(pause)}) {
      script.insert(script.end(), part.begin(), part.end());
    }
    microphone.say(script);
    microphone.wait_until_said();
    // On a busy machine the sound server and the capture fall behind: stop once the recording
    // holds everything said, as it would at once on an idle one.
    const auto caught_up = std::chrono::steady_clock::now() + 10s;
    while (kept.captured() < script.size() && std::chrono::steady_clock::now() < caught_up) {
      std::this_thread::sleep_for(10ms);
    }
    pipeline.toggle();
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (pipeline.busy() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    QCoreApplication::processEvents();

    ASSERT_FALSE(transcripts.empty());
    const std::string whole = std::async(std::launch::async, [&] {
                                return pipeline.transcriber()->transcribe(kept.last(), "en", "transcribe", {});
                              }).get();
    // Transcribed apart, a sentence lacks the context of the other and a short word may come out
    // differently ("the" for "a"); a lost, repeated or reordered sentence is many words off.
    const std::string pieced = std::exchange(transcripts, {}).back();
    EXPECT_LE(testing::edits(lower_words(pieced), lower_words(whole)), 1u) << "pieced: " << pieced << "\nwhole: " << whole;
    // The capture may start a moment before the first word is said, which lengthens the last
    // pause: the shortest one may be transcribed before the stop or after it.
    if (pause >= 500ms) {
      EXPECT_EQ(log.count("Using the transcription made during the pause"), 1) << log.text();
    }
  }
}

}  // namespace
}  // namespace talvix
