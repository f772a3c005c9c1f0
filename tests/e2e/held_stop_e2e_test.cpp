// Dictations whose text is ready the moment the stop press arrives (it was transcribed during
// the pause before it), stopped by a hotkey that the user's fingers keep holding for a while:
// every transcript reaches the field whole, the blank of Ctrl+Shift+Space and the K of
// Ctrl+Alt+K included, and the sentences are kept apart by one blank.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "program_run.h"
#include "scripted_microphone.h"
#include "x11_support.h"

namespace talvix::testing {
namespace {

using namespace std::chrono_literals;

struct ChordCase {
  const char* name;
  const char* hotkey;  // as the settings write it
  const char* keys;    // as xdotool presses it
};

void PrintTo(const ChordCase& c, std::ostream* out) { *out << c.name; }

// From let go at once to well past the time the program waits for the keys to be let go.
constexpr std::chrono::milliseconds HELD_TIMES[] = {0ms, 150ms, 600ms, 1500ms};
// Long enough for tiny.en to transcribe the sentence before the stop on a busy machine.
constexpr auto PAUSE = 2s;

class HeldStopTest : public ::testing::TestWithParam<ChordCase> {
 protected:
  void SetUp() override {
    if (speech_assets().empty()) GTEST_SKIP() << "TALVIX_SPEECH_ASSETS is not set";
    home_.cache_model(speech_assets() / "tiny.en-ct2", "tiny.en");
    home_.write_config({{"model_size", "tiny.en"}, {"hotkey", GetParam().hotkey}});
  }

  ProgramHome home_;
};

TEST_P(HeldStopTest, EveryTranscriptReachesTheFieldWholeAndApart) {
  ScriptedMicrophone microphone;
  const std::vector<float> sentence = spoken(speech_assets() / "sentence_short.wav");
  TextTarget target;
  ProgramRun program(home_);
  ASSERT_TRUE(program.widget()) << program.log();
  ASSERT_TRUE(program.wait_for("Whisper model ready", 1, 180s)) << program.log();

  int dictations = 0;
  for (const auto held : HELD_TIMES) {
    SCOPED_TRACE(std::to_string(held.count()) + " ms held");
    ASSERT_TRUE(xdotool({"key", GetParam().keys}));
    ASSERT_TRUE(program.wait_for("State: RECORDING", ++dictations, 10s)) << program.log();
    microphone.say(silence(300ms));
    microphone.say(sentence);
    microphone.say(silence(PAUSE));
    microphone.wait_until_said();
    ASSERT_TRUE(xdotool({"keydown", GetParam().keys}));
    std::this_thread::sleep_for(held);
    ASSERT_TRUE(xdotool({"keyup", GetParam().keys}));
    ASSERT_TRUE(program.wait_for("State: DONE", dictations, 60s)) << program.log();
    // The next press must find the program idle again.
    settle(1s);
  }
  ASSERT_EQ(program.terminate(), 0) << program.log();

  const auto history = home_.read_json(home_.data_file("history.json"));
  ASSERT_TRUE(history.is_array() && history.size() == std::size(HELD_TIMES)) << history.dump();
  std::string expected;
  for (auto entry = history.rbegin(); entry != history.rend(); ++entry) {
    const std::string text = entry->value("text", "");
    ASSERT_FALSE(text.empty());
    // tiny.en ends each of these sentences with a full stop; the next one starts with a letter.
    if (!expected.empty() && expected.back() == '.') expected += ' ';
    expected += text;
  }
  EXPECT_EQ(target.wait_for_text(expected), expected) << program.log();
  // At least one stop found its text ready, which is what makes typing collide with the keys.
  EXPECT_GE(program.count("Using the transcription made during the pause"), 1) << program.log();
}

INSTANTIATE_TEST_SUITE_P(Chords, HeldStopTest,
                         ::testing::Values(ChordCase{"CtrlShiftSpace", "ctrl+shift+space", "ctrl+shift+space"},
                                           ChordCase{"CtrlAltK", "ctrl+alt+k", "ctrl+alt+k"},
                                           ChordCase{"FunctionKey", "f9", "F9"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvix::testing
