/*
 * Drives Transcriber through model loaders written here, so that loading, taking turns and joining
 * text are tested without real speech recognition. Loader hands out a ScriptedModel with fixed
 * segments and can be told to fail first; OverlapWatchingModel instead blocks inside transcribe
 * until the test lets it go. The tests look at the text that comes back, at what the model was
 * given and at the log. The last test leaves the fakes and calls load_speech_model itself, with a
 * fake hub in place of the download server.
 */
#include "core/speech/transcriber.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/speech/whisper_model_file.h"
#include "fake_hub.h"
#include "test_support.h"

namespace talvix {
namespace {

using compute_device::LoadChoice;

// Answers each call with the same segments, whatever the audio, and keeps the language and task of
// the latest call so that a test can see what Transcriber passed on.
class ScriptedModel : public SpeechModel {
 public:
  explicit ScriptedModel(std::vector<std::string> segments) : segments_(std::move(segments)) {}
  std::vector<std::string> transcribe(std::span<const float>, const std::optional<std::string>& language,
                                      bool translate, std::stop_token) override {
    last_language = language;
    last_translate = translate;
    return segments_;
  }
  std::optional<std::string> last_language;
  bool last_translate = false;

 private:
  std::vector<std::string> segments_;
};

// Counts loads; each load takes a while so that callers overlap.
struct Loader {
  std::atomic<int> loads{0};
  // How many loads are still to fail. A failing load uses one up, so with 1 the first load throws
  // and the second succeeds.
  std::atomic<int> failures_left{0};
  std::vector<std::string> segments{" Hello", " world."};
  // Not owned: the model belongs to whoever called the loader, so this may be read only while that
  // Transcriber still holds it.
  ScriptedModel* last = nullptr;

  // The function keeps a pointer to this Loader, which must therefore outlive the Transcriber; the
  // tests declare it first.
  Transcriber::ModelLoader function() {
    return [this](const std::string&, const LoadChoice&, std::stop_token) -> std::unique_ptr<SpeechModel> {
      // Counted before the sleep and before a possible failure, so a load that throws counts too.
      ++loads;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (failures_left > 0) {
        --failures_left;
        throw std::runtime_error("the model server answered HTTP 500");
      }
      auto model = std::make_unique<ScriptedModel>(segments);
      last = model.get();
      return model;
    };
  }
};

// The last member lists the GPUs; with none in it, both "cpu" and "auto" end on the CPU.
compute_device::Environment cpu_only() {
  return {false, [] { return false; }, [] { return std::vector<std::string>{}; }};
}

// Exactly one second long, which the timing test relies on when it looks for "1.0s audio" in the
// log.
const std::vector<float> SECOND_OF_AUDIO(SAMPLE_RATE, 0.1f);

TEST(TranscriberTest, ConcurrentLoadsLoadOneModel) {
  Loader loader;
  Transcriber transcriber("base", "cpu", cpu_only(), loader.function());
  EXPECT_FALSE(transcriber.ready());
  // The 100 ms in the loader give the second thread time to arrive while the first is still
  // loading. It must then wait for that model; should it come later, it finds the model ready. The
  // count is 1 either way.
  std::thread preload([&] { transcriber.load(); });
  std::thread worker([&] { transcriber.load(); });
  preload.join();
  worker.join();
  EXPECT_EQ(loader.loads, 1);
  EXPECT_TRUE(transcriber.ready());
}

TEST(TranscriberTest, ACudaRequestWithoutTheGpuLoadsOnTheCpuAndSaysSo) {
  struct Case {
    const char* request;
    std::vector<std::string> gpus;
    const char* loaded_on;
    const char* notice;
  };
  // Only a request for "cuda" that ends on the CPU earns a notice. "auto" falls back silently, and
  // "cpu" stays on the CPU even when a GPU is present.
  const Case cases[] = {
      {"cuda", {}, "cpu", "No GPU — using the CPU"},
      {"cuda", {"CUDA"}, "cuda", ""},
      {"auto", {}, "cpu", ""},
      {"cpu", {"CUDA"}, "cpu", ""},
  };
  for (const Case& c : cases) {
    std::string loaded_on;
    Transcriber transcriber("base", c.request, {false, [] { return false; }, [&] { return c.gpus; }},
                            [&](const std::string&, const LoadChoice& choice, std::stop_token) {
                              loaded_on = choice.device;
                              return std::make_unique<ScriptedModel>(std::vector<std::string>{" Hello"});
                            });
    EXPECT_EQ(transcriber.device_notice(), "") << c.request << ": nothing is known before the load";
    EXPECT_EQ(transcriber.transcribe(SECOND_OF_AUDIO), "Hello") << c.request;
    EXPECT_EQ(loaded_on, c.loaded_on) << c.request;
    EXPECT_EQ(transcriber.device_notice(), c.notice) << c.request;
  }
}

TEST(TranscriberTest, AFailedLoadPropagatesAndTheNextCallTriesAgain) {
  Loader loader;
  loader.failures_left = 1;
  Transcriber transcriber("base", "cpu", cpu_only(), loader.function());
  // transcribe loads the model on demand, so the loader's exception comes out of it. The failure
  // is not remembered: the next call runs the loader again, which makes two loads.
  EXPECT_THROW(transcriber.transcribe(SECOND_OF_AUDIO), std::runtime_error);
  EXPECT_FALSE(transcriber.ready());
  EXPECT_EQ(transcriber.transcribe(SECOND_OF_AUDIO), "Hello world.");
  EXPECT_EQ(loader.loads, 2);
}

TEST(TranscriberTest, EmptyAudioGivesNothingWithoutLoading) {
  Loader loader;
  Transcriber transcriber("base", "cpu", cpu_only(), loader.function());
  EXPECT_EQ(transcriber.transcribe({}), "");
  EXPECT_EQ(loader.loads, 0);
}

TEST(TranscriberTest, SegmentsAreJoinedByOneBlankAndTrimmed) {
  struct Case {
    std::vector<std::string> segments;
    std::string text;
  };
  // Whisper's segments bring their own leading blank, yet the joined text has just one between two
  // segments. Blanks inside a segment stay, as in "are  well", and an empty segment leaves no
  // blank behind.
  for (const auto& c : std::vector<Case>{{{" Hello", " world."}, "Hello world."},
                                         {{" Emma.", " I hope", " you are  well. "}, "Emma. I hope you are  well."},
                                         {{" One segment. "}, "One segment."},
                                         {{"", " after an empty one"}, "after an empty one"},
                                         {{}, ""}}) {
    Loader loader;
    loader.segments = c.segments;
    Transcriber transcriber("base", "cpu", cpu_only(), loader.function());
    EXPECT_EQ(transcriber.transcribe(SECOND_OF_AUDIO), c.text);
  }
}

TEST(TranscriberTest, PassesLanguageAndTaskAndLogsTheLoadAndTiming) {
  Loader loader;
  // Must exist before the first transcribe, because the load and its log lines happen inside that
  // call.
  testing::LogCapture log("talvix.core.transcriber");
  Transcriber transcriber("small", "auto", cpu_only(), loader.function());
  EXPECT_EQ(transcriber.transcribe(SECOND_OF_AUDIO, std::nullopt, "translate"), "Hello world.");
  // loader.last is set by now, since the call above loaded the model. A missing language reaches
  // the model as nullopt and is not replaced by a default.
  EXPECT_EQ(loader.last->last_language, std::nullopt);
  EXPECT_TRUE(loader.last->last_translate);
  transcriber.transcribe(SECOND_OF_AUDIO, "de");
  EXPECT_EQ(loader.last->last_language, "de");
  EXPECT_FALSE(loader.last->last_translate);
  // An unknown task is an error for the caller and does not fall back to plain transcription.
  EXPECT_THROW(transcriber.transcribe(SECOND_OF_AUDIO, "en", "summarise"), std::invalid_argument);

  const std::string text = log.text();
  EXPECT_NE(text.find("[info] No CUDA GPU — using CPU int8"), std::string::npos) << text;
  EXPECT_NE(text.find("[info] Loading Whisper model 'small' on cpu (int8)"), std::string::npos) << text;
  EXPECT_NE(text.find("[info] Whisper model ready"), std::string::npos) << text;
  // The time is matched only up to "0.", so the transcription has to take less than a second. The
  // 12 characters are those of "Hello world.".
  EXPECT_NE(text.find("[info] Transcribed 1.0s audio in 0."), std::string::npos) << text;
  EXPECT_NE(text.find("s → 12 chars"), std::string::npos) << text;
}

// A model that notes how many transcriptions are inside it at once, and works until told to
// finish or to stop, as whisper.cpp does between the steps of its graphs.
class OverlapWatchingModel : public SpeechModel {
 public:
  std::vector<std::string> transcribe(std::span<const float>, const std::optional<std::string>&, bool,
                                      std::stop_token stop) override {
    const int inside = ++inside_;
    most_inside_ = std::max(most_inside_.load(), inside);
    // Counted after most_inside_ is updated, so a test that sees the new entry also sees any
    // overlap it caused.
    ++entered_;
    std::unique_lock lock(mutex_);
    // Returns the value of the predicate: true once finish() was called, false if a stop was
    // requested first. The stop token also wakes the wait by itself, without a notify.
    const bool finished = wake_.wait(lock, stop, [&] { return finish_; });
    // Done before the throw, so that a stopped run no longer counts as inside.
    --inside_;
    if (!finished) throw TranscriptionStopped();
    return {" done"};
  }
  void finish() {
    {
      // Without the lock the flag could change between a waiter's check and its sleep, and the
      // notification would be lost. The flag stays set, so later runs return at once.
      std::lock_guard lock(mutex_);
      finish_ = true;
    }
    wake_.notify_all();
  }
  std::atomic<int> entered_{0};
  std::atomic<int> most_inside_{0};

 private:
  std::atomic<int> inside_{0};
  std::mutex mutex_;
  // The plain condition_variable has no wait that takes a stop token.
  std::condition_variable_any wake_;
  bool finish_ = false;
};

// A dictation cut loose by the watchdog and the next one share one model: the first is asked
// to stop and leaves the model before the second enters it.
TEST(TranscriberTest, CallersTakeTurnsAndAStoppedRunLeavesTheModel) {
  OverlapWatchingModel* model = nullptr;
  Transcriber transcriber("base", "cpu", cpu_only(), [&](const std::string&, const LoadChoice&, std::stop_token) {
    auto made = std::make_unique<OverlapWatchingModel>();
    model = made.get();
    return made;
  });
  // Loading first sets the model pointer before the threads start and before the loops below read
  // through it.
  transcriber.load();
  std::stop_source abandon;
  std::thread abandoned([&] {
    EXPECT_THROW(transcriber.transcribe(SECOND_OF_AUDIO, "en", "transcribe", abandon.get_token()), TranscriptionStopped);
  });
  while (model->entered_ < 1) std::this_thread::yield();
  std::thread next([&] { EXPECT_EQ(transcriber.transcribe(SECOND_OF_AUDIO), "done"); });
  // Without this the first run would stay in the model, and the second could not enter, until
  // finish() is called.
  abandon.request_stop();
  abandoned.join();
  while (model->entered_ < 2) std::this_thread::yield();
  // The second run is inside by now, which shows that the stopped one gave the model back. Only
  // this call lets it end.
  model->finish();
  next.join();
  EXPECT_EQ(model->most_inside_, 1);

  std::stop_source stopped_before;
  stopped_before.request_stop();
  EXPECT_THROW(transcriber.transcribe(SECOND_OF_AUDIO, "en", "transcribe", stopped_before.get_token()),
               TranscriptionStopped);
  EXPECT_EQ(model->entered_, 2) << "a run stopped before its turn must not enter the model";
}

// The real loader: a request for a GPU that is not there, and a damaged model file, end in
// errors for the caller before anything is downloaded or handed to whisper.cpp.
TEST(SpeechModelLoadTest, FailuresReachTheCallerWithoutDownloadsOrCrashes) {
  testing::FakeHub hub;
  testing::TempDir dir;
  // Downloads would go to the fake hub and show up in requests(). The cache lies in the temporary
  // directory, so a model already on the machine cannot change the result.
  testing::ScopedEnv endpoint("HF_ENDPOINT", hub.url());
  testing::ScopedEnv cache("HUGGINGFACE_HUB_CACHE", (dir.path() / "hub").string());
  try {
    load_speech_model("tiny", {"cuda", "float16"}, {.voice_activity = false});
    FAIL() << "a CUDA load without a CUDA GPU succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no cuda GPU is available to whisper.cpp");
  }
  EXPECT_TRUE(hub.requests().empty());

  // 44 bytes in all, so the file ends where the weight format would begin, at offset 44.
  testing::write_text(dir.path() / "damaged.bin", std::string("lmgg", 4) + std::string(40, '\x01'));
  EXPECT_THROW(load_speech_model("tiny", compute_device::CPU_INT8, {dir.path() / "damaged.bin", false}),
               whisper_model_file::DamagedModelFile);
}

}  // namespace
}  // namespace talvix
