// Dictating with the real program: the virtual microphone speaks "the quick brown fox jumps over
// the lazy dog" over and over, the test application's text field has the keyboard focus, and
// the user starts and stops dictating with the hotkey or the widget's status circle. Also the
// demo mode, and a model that cannot be had.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "core/dictation/pipeline.h"
#include "program_run.h"
#include "widget_layout.h"
#include "x11_support.h"

namespace talvix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto SPEAKING_TIME = 4s;
// Loading includes importing the model into the fresh cache; a slow machine may take a while.
constexpr auto MODEL_LOAD_TIMEOUT = 180s;

std::set<std::string> words_of(const std::string& text) {
  std::string cleaned;
  for (const unsigned char c : text) cleaned += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : ' ';
  std::istringstream in(cleaned);
  return {std::istream_iterator<std::string>(in), {}};
}

std::size_t word_count(const std::string& text) {
  std::istringstream in(text);
  return std::distance(std::istream_iterator<std::string>(in), {});
}

// The recording starts and ends mid-sentence, and tiny.en mishears espeak's voice now and then
// ("the quick ground fog stumps over the laseid", "Fock Stump Sover" for "brown fox jumps"): a
// word counts as heard with up to two letters in five wrong, and at least half of the
// sentence's words must be heard. Typing faults show in the comparison with the history.
::testing::AssertionResult holds_the_sentence(const std::string& text) {
  const std::set<std::string> sentence = words_of("the quick brown fox jumps over the lazy dog");
  const std::set<std::string> heard = words_of(text);
  std::size_t found = 0;
  for (const std::string& word : sentence) {
    const std::size_t allowed = std::max<std::size_t>(1, word.size() * 2 / 5);
    found += std::ranges::any_of(heard, [&](const std::string& h) { return edits(word, h) <= allowed; });
  }
  if (found * 2 >= sentence.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "only " << found << " of the sentence's words in \"" << text << "\"";
}

bool press_hotkey() { return xdotool({"key", HOTKEY}); }

// How the user starts and stops a dictation.
enum class Control { HotkeyPresses, HotkeyHeld, StatusCircle };

struct DictationCase {
  const char* name;
  Control control;
  const char* mode;
  const char* hotkey;
};

void PrintTo(const DictationCase& c, std::ostream* out) { *out << c.name; }

class DictationTest : public ::testing::TestWithParam<DictationCase> {
 protected:
  void SetUp() override {
    if (speech_assets().empty()) GTEST_SKIP() << "TALVIX_SPEECH_ASSETS is not set";
    home_.cache_model(speech_assets() / "tiny.en-ct2", "tiny.en");
    home_.write_config({{"model_size", "tiny.en"}, {"hotkey", GetParam().hotkey}, {"mode", GetParam().mode}});
  }

  // Starts dictating, lets the microphone speak, stops.
  void dictate(const WindowGeometry& widget, const ProgramRun& program) {
    ASSERT_TRUE(use_control(true, widget));
    ASSERT_TRUE(program.wait_for("State: RECORDING", 1, 10s)) << program.log();
    settle(SPEAKING_TIME);
    ASSERT_TRUE(use_control(false, widget));
  }

  bool use_control(bool start, const WindowGeometry& widget) {
    switch (GetParam().control) {
      case Control::HotkeyPresses: return press_hotkey();
      // The letter goes up first. The program listens to the keyboard without taking keys away
      // from the focused application, so a held letter that outlasts its modifiers repeats
      // into the field as plain text, as it would with any passive hotkey.
      case Control::HotkeyHeld: return start ? xdotool({"keydown", HOTKEY}) : xdotool({"keyup", "d", "keyup", "ctrl+alt"});
      case Control::StatusCircle: return click_at(widget_layout::status_circle(widget));
    }
    return false;
  }

  ProgramHome home_;
};

TEST_P(DictationTest, TypesTheSpokenSentenceIntoTheFocusedFieldAndKeepsIt) {
  TextTarget target;
  ProgramRun program(home_);
  const auto widget = program.widget();
  ASSERT_TRUE(widget) << program.log();
  ASSERT_TRUE(program.wait_for("Whisper model ready", 1, MODEL_LOAD_TIMEOUT)) << program.log();
  if (GetParam().control == Control::StatusCircle) {
    // The rejected hotkey is the only error, and the widget's own control still dictates.
    EXPECT_EQ(program.count("[ERROR]"), 1) << program.log();
    EXPECT_EQ(program.count("Failed to register hotkey: "), 1) << program.log();
  } else {
    EXPECT_EQ(program.count(std::string("Hotkey '") + HOTKEY + "' registered (" + GetParam().mode + " mode)"), 1)
        << program.log();
  }

  ASSERT_NO_FATAL_FAILURE(dictate(*widget, program));
  ASSERT_TRUE(program.wait_for("State: DONE", 1, 60s)) << program.log();
  ASSERT_EQ(program.terminate(), 0) << program.log();

  const auto history = home_.read_json(home_.data_file("history.json"));
  ASSERT_TRUE(history.is_array() && history.size() == 1) << history.dump();
  const std::string transcript = history[0].value("text", "");
  EXPECT_TRUE(holds_the_sentence(transcript));
  // The field may still be working through the typed keys.
  EXPECT_EQ(target.wait_for_text(transcript), transcript);
  EXPECT_TRUE(target.has_focus());
  EXPECT_EQ(target.focus_losses(), 0);
  const auto stats = home_.read_json(home_.data_file("stats.json"));
  ASSERT_TRUE(stats.is_object()) << stats.dump();
  EXPECT_EQ(stats["total_transcriptions"], 1);
  EXPECT_EQ(stats["total_words"], word_count(transcript));
  EXPECT_EQ(stats["total_errors"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, DictationTest,
    ::testing::Values(DictationCase{"HotkeyPressedTwice", Control::HotkeyPresses, "toggle", HOTKEY},
                      DictationCase{"HotkeyHeldPushToTalk", Control::HotkeyHeld, "push_to_talk", HOTKEY},
                      DictationCase{"StatusCircleWithARejectedHotkey", Control::StatusCircle, "toggle",
                                    "ctrl+nosuchkey"}),
    [](const auto& info) { return std::string(info.param.name); });

// Demo phrases come in order and are shown, not typed: the field stays empty, and the history
// and the statistics, which hold the user's own dictations, are left alone.
TEST(DemoModeTest, ThreePressesGiveTheFirstThreeDemoPhrasesInOrderAndKeepNone) {
  ProgramHome home;
  home.write_config({{"hotkey", HOTKEY}, {"demo_mode", true}});
  TextTarget target;
  ProgramRun program(home);
  ASSERT_TRUE(program.widget()) << program.log();
  for (int press = 1; press <= 3; ++press) {
    ASSERT_TRUE(press_hotkey());
    ASSERT_TRUE(program.wait_for("Demo transcript: ", press, 20s)) << program.log();
    EXPECT_EQ(program.count(std::string("Demo transcript: ") + DEMO_SCRIPTS[press - 1]), 1) << program.log();
    ASSERT_TRUE(program.wait_for("State: DONE", press, 10s)) << program.log();
  }
  EXPECT_EQ(target.text(), "");
  EXPECT_EQ(target.focus_losses(), 0);

  ASSERT_EQ(program.terminate(), 0) << program.log();
  const auto history = home.read_json(home.data_file("history.json"));
  EXPECT_TRUE(history.is_null() || (history.is_array() && history.empty())) << history.dump();
  const auto stats = home.read_json(home.data_file("stats.json"));
  EXPECT_TRUE(stats.is_null() || stats.value("total_transcriptions", 0) == 0) << stats.dump();
}

// Nothing cached and no network: the start-up load fails and says so; a click on the widget
// tries again. A dictation without the model keeps its recording and says why, and a click
// downloads the model for it, instead of giving up for good.
TEST(ModelLoadFailureTest, ReportsTheFailureAndTriesAgainOnAClickAndForTheNextDictation) {
  ProgramHome home;
  home.write_config({{"model_size", "tiny.en"}, {"hotkey", HOTKEY}});
  ProgramRun program(home);
  ASSERT_TRUE(program.widget()) << program.log();
  ASSERT_TRUE(program.wait_for("State: ERROR Model load failed: ")) << program.log();
  EXPECT_EQ(program.count("Loading Whisper model"), 1) << program.log();

  // The widget says why; a click on its status circle tries the download again.
  const auto widget = program.widget();
  ASSERT_TRUE(widget) << program.log();
  settle(300ms);
  ASSERT_TRUE(click_at(widget_layout::status_circle(*widget)));
  ASSERT_TRUE(program.wait_for("Loading Whisper model", 2)) << program.log();
  ASSERT_TRUE(program.wait_for("State: ERROR Model load failed: ", 2)) << program.log();
  EXPECT_EQ(program.count("State: RECORDING"), 0) << "the click recorded instead of retrying";

  ASSERT_TRUE(press_hotkey());
  ASSERT_TRUE(program.wait_for("State: RECORDING")) << program.log();
  // Two seconds of sound, counted from when the microphone is open rather than from the press.
  ASSERT_TRUE(program.wait_for("Microphone open after")) << program.log();
  settle(2s);
  ASSERT_TRUE(press_hotkey());
  ASSERT_TRUE(program.wait_for("State: ERROR Model not downloaded — click to download")) << program.log();
  EXPECT_EQ(program.count("Loading Whisper model"), 2) << "a dictation must not start a download by itself";
  ASSERT_TRUE(click_at(widget_layout::status_circle(*widget)));
  EXPECT_TRUE(program.wait_for("Loading Whisper model", 3)) << program.log();
  EXPECT_TRUE(program.wait_for("State: ERROR No network — click to retry")) << program.log();
  EXPECT_EQ(program.count("State: RECORDING"), 1) << "the click recorded instead of retrying";
  EXPECT_EQ(program.terminate(), 0) << program.log();
}

}  // namespace
}  // namespace talvix::testing
