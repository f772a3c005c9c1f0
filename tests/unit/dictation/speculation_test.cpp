// Pause detection on scripted blocks, and the decisions of the transcription during pauses with
// a fake transcriber: when its text is used, when it is thrown away, and that an abandoned or
// failed attempt never becomes the transcript.

#include "core/dictation/speculation.h"

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../poll_until.h"
#include "core/base/worker_group.h"
#include "core/speech/speech_model.h"
#include "test_support.h"

namespace talvix {
namespace {

using testing::poll_until;

using ::testing::ElementsAre;
using namespace std::chrono_literals;

constexpr std::size_t BLOCK = 1024;  // 64 ms at 16 kHz

// `count` blocks of a tone at `amplitude` (0: digital silence).
std::vector<float> blocks(std::size_t count, float amplitude) {
  std::vector<float> audio(count * BLOCK);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = amplitude * std::sin(0.2F * static_cast<float>(i));
  return audio;
}
std::vector<float> speech(std::size_t count) { return blocks(count, 0.3F); }
std::vector<float> silence(std::size_t count) { return blocks(count, 0.0F); }

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The pause and margin the cases below are drawn for: a pause is five silent blocks, a gap of
// four is none, and the margin is 4000 samples.
const PauseSettings DRAWN_FOR{.pause = std::chrono::milliseconds(300), .margin = std::chrono::milliseconds(250)};

// The cut of every pause found in `audio`, fed block by block.
std::vector<std::size_t> cuts(const std::vector<float>& audio) {
  PauseDetector detector(DRAWN_FOR);
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at < audio.size(); at += BLOCK) {
    if (const auto step = detector.feed(std::span(audio).subspan(at, BLOCK)); step.pause_cut) {
      found.push_back(*step.pause_cut);
    }
  }
  return found;
}

TEST(PauseDetectorTest, FindsEachPauseAfterSpeechOnceWithItsMargin) {
  constexpr std::size_t MARGIN = 4000;  // 250 ms
  const struct {
    const char* name;
    std::vector<float> audio;
    std::vector<std::size_t> cuts;
  } cases[] = {
      {"speech then a pause", joined({silence(3), speech(10), silence(10)}), {13 * BLOCK + MARGIN}},
      {"a gap shorter than a pause", joined({speech(10), silence(4), speech(5)}), {}},
      {"two pauses", joined({silence(1), speech(5), silence(6), speech(5), silence(6)}),
       {6 * BLOCK + MARGIN, 17 * BLOCK + MARGIN}},
      {"silence only", silence(30), {}},
      {"speech to the end", speech(30), {}},
      // A steady hum becomes the floor; the words over it are still speech.
      {"speech over a hum", joined({blocks(5, 0.02F), speech(10), blocks(10, 0.02F)}), {15 * BLOCK + MARGIN}},
      // Until a gap between words shows the floor, nothing is speech.
      {"speech from the first block", joined({speech(5), silence(1), speech(5), silence(6)}), {11 * BLOCK + MARGIN}},
  };
  for (const auto& c : cases) EXPECT_EQ(cuts(c.audio), c.cuts) << c.name;

  // A margin longer than the pause: the cut reaches past what was heard when the pause ended.
  PauseDetector quick({.pause = std::chrono::milliseconds(100), .margin = std::chrono::milliseconds(150)});
  const auto audio = joined({silence(1), speech(10), silence(2)});
  std::optional<std::size_t> cut;
  for (std::size_t at = 0; at < audio.size(); at += BLOCK) {
    cut = quick.feed(std::span(audio).subspan(at, BLOCK)).pause_cut;
  }
  ASSERT_EQ(cut, 11 * BLOCK + 2400);
  EXPECT_GT(*cut, audio.size());
}

// Fed in the 16 ms pieces the capture delivers: a loud burst within a pause is speech only when
// it lasts.
TEST(PauseDetectorTest, ABurstTooShortForAWordNeitherEndsAPauseNorCountsAsSpeech) {
  constexpr std::size_t PIECE = 256;
  constexpr std::size_t MARGIN = 4000;
  const auto burst = [](std::size_t samples) { return std::vector<float>(samples, 0.3F); };
  const struct {
    const char* name;
    std::size_t burst;
    std::vector<std::size_t> cuts;
    bool speech_after_the_first_pause;
  } cases[] = {
      {"a click", PIECE, {13 * BLOCK + MARGIN}, false},
      {"a knock", 2 * PIECE, {13 * BLOCK + MARGIN}, false},
      {"a short word", 3 * PIECE, {13 * BLOCK + MARGIN, 18 * BLOCK + 3 * PIECE + MARGIN}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first pause is found in the silence before the burst.
    const auto audio = joined({silence(3), speech(10), silence(5), burst(c.burst), silence(10)});
    PauseDetector detector(DRAWN_FOR);
    std::vector<std::size_t> found;
    bool speech_after = false;
    for (std::size_t at = 0; at < audio.size(); at += PIECE) {
      const auto step = detector.feed(std::span(audio).subspan(at, PIECE));
      speech_after = speech_after || (step.speech && !found.empty());
      if (step.pause_cut) found.push_back(*step.pause_cut);
    }
    EXPECT_EQ(found, c.cuts);
    EXPECT_EQ(speech_after, c.speech_after_the_first_pause);
  }
}

// A voice-activity model that says what its script says, a window after another, whatever it
// hears; past the end of its script it fails.
class ScriptedVoice final : public VoiceActivity {
 public:
  static constexpr std::size_t WINDOW = 512;
  explicit ScriptedVoice(std::vector<float> script) : script_(std::move(script)) {}
  std::size_t window() const override { return WINDOW; }
  std::vector<float> feed(std::span<const float> samples) override {
    std::vector<float> said;
    for (pending_ += samples.size(); pending_ >= WINDOW; pending_ -= WINDOW) {
      if (next_ == script_.size()) throw std::runtime_error("the model broke");
      said.push_back(script_[next_++]);
    }
    return said;
  }

 private:
  std::vector<float> script_;
  std::size_t next_ = 0;
  std::size_t pending_ = 0;
};

// `windows` of speech as the model hears it, then `silent` windows of none.
std::vector<float> heard(std::size_t windows, std::size_t silent) {
  std::vector<float> script(windows, 0.9F);
  script.resize(windows + silent, 0.1F);
  return script;
}

// The model decides, not loudness: one long loud sound whose speech ends where the model says.
TEST(PauseDetectorTest, WithAVoiceActivityModelSpeechIsWhatTheModelHears) {
  const auto audio = speech(20);
  const std::size_t windows = audio.size() / ScriptedVoice::WINDOW;
  EXPECT_TRUE(cuts(audio).empty()) << "by loudness it is speech to the end";
  PauseDetector detector(DRAWN_FOR, 16000, std::make_unique<ScriptedVoice>(heard(windows / 2, windows / 2)));
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at < audio.size(); at += 256) {
    if (const auto step = detector.feed(std::span(audio).subspan(at, 256)); step.pause_cut) found.push_back(*step.pause_cut);
  }
  EXPECT_EQ(found, std::vector<std::size_t>{windows / 2 * ScriptedVoice::WINDOW + 4000});
}

// Answers with the text of its turn; can hold a turn, fail, or ignore stop requests.
class TurnByTurnTranscriber {
 public:
  std::string transcribe(const std::vector<float>& audio, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const std::size_t turn = lengths_.size();
    lengths_.push_back(audio.size());
    changed_.notify_all();
    const auto released = [&] { return !held_.contains(turn); };
    if (ignores_stop_) {
      changed_.wait(lock, released);
    } else if (!changed_.wait(lock, stop, released)) {
      ++stopped_;
      throw TranscriptionStopped();
    }
    if (!error_.empty()) throw std::runtime_error(error_);
    return "text " + std::to_string(turn + 1);
  }

  void hold(std::size_t turn) {
    std::lock_guard lock(mutex_);
    held_.insert(turn);
  }
  void release(std::size_t turn) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(turn);
    }
    changed_.notify_all();
  }
  void fail_with(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  void ignore_stop() {
    std::lock_guard lock(mutex_);
    ignores_stop_ = true;
  }
  std::vector<std::size_t> lengths() {
    std::lock_guard lock(mutex_);
    return lengths_;
  }
  int stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::set<std::size_t> held_;
  bool ignores_stop_ = false;
  std::string error_;
  std::vector<std::size_t> lengths_;
  int stopped_ = 0;
};

class SpeculationTest : public ::testing::Test {
 protected:
  // The user presses the key, then speaks.
  void SetUp() override { say(silence(1)); }

  // Feeds `audio` block by block, as the capture thread does, and keeps it as the recording.
  void say(const std::vector<float>& audio) {
    for (std::size_t at = 0; at < audio.size(); at += BLOCK) speculation_.feed(std::span(audio).subspan(at, BLOCK));
    recording_.insert(recording_.end(), audio.begin(), audio.end());
  }
  std::optional<std::string> stop(std::stop_token token = {}) { return speculation_.conclude(recording_, token); }
  bool attempts_started(std::size_t count) {
    return poll_until([&] { return transcriber_.lengths().size() >= count; });
  }

  static constexpr std::size_t FIRST_CUT = 11 * BLOCK + 4000;

  TurnByTurnTranscriber transcriber_;
  WorkerGroup workers_;
  std::vector<float> recording_;
  Speculation speculation_{
      [this](const std::vector<float>& audio, std::stop_token stop) { return transcriber_.transcribe(audio, stop); },
      [this](std::function<void(std::stop_token)> work) { workers_.start("speculation", std::move(work)); }, DRAWN_FOR};
};

TEST_F(SpeculationTest, APauseBeforeTheStopGivesTheTextOfTheSpeechUpToTheCut) {
  say(joined({speech(10), silence(12)}));
  ASSERT_TRUE(attempts_started(1));
  EXPECT_EQ(stop(), "text 1");
  EXPECT_THAT(transcriber_.lengths(), ElementsAre(FIRST_CUT));
}

TEST_F(SpeculationTest, SpeechAfterTheCutDiscardsTheAttempt) {
  const struct {
    const char* name;
    std::vector<float> fed_after_pause;
    std::vector<float> only_in_recording;  // blocks the capture added after the last one it fed
  } cases[] = {
      {"while recording", speech(3), {}},
      {"in the last blocks", {}, speech(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TurnByTurnTranscriber transcriber;
    transcriber.hold(0);
    WorkerGroup workers;
    Speculation speculation(
        [&](const std::vector<float>& audio, std::stop_token stop) { return transcriber.transcribe(audio, stop); },
        [&](std::function<void(std::stop_token)> work) { workers.start("speculation", std::move(work)); }, DRAWN_FOR);
    std::vector<float> recording = joined({silence(1), speech(10), silence(6), c.fed_after_pause});
    for (std::size_t at = 0; at < recording.size(); at += BLOCK) speculation.feed(std::span(recording).subspan(at, BLOCK));
    recording.insert(recording.end(), c.only_in_recording.begin(), c.only_in_recording.end());

    EXPECT_EQ(speculation.conclude(recording, {}), std::nullopt);
    EXPECT_TRUE(poll_until([&] { return transcriber.stopped() == 1; })) << "the attempt was not stopped";
    EXPECT_EQ(transcriber.lengths().size(), 1u);
  }
}

TEST_F(SpeculationTest, AStopWhileTheAttemptRunsWaitsForItInsteadOfStartingAnother) {
  transcriber_.hold(0);
  say(joined({speech(10), silence(6)}));
  ASSERT_TRUE(attempts_started(1));
  auto text = std::async(std::launch::async, [&] { return stop(); });
  EXPECT_EQ(text.wait_for(50ms), std::future_status::timeout);
  transcriber_.release(0);
  EXPECT_EQ(text.get(), "text 1");
  EXPECT_EQ(transcriber_.lengths().size(), 1u);
}

TEST_F(SpeculationTest, AnAbandonedAttemptThatFinishesLateNeverBecomesTheText) {
  transcriber_.ignore_stop();  // a model that only notices the stop at its end
  transcriber_.hold(0);
  say(joined({speech(10), silence(6)}));
  ASSERT_TRUE(attempts_started(1));
  say(joined({speech(5), silence(6)}));  // resumes, then pauses again
  ASSERT_TRUE(attempts_started(2));
  transcriber_.release(0);  // the first attempt ends after the second began
  EXPECT_EQ(stop(), "text 2");
  EXPECT_THAT(transcriber_.lengths(), ElementsAre(FIRST_CUT, 22 * BLOCK + 4000));
}

TEST_F(SpeculationTest, AFailedAttemptLeavesTheStopToTheUsualPathWithoutAWord) {
  testing::LogCapture log("talvix.core.speculation");
  transcriber_.fail_with("model exploded");
  say(joined({speech(10), silence(12)}));
  ASSERT_TRUE(attempts_started(1));
  EXPECT_EQ(stop(), std::nullopt);
  EXPECT_THAT(log.text(), ::testing::Not(::testing::AnyOf(::testing::HasSubstr("[warning]"),
                                                          ::testing::HasSubstr("[error]"))));
}

TEST_F(SpeculationTest, AStopRequestEndsTheWaitAndTheAttempt) {
  transcriber_.hold(0);
  say(joined({speech(10), silence(6)}));
  ASSERT_TRUE(attempts_started(1));
  std::stop_source source;
  source.request_stop();
  EXPECT_EQ(stop(source.get_token()), std::nullopt);
  EXPECT_TRUE(poll_until([&] { return transcriber_.stopped() == 1; }));
}

// A model that cannot be had leaves the pauses to loudness; one that fails while the user speaks
// leaves the stop to the usual path.
TEST(SpeculationVoiceTest, AVoiceActivityModelThatFailsNeverCostsTheDictation) {
  const struct {
    const char* name;
    Speculation::MakeVoiceActivity make_voice;
    std::optional<std::string> text;
    const char* warning;
  } cases[] = {
      {"not loaded", []() -> std::unique_ptr<VoiceActivity> { throw std::runtime_error("no such file"); }, "text 1",
       "Voice-activity model unavailable (no such file) — telling pauses by loudness"},
      {"failing", [] { return std::make_unique<ScriptedVoice>(heard(8, 0)); }, std::nullopt,
       "Pause detection failed: the model broke — transcribing after the stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log("talvix.core.speculation");
    TurnByTurnTranscriber transcriber;
    WorkerGroup workers;
    Speculation speculation(
        [&](const std::vector<float>& audio, std::stop_token stop) { return transcriber.transcribe(audio, stop); },
        [&](std::function<void(std::stop_token)> work) { workers.start("speculation", std::move(work)); }, DRAWN_FOR,
        c.make_voice);
    const auto recording = joined({silence(1), speech(10), silence(12)});
    for (std::size_t at = 0; at < recording.size(); at += BLOCK) speculation.feed(std::span(recording).subspan(at, BLOCK));
    if (c.text) {
      ASSERT_TRUE(poll_until([&] { return !transcriber.lengths().empty(); }));
    }
    EXPECT_EQ(speculation.conclude(recording, {}), c.text);
    EXPECT_THAT(log.text(), ::testing::HasSubstr(c.warning));
  }
}

TEST_F(SpeculationTest, AClosedSpeculationStartsNothing) {
  speculation_.close();
  say(joined({speech(10), silence(12)}));
  EXPECT_EQ(stop(), std::nullopt);
  EXPECT_TRUE(transcriber_.lengths().empty());
}

}  // namespace
}  // namespace talvix
