#include "core/audio/pause_detector.h"
#include "core/dictation/pipeline.h"

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "../poll_until.h"
#include "core/audio/recorder.h"
#include "core/base/text_units.h"
#include "core/records/history.h"
#include "core/speech/hub_download.h"
#include "core/speech/speech_model.h"
#include "test_support.h"

namespace talvix {
namespace {

using testing::poll_until;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Timers that fire only when the test says so.
class ManualTimers {
 public:
  void add(std::chrono::milliseconds delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back({delay, std::move(work)});
  }
  // Fires the oldest pending timer; returns its delay.
  std::chrono::milliseconds fire_next() {
    std::pair<std::chrono::milliseconds, std::function<void()>> next;
    {
      std::lock_guard lock(mutex_);
      EXPECT_FALSE(pending_.empty());
      if (pending_.empty()) return {};
      next = std::move(pending_.front());
      pending_.erase(pending_.begin());
    }
    next.second();
    return next.first;
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending_;
};

// A quarter of silence, then a voice-like tone: a recording the loudness check hears speech in.
std::vector<float> spoken(std::size_t samples) {
  std::vector<float> audio(samples, 0.0F);
  for (std::size_t i = samples / 4; i < samples; ++i) audio[i] = 0.1F * static_cast<float>(std::sin(0.09 * i));
  return audio;
}

struct FakeRecorder : DictationRecorder {
  void start(Recorder::AudioListener listener) override {
    ++starts;
    on_audio = std::move(listener);
  }
  std::vector<float> stop() override {
    if (no_microphone) throw NoMicrophoneError("Device unavailable");
    if (!recording.empty()) return recording;
    return spoken(samples);
  }
  void set_input_device(std::optional<int> id) override { device = id; }
  AmplitudeQueuePtr amplitude_queue() const override { return queue; }

  std::atomic<int> starts{0};
  Recorder::AudioListener on_audio;  // of the recording in progress
  std::vector<float> recording;      // what stop returns, when set
  std::size_t samples = 32000;
  bool no_microphone = false;
  std::optional<int> device;
  AmplitudeQueuePtr queue = std::make_shared<AmplitudeQueue>();
};

// Returns `text`, or throws, or blocks until released.
struct FakeTranscriber : SpeechTranscriber {
  void load(std::stop_token) override {
    if (unreachable) throw hub::ServerUnreachable(load_error);
    if (!load_error.empty()) throw std::runtime_error(load_error);
    ++loads;
    loaded = true;
  }
  bool ready() const override { return loaded; }
  std::string device_notice() const override { return notice; }
  // Like the real model: a stop request ends the wait.
  std::string transcribe(const std::vector<float>& audio, const std::optional<std::string>& language,
                         const std::string& task, std::stop_token stop) override {
    {
      std::unique_lock lock(mutex);
      calls.push_back(task + "/" + language.value_or("auto"));
      lengths.push_back(audio.size());
      entered = true;
      if (!stop_ends_hold) released.wait(lock, [&] { return !hold; });
      else if (!released.wait(lock, stop, [&] { return !hold; })) {
        ++stopped;
        throw TranscriptionStopped();
      }
    }
    if (!error.empty()) throw std::runtime_error(error);
    return text;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    released.notify_all();
  }

  std::mutex mutex;
  std::condition_variable_any released;
  bool hold = false;
  std::atomic<bool> entered{false};
  bool stop_ends_hold = true;  // false: a model that ignores stop requests (a stuck driver)
  std::atomic<int> stopped{0};
  std::string text = "hello world";
  std::string error;
  std::string load_error;
  bool unreachable = false;  // load_error comes as a network failure
  std::atomic<int> loads{0};
  std::atomic<bool> loaded{true};
  std::string notice;
  std::vector<std::string> calls;
  std::vector<std::size_t> lengths;  // of the audio of each call
};

struct RecordingInjector {
  void inject(const std::string& text) {
    std::lock_guard lock(mutex);
    injected.push_back(text);
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    return injected;
  }
  std::mutex mutex;
  std::vector<std::string> injected;
};

std::string describe(State state) {
  const char* names[] = {"IDLE", "RECORDING", "TRANSCRIBING", "CLEANING", "DONE", "ERROR"};
  return names[static_cast<int>(state)];
}

class PipelineTest : public ::testing::Test {
 public:  // the table-driven cases arrange the fixture through lambdas
  void SetUp() override { build(); }

  void build() {
    made_.clear();
    PipelineServices services;
    auto recorder = std::make_unique<FakeRecorder>();
    recorder_ = recorder.get();
    services.recorder = std::move(recorder);
    services.make_transcriber = [this](const std::string& size, const std::string& device) {
      made_.push_back(size + "@" + device);
      auto transcriber = std::make_shared<FakeTranscriber>();
      transcriber->text = next_text_;
      latest_ = transcriber;
      return transcriber;
    };
    services.resolve_device = [](const Config& c) { return c.device == "auto" ? std::string("cpu") : c.device; };
    services.model_is_cached = [this](const std::string&) { return cached_; };
    services.clean_transcript = [this](const std::string& raw, const std::string&) -> std::optional<std::string> {
      if (language_model_fails_) return std::nullopt;
      return "Cleaned: " + raw;
    };
    services.translate_transcript = [this](const std::string& raw, const std::string&,
                                           const std::string& language) -> std::optional<std::string> {
      if (language_model_fails_) return std::nullopt;
      return language + ": " + raw;
    };
    services.copy_text = [this](const std::string& text) { copied_.push_back(text); };
    services.capture_exception = [this](const std::exception& e, const json_io::Json& context) {
      reports_.push_back(std::string(e.what()) + " " + context.dump());
    };
    services.save_config = [this](const LiveConfig& c) { saved_.push_back(c.snapshot()); };
    services.inject_text = [this](const std::string& text) { injector_.inject(text); };
    services.run_later = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      timers_.add(delay, std::move(work));
    };
    pipeline_ = std::make_unique<Pipeline>(config_, &corrections_, &stats_, std::move(services));
    pipeline_->on_state_change = [this](State state, const std::string& sub) {
      messages_.push_back(describe(state) + (sub.empty() ? "" : " " + sub));
    };
    pipeline_->on_notice = [this](const std::string& notice) { messages_.push_back("NOTICE " + notice); };
    pipeline_->on_transcript = [this](const std::string& text, double duration) {
      messages_.push_back("TEXT " + text + " " + std::to_string(duration).substr(0, 3));
      injected_before_text_.push_back(injector_.texts().size());
    };
    pipeline_->on_demo_transcript = [this](const std::string& text, double duration) {
      messages_.push_back("DEMO " + text + " " + std::to_string(duration).substr(0, 3));
    };
  }

  FakeTranscriber& transcriber() { return *latest_; }

  // Runs what the workers posted to the UI thread (this one).
  static void deliver() { QCoreApplication::processEvents(); }

  // Records, stops and waits for the run to end; returns the messages it produced.
  std::vector<std::string> dictate() {
    pipeline_->toggle();
    return dictate_stop();
  }
  std::vector<std::string> dictate_stop() {
    pipeline_->toggle();
    EXPECT_TRUE(poll_until([&] { return !pipeline_->busy(); }));
    deliver();
    return std::exchange(messages_, {});
  }

  LiveConfig config_;
  RecordingInjector injector_;
  SharedCorrections corrections_;
  Stats stats_;
  ManualTimers timers_;
  bool cached_ = true;
  bool language_model_fails_ = false;
  std::vector<std::string> copied_;
  std::string next_text_ = "hello world";
  FakeRecorder* recorder_ = nullptr;
  std::shared_ptr<FakeTranscriber> latest_;
  std::vector<std::string> made_;
  std::vector<std::string> reports_;
  std::vector<Config> saved_;
  std::vector<std::string> messages_;
  std::vector<std::size_t> injected_before_text_;
  std::unique_ptr<Pipeline> pipeline_;
};

TEST_F(PipelineTest, SuccessfulDictationInjectsThenReportsThenCounts) {
  corrections_.set("world", "World");
  EXPECT_THAT(dictate(), ElementsAre("RECORDING", "TRANSCRIBING", "TEXT hello World 2.0", "DONE"));
  EXPECT_THAT(injector_.texts(), ElementsAre("hello World"));
  EXPECT_THAT(injected_before_text_, ElementsAre(1u));
  EXPECT_THAT(transcriber().calls, ElementsAre("transcribe/en"));
  const StatsRecord counted = stats_.snapshot();
  EXPECT_EQ(counted.session_transcriptions, 1);
  EXPECT_EQ(counted.session_words, 2);
  EXPECT_EQ(recorder_->starts, 1);
}

TEST_F(PipelineTest, OutcomesOfOneDictation) {
  struct Case {
    const char* name;
    std::function<void(PipelineTest&)> arrange;
    std::vector<std::string> messages;
    std::vector<std::string> injected;
    std::int64_t transcriptions;
    std::int64_t errors;
  };
  const std::vector<Case> cases = {
      {"too short", [](PipelineTest& t) { t.recorder_->samples = 0; },
       {"RECORDING", "TRANSCRIBING", "IDLE Too short — try again"}, {}, 0, 0},
      {"nothing detected", [](PipelineTest& t) { t.transcriber().text = " \n "; },
       {"RECORDING", "TRANSCRIBING", "IDLE Nothing detected"}, {}, 0, 0},
      {"silence is not transcribed: the model would hear \"you\"",
       [](PipelineTest& t) {
         t.recorder_->recording.assign(32000, 0.0F);
         t.transcriber().text = "you";
       },
       {"RECORDING", "TRANSCRIBING", "IDLE Nothing detected"}, {}, 0, 0},
      {"model not downloaded",
       [](PipelineTest& t) {
         t.transcriber().loaded = false;
         t.cached_ = false;
       },
       {"RECORDING", "TRANSCRIBING", "ERROR Model not downloaded — click to download"}, {}, 0, 0},
      {"no microphone", [](PipelineTest& t) { t.recorder_->no_microphone = true; },
       {"RECORDING", "TRANSCRIBING", "ERROR No microphone: Device unavailable"}, {}, 0, 0},
      {"transcriber throws", [](PipelineTest& t) { t.transcriber().error = "model exploded"; },
       {"RECORDING", "TRANSCRIBING", "ERROR Transcription failed — click to retry"}, {}, 0, 1},
      {"cleanup on, empty key",
       [](PipelineTest& t) { t.config_.update([](Config& c) { c.cleanup_enabled = true; }); },
       {"RECORDING", "TRANSCRIBING", "TEXT hello world 2.0", "DONE"}, {"hello world"}, 1, 0},
      {"cleanup on with key",
       [](PipelineTest& t) {
         t.config_.update([](Config& c) {
           c.cleanup_enabled = true;
           c.groq_api_key = "gsk_x";
         });
       },
       {"RECORDING", "TRANSCRIBING", "CLEANING", "TEXT Cleaned: hello world 2.0", "DONE"},
       {"Cleaned: hello world"}, 1, 0},
      {"translation wins over cleanup",
       [](PipelineTest& t) {
         t.config_.update([](Config& c) {
           c.cleanup_enabled = true;
           c.groq_api_key = "gsk_x";
           c.translate_target_language = "German";
         });
       },
       {"RECORDING", "TRANSCRIBING", "CLEANING", "TEXT German: hello world 2.0", "DONE"},
       {"German: hello world"}, 1, 0},
      {"auto inject off", [](PipelineTest& t) { t.config_.update([](Config& c) { c.auto_inject = false; }); },
       {"RECORDING", "TRANSCRIBING", "TEXT hello world 2.0", "DONE Copied — not typed"}, {}, 1, 0},
      {"translation fails",
       [](PipelineTest& t) {
         t.language_model_fails_ = true;
         t.config_.update([](Config& c) {
           c.groq_api_key = "gsk_x";
           c.translate_target_language = "German";
         });
       },
       {"RECORDING", "TRANSCRIBING", "CLEANING", "TEXT hello world 2.0", "DONE Translation failed — original typed"},
       {"hello world"}, 1, 0},
      {"cleanup fails, auto inject off",
       [](PipelineTest& t) {
         t.language_model_fails_ = true;
         t.config_.update([](Config& c) {
           c.groq_api_key = "gsk_x";
           c.cleanup_enabled = true;
           c.auto_inject = false;
         });
       },
       {"RECORDING", "TRANSCRIBING", "CLEANING", "TEXT hello world 2.0", "DONE Cleanup failed — original copied"}, {},
       1, 0},
  };
  for (const auto& c : cases) {
    config_.update([](Config& fresh) { fresh = Config{}; });
    stats_.update([](StatsRecord& r) { r = StatsRecord{}; });
    injector_.injected.clear();
    copied_.clear();
    language_model_fails_ = false;
    cached_ = true;
    build();
    c.arrange(*this);
    EXPECT_EQ(dictate(), c.messages) << c.name;
    EXPECT_EQ(injector_.texts(), c.injected) << c.name;
    // What is not typed is on the clipboard.
    EXPECT_EQ(copied_, config_.snapshot().auto_inject || c.transcriptions == 0 ? std::vector<std::string>{}
                                                                                : std::vector<std::string>{"hello world"})
        << c.name;
    EXPECT_EQ(stats_.snapshot().session_transcriptions, c.transcriptions) << c.name;
    EXPECT_EQ(stats_.snapshot().session_errors, c.errors) << c.name;
  }
}

TEST_F(PipelineTest, TranslateToEnglishAndAutomaticLanguage) {
  config_.update([](Config& c) {
    c.translate_to_english = true;
    c.language = std::nullopt;
  });
  dictate();
  EXPECT_THAT(transcriber().calls, ElementsAre("translate/auto"));
}

TEST_F(PipelineTest, APressWhileTranscribingIsAnsweredAndChangesNothing) {
  transcriber().hold = true;
  pipeline_->toggle();
  pipeline_->toggle();
  ASSERT_TRUE(poll_until([&] { return transcriber().entered.load(); }));
  deliver();
  {
    testing::LogCapture log("talvix.core.pipeline");
    pipeline_->toggle();
    pipeline_->push_to_talk_start();
    EXPECT_EQ(log.text(), "[debug] Pipeline busy — ignoring hotkey\n[debug] Pipeline busy — ignoring hotkey\n");
  }
  EXPECT_EQ(recorder_->starts, 1);
  transcriber().release();
  ASSERT_TRUE(poll_until([&] { return !pipeline_->busy(); }));
  deliver();
  EXPECT_THAT(messages_, ElementsAre("RECORDING", "TRANSCRIBING", "NOTICE Still transcribing — one moment",
                                     "NOTICE Still transcribing — one moment", "TEXT hello world 2.0", "DONE"));
}

TEST_F(PipelineTest, AFailedRecordingIsKeptAndAClickRetriesIt) {
  transcriber().error = "model exploded";
  EXPECT_FALSE(pipeline_->retry_failed());  // nothing failed yet
  EXPECT_THAT(dictate(), ElementsAre("RECORDING", "TRANSCRIBING", "ERROR Transcription failed — click to retry"));
  EXPECT_TRUE(pipeline_->has_failed_recording());

  transcriber().error.clear();
  ASSERT_TRUE(pipeline_->retry_failed());
  ASSERT_TRUE(poll_until([&] { return !pipeline_->busy(); }));
  deliver();
  EXPECT_THAT(std::exchange(messages_, {}), ElementsAre("TRANSCRIBING", "TEXT hello world 2.0", "DONE"));
  EXPECT_THAT(transcriber().lengths, ElementsAre(32000u, 32000u));
  EXPECT_THAT(injector_.texts(), ElementsAre("hello world"));
  EXPECT_FALSE(pipeline_->retry_failed()) << "a recording is retried once it failed, not after it succeeded";

  // A new recording takes the place of a failed one the user did not retry.
  transcriber().error = "model exploded";
  dictate();
  pipeline_->toggle();
  EXPECT_FALSE(pipeline_->has_failed_recording());
  dictate_stop();
}

TEST_F(PipelineTest, ARetryDownloadsTheMissingModelFirst) {
  struct Case {
    const char* name;
    bool unreachable;
    std::vector<std::string> messages;
    bool kept_after;
  };
  const Case cases[] = {
      {"download works",
       false,
       {"TRANSCRIBING Downloading model… (~1 min)", "TRANSCRIBING", "TEXT hello world 2.0", "DONE"},
       false},
      {"still no network", true, {"TRANSCRIBING Downloading model… (~1 min)", "ERROR No network — click to retry"}, true},
  };
  for (const Case& c : cases) {
    build();
    transcriber().loaded = false;
    cached_ = false;
    EXPECT_THAT(dictate(), ElementsAre("RECORDING", "TRANSCRIBING", "ERROR Model not downloaded — click to download"))
        << c.name;
    EXPECT_EQ(transcriber().calls.size(), 0u) << c.name;
    if (c.unreachable) {
      transcriber().unreachable = true;
      transcriber().load_error = "cannot reach the model server";
    }
    ASSERT_TRUE(pipeline_->retry_failed()) << c.name;
    ASSERT_TRUE(poll_until([&] {
      deliver();
      return !pipeline_->busy() && !messages_.empty() && messages_.back().rfind("TRANSCRIBING", 0) != 0;
    })) << c.name;
    deliver();
    EXPECT_EQ(std::exchange(messages_, {}), c.messages) << c.name;
    EXPECT_EQ(pipeline_->has_failed_recording(), c.kept_after) << c.name;
  }
}

TEST_F(PipelineTest, TheCpuStandingInForAMissingGpuIsToldOnce) {
  transcriber().notice = "No GPU — using the CPU";
  EXPECT_THAT(dictate(), ElementsAre("RECORDING", "TRANSCRIBING", "NOTICE No GPU — using the CPU",
                                     "TEXT hello world 2.0", "DONE"));
  EXPECT_THAT(dictate(), ElementsAre("RECORDING", "TRANSCRIBING", "TEXT hello world 2.0", "DONE"));
}

TEST_F(PipelineTest, PushToTalkRecordsWhileHeld) {
  pipeline_->push_to_talk_stop();  // nothing to stop
  pipeline_->push_to_talk_start();
  pipeline_->push_to_talk_start();  // still held: unchanged
  EXPECT_EQ(recorder_->starts, 1);
  pipeline_->push_to_talk_stop();
  ASSERT_TRUE(poll_until([&] { return !pipeline_->busy(); }));
  deliver();
  EXPECT_THAT(messages_, ElementsAre("RECORDING", "TRANSCRIBING", "TEXT hello world 2.0", "DONE"));
}

// A block of silence, one second of speech and then `pause_blocks` blocks of silence, fed as
// the capture thread feeds them, and returned by the stop.
void speak_then_pause(FakeRecorder& recorder, std::size_t pause_blocks) {
  constexpr std::size_t BLOCK = 1024;
  recorder.recording.clear();
  for (std::size_t i = 0; i < (17 + pause_blocks) * BLOCK; ++i) {
    const bool speech = i >= BLOCK && i < 17 * BLOCK;
    recorder.recording.push_back(speech ? 0.3F * std::sin(0.2F * static_cast<float>(i)) : 0.0F);
  }
  for (std::size_t at = 0; at < recorder.recording.size(); at += BLOCK) {
    recorder.on_audio(std::span(recorder.recording).subspan(at, BLOCK));
  }
}

TEST_F(PipelineTest, APauseBeforeTheStopIsTranscribedOnceWhileRecording) {
  pipeline_->toggle();
  speak_then_pause(*recorder_, 15);
  ASSERT_TRUE(poll_until([&] { return transcriber().entered.load(); }));
  pipeline_->toggle();
  ASSERT_TRUE(poll_until([&] { return !pipeline_->busy(); }));
  deliver();
  // The stop added no transcription; the duration is the whole recording's.
  EXPECT_THAT(messages_, ElementsAre("RECORDING", "TRANSCRIBING", "TEXT hello world 2.0", "DONE"));
  // The speech, and the program's margin of silence after it (16 samples a millisecond).
  EXPECT_THAT(transcriber().lengths, ElementsAre(17 * 1024 + 16 * PauseSettings{}.margin.count()));
  EXPECT_THAT(injector_.texts(), ElementsAre("hello world"));
}

TEST_F(PipelineTest, WithoutSpeculationOrWithAnotherModelAtTheStopTheWholeRecordingIsTranscribed) {
  const struct {
    const char* name;
    std::function<void(PipelineTest&)> during_recording;
    bool speculation;
  } cases[] = {
      {"setting off", [](PipelineTest&) {}, false},
      {"model changed", [](PipelineTest& t) { t.pipeline_->set_model_size("small"); }, true},
      {"language changed", [](PipelineTest& t) { t.config_.update([](Config& c) { c.language = "de"; }); }, true},
  };
  for (const auto& c : cases) {
    config_.update([&](Config& fresh) {
      fresh = Config{};
      fresh.speculative_transcription = c.speculation;
    });
    build();
    pipeline_->toggle();
    EXPECT_EQ(static_cast<bool>(recorder_->on_audio), c.speculation) << c.name;
    if (c.speculation) {
      speak_then_pause(*recorder_, 15);
      ASSERT_TRUE(poll_until([&] { return latest_->entered.load(); })) << c.name;
    }
    c.during_recording(*this);
    dictate_stop();
    EXPECT_EQ(latest_->lengths.back(), recorder_->recording.empty() ? 32000u : recorder_->recording.size()) << c.name;
  }
}

using WatchdogTest = PipelineTest;

TEST_F(WatchdogTest, StuckGpuRunFallsBackToCpuAndSaves) {
  config_.update([](Config& c) {
    c.device = "cuda";
    c.gpu_accel_enabled = true;
  });
  build();
  auto stuck = latest_;
  stuck->hold = true;
  stuck->stop_ends_hold = false;  // a GPU call that never looks at the stop request
  pipeline_->toggle();
  pipeline_->toggle();
  ASSERT_TRUE(poll_until([&] { return stuck->entered.load(); }));
  EXPECT_EQ(timers_.fire_next(), 25s);
  EXPECT_FALSE(pipeline_->busy());
  deliver();
  EXPECT_THAT(messages_, ElementsAre("RECORDING", "TRANSCRIBING",
                                     "ERROR Transcription timed out (GPU issue) — switched to CPU mode. Try again."));
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].device, "cpu");
  EXPECT_FALSE(saved_[0].gpu_accel_enabled);
  EXPECT_EQ(config_.snapshot().device, "cpu");
  EXPECT_EQ(made_.back(), "base@cpu");
  EXPECT_NE(pipeline_->transcriber(), stuck);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_THAT(reports_[0], HasSubstr("Transcription watchdog timeout after 25s"));
  EXPECT_THAT(reports_[0], HasSubstr(R"("phase":"transcribe","device":"cuda","model_size":"base")"));

  // The abandoned worker finishes late: its words reach the history but are not typed.
  messages_.clear();
  stuck->release();
  ASSERT_TRUE(poll_until([&] {
    deliver();
    return !messages_.empty();
  }));
  EXPECT_THAT(messages_, ElementsAre("TEXT hello world 2.0"));
  EXPECT_TRUE(injector_.texts().empty());
  ASSERT_TRUE(poll_until([&] { return stats_.snapshot().session_transcriptions == 1; }));
}

TEST_F(WatchdogTest, StuckCpuRunIsStoppedAndTheSameModelServesTheNextDictation) {
  config_.update([](Config& c) { c.device = "cpu"; });
  build();
  transcriber().hold = true;
  pipeline_->toggle();
  pipeline_->toggle();
  ASSERT_TRUE(poll_until([&] { return transcriber().entered.load(); }));
  timers_.fire_next();
  // The abandoned worker is asked to stop and leaves the model: it types nothing, counts nothing
  // and says nothing more.
  ASSERT_TRUE(poll_until([&] { return transcriber().stopped == 1; }));
  deliver();
  EXPECT_THAT(messages_, ElementsAre("RECORDING", "TRANSCRIBING",
                                     "ERROR Transcription timed out (GPU issue) — switched to CPU mode. Try again."));
  EXPECT_TRUE(saved_.empty());
  EXPECT_EQ(made_.size(), 1u);
  EXPECT_EQ(stats_.snapshot().session_errors, 0);

  messages_.clear();
  transcriber().release();
  EXPECT_THAT(dictate(), ElementsAre("RECORDING", "TRANSCRIBING", "TEXT hello world 2.0", "DONE"));
  EXPECT_THAT(injector_.texts(), ElementsAre("hello world"));
  EXPECT_EQ(stats_.snapshot().session_transcriptions, 1);
}

TEST_F(WatchdogTest, LateWorkerNeverClearsANewerRunsFlag) {
  auto first = latest_;
  first->hold = true;
  first->stop_ends_hold = false;
  pipeline_->toggle();
  pipeline_->toggle();
  ASSERT_TRUE(poll_until([&] { return first->entered.load(); }));
  timers_.fire_next();  // gives up on the first run

  // A newer run on a fresh transcriber (as after a settings change) that is still working when
  // the abandoned worker finally returns.
  pipeline_->toggle();
  pipeline_->set_model_size("base");
  latest_->hold = true;
  auto newer = latest_;
  pipeline_->toggle();
  ASSERT_TRUE(poll_until([&] { return newer->entered.load(); }));
  deliver();
  messages_.clear();
  first->release();
  ASSERT_TRUE(poll_until([&] {
    deliver();
    return !messages_.empty();
  }));
  EXPECT_THAT(messages_, ElementsAre("TEXT hello world 2.0"));
  ASSERT_TRUE(poll_until([&] { return stats_.snapshot().session_transcriptions == 1; }));  // first worker done
  EXPECT_TRUE(pipeline_->busy()) << "the late first worker cleared the newer run's flag";
  newer->release();
  ASSERT_TRUE(poll_until([&] { return !pipeline_->busy(); }));
}

TEST_F(WatchdogTest, FinishedRunsWatchdogDoesNothingEvenWhileANewerRunIsBusy) {
  dictate();
  transcriber().hold = true;
  pipeline_->toggle();
  pipeline_->toggle();
  ASSERT_TRUE(poll_until([&] { return transcriber().entered.load(); }));
  timers_.fire_next();  // the first run's watchdog, while the second run works
  EXPECT_TRUE(pipeline_->busy());
  EXPECT_TRUE(reports_.empty());
  transcriber().release();
  ASSERT_TRUE(poll_until([&] { return !pipeline_->busy(); }));
  timers_.fire_next();  // the second run's, after it finished
  EXPECT_TRUE(reports_.empty());
  deliver();
  EXPECT_EQ(messages_.back(), "DONE");
}

class DemoTest : public PipelineTest {
 protected:
  void SetUp() override {
    config_.update([](Config& c) { c.demo_mode = true; });
    PipelineTest::SetUp();
  }
};

TEST_F(DemoTest, PhrasesInOrderThreeSecondsAfterEachPress) {
  for (int i = 0; i < 3; ++i) {
    pipeline_->toggle();
    pipeline_->toggle();  // ignored: a demo is running
    EXPECT_EQ(timers_.fire_next() + timers_.fire_next(), 3s);
    EXPECT_FALSE(pipeline_->busy());
  }
  EXPECT_EQ(timers_.pending(), 0u);
  deliver();
  EXPECT_THAT(messages_, ElementsAre("RECORDING", "TRANSCRIBING", std::string("DEMO ") + DEMO_SCRIPTS[0] + " 1.8",
                                     "DONE", "RECORDING", "TRANSCRIBING",
                                     std::string("DEMO ") + DEMO_SCRIPTS[1] + " 1.8", "DONE", "RECORDING",
                                     "TRANSCRIBING", std::string("DEMO ") + DEMO_SCRIPTS[2] + " 1.8", "DONE"));
  EXPECT_EQ(recorder_->starts, 0);
  EXPECT_TRUE(injector_.texts().empty());
  EXPECT_EQ(stats_.snapshot().session_transcriptions, 0);
}

// Scripted phrases are shown, never kept: the history and the statistics hold only what the
// user dictated. The history is fed as the controller feeds it.
TEST_F(DemoTest, PhrasesReachNeitherTheHistoryNorTheStatistics) {
  testing::TempDir dir;
  std::promise<void> loaded;
  HistoryStore history(dir.path(), DEFAULT_HISTORY_MAX_ENTRIES, [&loaded] { loaded.set_value(); });
  loaded.get_future().wait();
  pipeline_->on_transcript = [&](const std::string& text, double secs) {
    history.add(text, static_cast<int>(text_units::word_count(text)), secs);
  };
  for (int i = 0; i < 3; ++i) {
    pipeline_->toggle();
    timers_.fire_next();
    timers_.fire_next();
  }
  deliver();
  history.flush();
  EXPECT_EQ(history.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / HistoryStore::FILE_NAME));
  StatsRecord counted = stats_.snapshot();
  counted.session_start.clear();
  EXPECT_EQ(counted, StatsRecord{});

  // A real dictation after the demo is kept and counted.
  config_.update([](Config& c) { c.demo_mode = false; });
  dictate();
  EXPECT_EQ(history.size(), 1u);
  EXPECT_EQ(stats_.snapshot().total_transcriptions, 1);
}

TEST_F(DemoTest, WrapsAfterTwentyAndIgnoresPushToTalkRelease) {
  std::vector<std::string> phrases;
  pipeline_->on_demo_transcript = [&](const std::string& text, double) { phrases.push_back(text); };
  for (int i = 0; i < 21; ++i) {
    pipeline_->push_to_talk_start();
    pipeline_->push_to_talk_stop();  // a demo runs on its own timers
    EXPECT_TRUE(pipeline_->recording());
    timers_.fire_next();
    timers_.fire_next();
  }
  deliver();
  ASSERT_EQ(phrases.size(), 21u);
  EXPECT_EQ(phrases[19], DEMO_SCRIPTS[19]);
  EXPECT_EQ(phrases[20], DEMO_SCRIPTS[0]);
}

TEST_F(PipelineTest, PreloadReportsOnlyDownloads) {
  struct Case {
    bool cached;
    std::string load_error;
    bool unreachable;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {true, "", false, {}},
      {true, "disk full", false, {}},
      {false, "", false, {"TRANSCRIBING Downloading model… (~1 min)", "IDLE"}},
      {false, "cannot reach the model server", true,
       {"TRANSCRIBING Downloading model… (~1 min)", "ERROR Model load failed: cannot reach the model server",
        "UNAVAILABLE No network — click to retry"}},
      {false, "checksum mismatch", false,
       {"TRANSCRIBING Downloading model… (~1 min)", "ERROR Model load failed: checksum mismatch",
        "UNAVAILABLE Model download failed — click to retry"}},
  };
  pipeline_->on_model_unavailable = [this](const std::string& reason) { messages_.push_back("UNAVAILABLE " + reason); };
  for (const auto& c : cases) {
    cached_ = c.cached;
    transcriber().load_error = c.load_error;
    transcriber().unreachable = c.unreachable;
    pipeline_->preload_model();
    deliver();
    EXPECT_EQ(std::exchange(messages_, {}), c.messages) << c.cached << " " << c.load_error;
  }
}

TEST_F(PipelineTest, ModelAndMicrophoneChangesApplyToTheNextDictation) {
  pipeline_->set_model_size("small");
  EXPECT_EQ(made_.back(), "small@cpu");
  EXPECT_EQ(latest_->loads, 0) << "a new transcriber loads on first use, not when made";
  pipeline_->set_microphone_device(4);
  EXPECT_EQ(recorder_->device, 4);
  EXPECT_EQ(pipeline_->amplitude_queue(), recorder_->queue);
}

}  // namespace
}  // namespace talvix
