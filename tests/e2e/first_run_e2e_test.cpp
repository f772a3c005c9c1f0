// A fresh installation: the first-run wizard opens over the widget instead of a model preload,
// and what it ends with is stored and applied.

#include <gtest/gtest.h>

#include "core/base/sha256.h"
#include "core/speech/ct2_converter.h"
#include "http_test_server.h"
#include "program_run.h"
#include "x11_support.h"

namespace talvix::testing {
namespace {

// The wizard's fixed size and where "Skip for now" sits in it: after the 80 px "Back" and an
// 8 px gap, inside the 24 px footer margins, centred in the 620 px high window's footer row.
constexpr int WIZARD_W = 480;
constexpr int WIZARD_H = 620;
const QPoint SKIP_IN_WIZARD(24 + 80 + 8 + 55, WIZARD_H - 24 - 12);
// The main button ("Next", "Download & Start", "Finish") at the footer's right end, the
// microphone step's "Test Microphone" and level bar, and the model step's "Tiny" row.
const QPoint MAIN_BUTTON_IN_WIZARD(WIZARD_W - 24 - 65, WIZARD_H - 24 - 12);
const QPoint TEST_MICROPHONE_IN_WIZARD(94, 215);
const QPoint LEVEL_BAR_START_IN_WIZARD(30, 185);
const QPoint TINY_ROW_IN_WIZARD(44, 137);

// A model server on loopback with one real model: tiny.en's weights, as this program's CPU file
// of the "tiny" size.
class OneModelHub {
 public:
  explicit OneModelHub(const std::filesystem::path& work_dir) {
    const auto file = work_dir / "ggml-tiny-q8_0.bin";
    ct2_converter::convert(speech_assets() / "tiny.en-ct2", file, whisper_model_file::WeightFormat::Q8_0);
    content_ = read_text(file);
    Sha256 hasher;
    hasher.update(content_);
    sha256_ = hasher.hex_digest();
  }
  std::string url() const { return server_.url(); }

 private:
  ScriptedReply reply(const ReceivedRequest& request) const {
    if (request.path != "/ggerganov/whisper.cpp/resolve/main/ggml-tiny-q8_0.bin") return {.status = 404};
    if (request.method == "HEAD") {
      return {.headers = {{"x-repo-commit", "0123456789abcdef0123456789abcdef01234567"},
                          {"x-linked-etag", "\"" + sha256_ + "\""},
                          {"x-linked-size", std::to_string(content_.size())}}};
    }
    return {.body = content_};
  }

  std::string content_;
  std::string sha256_;
  HttpTestServer server_{[this](const ReceivedRequest& request) { return reply(request); }};
};

// Once the widget and then the wizard are shown and settled: the wizard's top-left corner.
std::optional<QPoint> wizard_corner(ProgramRun& program) {
  if (!program.widget()) return std::nullopt;
  std::optional<WindowGeometry> wizard;
  wait_until([&] {
    for (const WindowGeometry& window : mapped_windows(program.pid())) {
      if (window.width == WIZARD_W && window.height == WIZARD_H) wizard = window;
    }
    return wizard.has_value();
  });
  if (!wizard) return std::nullopt;
  settle();
  return QPoint(wizard->x, wizard->y);
}

TEST(FirstRunTest, SkippingTheWizardStoresItsChoiceWithoutLoadingAModel) {
  ProgramHome home;
  ProgramRun program(home);
  const auto corner = wizard_corner(program);
  ASSERT_TRUE(corner) << program.log();

  ASSERT_TRUE(click_at(*corner + SKIP_IN_WIZARD));
  ASSERT_TRUE(program.wait_for("First-run wizard complete: model=base microphone=system default", 1,
                               std::chrono::seconds(10)))
      << program.log();
  EXPECT_TRUE(wait_until([&] { return mapped_windows(program.pid()).size() == 1; })) << program.log();
  const auto config = home.read_json(home.config_file());
  ASSERT_TRUE(config.is_object()) << program.log();
  EXPECT_EQ(config["model_size"], "base");
  EXPECT_TRUE(config["microphone_device_id"].is_null()) << config.dump();

  EXPECT_EQ(program.terminate(), 0) << program.log();
  // Neither at the start nor after the wizard: the model loads on first use. With the model
  // server out of reach, a preload would have failed and said so.
  EXPECT_EQ(program.count("Whisper model not cached"), 0) << program.log();
  EXPECT_EQ(program.count("Model preload"), 0) << program.log();
}

// The whole first start: the wizard tests the (virtual) microphone, downloads the chosen model
// from the model server with its progress, and the next dictation types the spoken words.
TEST(FirstRunTest, AFreshStartGoesFromTheWizardToATypedDictation) {
  if (speech_assets().empty()) GTEST_SKIP() << "TALVIX_SPEECH_ASSETS is not set";
  ProgramHome home;
  const OneModelHub hub(home.path());
  TextTarget target;
  ProgramRun program(home, {{"HF_ENDPOINT", hub.url()}});
  const auto found = wizard_corner(program);
  ASSERT_TRUE(found) << program.log();
  const QPoint corner = *found;

  ASSERT_TRUE(click_at(corner + MAIN_BUTTON_IN_WIZARD));  // welcome: Next
  settle();
  const QColor empty_bar = screen_pixel(corner + LEVEL_BAR_START_IN_WIZARD);
  ASSERT_TRUE(click_at(corner + TEST_MICROPHONE_IN_WIZARD));
  EXPECT_TRUE(wait_until([&] { return screen_pixel(corner + LEVEL_BAR_START_IN_WIZARD) != empty_bar; },
                         std::chrono::seconds(10)))
      << "the level bar did not move";
  ASSERT_TRUE(click_at(corner + MAIN_BUTTON_IN_WIZARD));  // microphone: Next
  settle();
  ASSERT_TRUE(click_at(corner + TINY_ROW_IN_WIZARD));
  ASSERT_TRUE(click_at(corner + MAIN_BUTTON_IN_WIZARD));  // Download & Start
  ASSERT_TRUE(program.wait_for("First-run: model 'tiny' ready", 1, std::chrono::seconds(120))) << program.log();
  settle(std::chrono::milliseconds(1500));
  ASSERT_TRUE(click_at(corner + MAIN_BUTTON_IN_WIZARD));  // Finish
  ASSERT_TRUE(program.wait_for("First-run wizard complete: model=tiny", 1, std::chrono::seconds(10))) << program.log();
  EXPECT_TRUE(wait_until([&] { return mapped_windows(program.pid()).size() == 1; })) << program.log();

  // The model comes from the cache now; the dictation loads it on first use.
  // The window manager gives the focus back to the text field once the wizard has gone.
  ASSERT_TRUE(wait_until([&] { return target.has_focus(); })) << "the text field did not get the focus back";
  ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
  ASSERT_TRUE(program.wait_for("State: RECORDING")) << program.log();
  settle(std::chrono::seconds(4));
  ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
  ASSERT_TRUE(program.wait_for("State: DONE", 1, std::chrono::seconds(120))) << program.log();
  ASSERT_EQ(program.terminate(), 0) << program.log();
  const auto history = home.read_json(home.data_file("history.json"));
  ASSERT_TRUE(history.is_array() && history.size() == 1) << history.dump();
  const std::string transcript = history[0].value("text", "");
  EXPECT_FALSE(transcript.empty());
  EXPECT_EQ(target.wait_for_text(transcript), transcript);
}

// With the model server down the wizard says so, "Continue anyway" ends it with the model
// chosen, and the program runs on.
TEST(FirstRunTest, AModelServerThatIsDownIsReportedAndTheProgramRunsOn) {
  ProgramHome home;
  ProgramRun program(home);  // every service on a dead loopback port
  const auto found = wizard_corner(program);
  ASSERT_TRUE(found) << program.log();
  const QPoint corner = *found;
  ASSERT_TRUE(click_at(corner + MAIN_BUTTON_IN_WIZARD));  // welcome: Next
  settle();
  ASSERT_TRUE(click_at(corner + MAIN_BUTTON_IN_WIZARD));  // microphone: Next
  settle();
  ASSERT_TRUE(click_at(corner + MAIN_BUTTON_IN_WIZARD));  // Download & Start
  ASSERT_TRUE(program.wait_for("First-run model download failed: cannot reach the model server")) << program.log();
  settle();
  ASSERT_TRUE(click_at(corner + SKIP_IN_WIZARD));  // now "Continue anyway"
  ASSERT_TRUE(program.wait_for("First-run wizard complete: model=base", 1, std::chrono::seconds(10))) << program.log();
  EXPECT_TRUE(program.running());
  EXPECT_EQ(program.terminate(), 0) << program.log();
  EXPECT_EQ(home.read_json(home.config_file())["model_size"], "base");
}

}  // namespace
}  // namespace talvix::testing
