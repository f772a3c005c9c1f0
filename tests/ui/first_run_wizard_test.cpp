#include "ui/first_run_wizard.h"

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>

#include "../unit/audio/fake_audio_backend.h"
#include "scripted_download.h"
#include "settings_tab_probes.h"
#include "ui/settings/settings_choices.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

using testing::choose;
using testing::entries;
using testing::eventually;
using testing::microphone;
using testing::MiB;
using testing::ScriptedDownload;
using testing::visible_button;
using testing::visible_label;

const QString DEFAULT_MIC = QStringLiteral("System default microphone");

class FirstRunWizardTest : public ::testing::Test {
 protected:
  ~FirstRunWizardTest() override { delete wizard.data(); }

  void open() {
    ModelTabServices services;
    services.cached_model = [this](const std::string& size) {
      return size == faster_whisper_copy ? CachedModel::FasterWhisper : CachedModel::None;
    };
    services.download_model = [script = download, cancelled = cancelled](
                                  const std::string&, const ModelTabServices::ByteProgress& progress,
                                  std::stop_token stop) {
      try {
        script->play(progress, stop);
      } catch (const DownloadCancelled&) {
        cancelled->store(true);
        throw;
      }
    };
    wizard = new FirstRunWizard(nullptr, backend, std::move(services), [this](const FirstRunResult& result) {
      results.push_back(result);
      window_gone_at_completion = wizard.isNull();
    });
    wizard->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard.data()));
  }

  // Presses the visible, enabled button with this text.
  void press(const QString& text) {
    QPushButton* button = visible_button(*wizard, text);
    ASSERT_NE(button, nullptr) << text.toStdString();
    ASSERT_TRUE(button->isEnabled()) << text.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }

  void to_microphone_step() {
    press(QStringLiteral("Next"));
    ASSERT_TRUE(eventually([&] { return menu().isEnabled(); }));
  }

  void to_model_step() {
    to_microphone_step();
    press(QStringLiteral("Next"));
  }

  QComboBox& menu() { return *wizard->findChild<QComboBox*>(); }
  QPushButton& skip() {
    QPushButton* button = visible_button(*wizard, QStringLiteral("Skip for now"));
    if (!button) button = visible_button(*wizard, QStringLiteral("Continue anyway"));
    return *button;
  }
  QProgressBar& bar() { return *wizard->findChild<QProgressBar*>(); }

  QRadioButton* radio(const char* model) {
    for (QRadioButton* radio : wizard->findChildren<QRadioButton*>()) {
      if (radio->property("model").toString() == QLatin1String(model)) return radio;
    }
    return nullptr;
  }

  // Clicks the model's row beside its texts, where no radio button is.
  void click_row(const char* model) {
    QWidget* row = radio(model)->parentWidget();
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 4, row->height() / 2));
  }

  bool ended() { return eventually([&] { return wizard.isNull() && !results.empty(); }); }

  std::shared_ptr<testing::FakeAudioBackend> backend = std::make_shared<testing::FakeAudioBackend>();
  std::shared_ptr<ScriptedDownload> download = std::make_shared<ScriptedDownload>();
  std::string faster_whisper_copy;  // the size whose only copy here is a faster-whisper download
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  QPointer<FirstRunWizard> wizard;
  std::vector<FirstRunResult> results;
  bool window_gone_at_completion = false;
};

TEST_F(FirstRunWizardTest, NextAndBackWalkTheFirstThreeSteps) {
  const struct {
    std::vector<const char*> presses;
    FirstRunWizard::Step step;
    const char* subtitle;
    const char* main;
    bool back;
  } cases[] = {
      {{}, FirstRunWizard::Step::Welcome, "Let's check your microphone and choose a local speech model.", "Next", false},
      {{"Next"}, FirstRunWizard::Step::Microphone, "Choose a microphone and run a quick local test.", "Next", true},
      {{"Next", "Next"}, FirstRunWizard::Step::Model, "Choose a speech recognition model.", "Download && Start", true},
      {{"Next", "Back"}, FirstRunWizard::Step::Welcome, "Let's check your microphone and choose a local speech model.",
       "Next", false},
      {{"Next", "Next", "Back"}, FirstRunWizard::Step::Microphone, "Choose a microphone and run a quick local test.", "Next",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.presses.size());
    open();
    for (const char* text : c.presses) press(QString::fromLatin1(text));
    EXPECT_EQ(wizard->step(), c.step);
    EXPECT_NE(visible_label(*wizard, QString::fromUtf8(c.subtitle)), nullptr);
    ASSERT_NE(visible_button(*wizard, QString::fromLatin1(c.main)), nullptr);
    EXPECT_TRUE(visible_button(*wizard, QString::fromLatin1(c.main))->isEnabled());
    EXPECT_EQ(visible_button(*wizard, QStringLiteral("Back"))->isEnabled(), c.back);
    EXPECT_TRUE(skip().isEnabled());
    delete wizard.data();
  }
  EXPECT_TRUE(results.empty());
}

TEST_F(FirstRunWizardTest, SkipAndTheCloseButtonEndWithTheCurrentChoice) {
  backend->table = {microphone(0, "Built-in"), microphone(5, "USB Mic")};
  // Skipping on the welcome step reports the defaults.
  open();
  press(QStringLiteral("Skip for now"));
  ASSERT_TRUE(ended());
  EXPECT_TRUE(window_gone_at_completion);
  EXPECT_EQ(results.back().model_size, "base");
  EXPECT_EQ(results.back().microphone_device_id, std::nullopt);
  EXPECT_EQ(results.back().microphone_device_name, "");

  // The window's close button counts as skipping, with what the user has chosen so far.
  results.clear();
  open();
  to_microphone_step();
  ASSERT_TRUE(choose(menu(), QStringLiteral("USB Mic · ALSA")));
  press(QStringLiteral("Next"));
  click_row("tiny");
  wizard->close();
  ASSERT_TRUE(ended());
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results.back().model_size, "tiny");
  EXPECT_EQ(results.back().microphone_device_id, 5);
  EXPECT_EQ(results.back().microphone_device_name, "USB Mic");
}

TEST_F(FirstRunWizardTest, WithoutDevicesOnlyTheDefaultIsOfferedAndTheTestSaysWhy) {
  const struct {
    const char* name;
    bool query_fails;
  } cases[] = {{"no devices", false}, {"failing query", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.query_fails) backend->devices_error = audio::AudioError(audio::AudioError::Kind::Library, "PortAudio is not initialised");
    open();
    to_microphone_step();
    EXPECT_EQ(entries(menu()), QStringList{DEFAULT_MIC});
    press(QStringLiteral("Test Microphone"));
    EXPECT_EQ(visible_button(*wizard, QStringLiteral("Listening..."))->isEnabled(), false);
    ASSERT_TRUE(eventually([&] { return visible_button(*wizard, QStringLiteral("Test Microphone")) != nullptr; }));
    bool red_message = false;
    for (QLabel* label : wizard->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->text().isEmpty() && testing::text_color(*label) == QColor(theme::STATE_ERROR))
        red_message = true;
    }
    EXPECT_TRUE(red_message);
    delete wizard.data();
  }
}

TEST_F(FirstRunWizardTest, ADeviceGoneAfterRefreshFallsBackToTheDefault) {
  backend->table = {microphone(0, "Built-in"), microphone(5, "USB Mic")};
  open();
  to_microphone_step();
  ASSERT_TRUE(choose(menu(), QStringLiteral("USB Mic · ALSA")));
  backend->table = {microphone(0, "Built-in")};
  press(QStringLiteral("Refresh"));
  ASSERT_TRUE(eventually([&] { return visible_label(*wizard, QStringLiteral("Microphone list refreshed.")); }));
  EXPECT_EQ(entries(menu()), (QStringList{DEFAULT_MIC, QStringLiteral("Built-in · ALSA")}));
  EXPECT_EQ(menu().currentText(), DEFAULT_MIC);
  press(QStringLiteral("Skip for now"));
  ASSERT_TRUE(ended());
  EXPECT_EQ(results.back().microphone_device_id, std::nullopt);
  EXPECT_EQ(results.back().microphone_device_name, "");
}

TEST_F(FirstRunWizardTest, APeakOfThreeTenthsFillsTheLevelBar) {
  backend->table = {microphone(0, "Built-in")};
  backend->source = [](int, float* out, int frames) {
    std::fill(out, out + frames, 0.3F);
    return false;
  };
  open();
  to_microphone_step();
  ASSERT_TRUE(choose(menu(), QStringLiteral("Built-in · ALSA")));
  press(QStringLiteral("Test Microphone"));
  ASSERT_TRUE(eventually([&] { return visible_button(*wizard, QStringLiteral("Test Microphone")) != nullptr; }));
  EXPECT_EQ(bar().value(), bar().maximum());
  QLabel* status = visible_label(*wizard, QStringLiteral("Microphone is working."));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(testing::text_color(*status), QColor(theme::STATE_DONE));
  EXPECT_EQ(backend->opened_devices().back(), 0);
}

// The wizard offers what Settings > Model offers, so that nothing there comes as a surprise.
TEST_F(FirstRunWizardTest, TheModelStepOffersEveryModelOfTheSettings) {
  open();
  to_model_step();
  for (const ModelChoice& choice : MODEL_CHOICES) {
    SCOPED_TRACE(choice.size);
    ASSERT_NE(radio(choice.size), nullptr);
    click_row(choice.size);
    EXPECT_TRUE(radio(choice.size)->isChecked());
  }
  EXPECT_EQ(wizard->findChildren<QRadioButton*>().size(), static_cast<qsizetype>(MODEL_CHOICES.size()));
}

TEST_F(FirstRunWizardTest, AFailedDownloadCanBeTriedAgainWithAnyModelOrLeftForLater) {
  open();
  to_model_step();
  click_row("small");
  EXPECT_TRUE(radio("small")->isChecked());
  press(QStringLiteral("Download && Start"));
  EXPECT_FALSE(skip().isEnabled());
  EXPECT_FALSE(visible_button(*wizard, QStringLiteral("Back"))->isEnabled());
  EXPECT_FALSE(radio("tiny")->isEnabled()) << "the model being downloaded cannot change under the download";
  download->lose_network("cannot reach the model server: Could not resolve host");
  ASSERT_TRUE(eventually([&] { return visible_button(*wizard, QStringLiteral("Continue anyway")); }));
  QLabel* failure = visible_label(*wizard, QStringLiteral("Download failed: no network (the model server could not be "
                                                          "reached)\nTry again, or continue: the model will download on "
                                                          "first use."));
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(testing::text_color(*failure), QColor(theme::STATE_ERROR));
  EXPECT_TRUE(visible_button(*wizard, QStringLiteral("Back"))->isEnabled());

  // Another model, tried again: the wizard downloads that one, and ends with it however it goes.
  QTest::mouseClick(radio("tiny"), Qt::LeftButton);
  ASSERT_TRUE(radio("tiny")->isChecked());
  press(QStringLiteral("Try Again"));
  ASSERT_TRUE(eventually([&] { return visible_label(*wizard, QStringLiteral("Downloading tiny model...")); }));
  download->fail("disk full");
  ASSERT_TRUE(eventually([&] { return skip().isEnabled(); }));
  press(QStringLiteral("Continue anyway"));
  ASSERT_TRUE(ended());
  EXPECT_EQ(results.back().model_size, "tiny");
}

TEST_F(FirstRunWizardTest, ASuccessfulDownloadShowsItsProgressAndLeavesSkipDisabled) {
  backend->table = {microphone(0, "Built-in"), microphone(5, "USB Mic")};
  open();
  to_microphone_step();
  ASSERT_TRUE(choose(menu(), QStringLiteral("USB Mic · ALSA")));
  press(QStringLiteral("Next"));
  QTest::mouseClick(radio("medium"), Qt::LeftButton);
  press(QStringLiteral("Download && Start"));
  download->report(157 * MiB, 785 * MiB);
  ASSERT_TRUE(eventually([&] { return bar().value() > 0; }));
  EXPECT_TRUE(bar().isVisible());
  EXPECT_EQ(bar().value(), bar().maximum() / 5);
  bool bytes_shown = false;
  for (QLabel* label : wizard->findChildren<QLabel*>()) {
    if (label->text().startsWith(QStringLiteral("Downloading medium model: 157 of 785 MB"))) bytes_shown = true;
  }
  EXPECT_TRUE(bytes_shown);

  download->finish();
  ASSERT_TRUE(eventually([&] { return visible_label(*wizard, QStringLiteral("Model ready.")); }));
  ASSERT_TRUE(eventually([&] { return visible_button(*wizard, QStringLiteral("Finish")); }));
  EXPECT_NE(visible_label(*wizard, QStringLiteral("Model: medium\nMicrophone: USB Mic")), nullptr);
  EXPECT_FALSE(skip().isEnabled());
  press(QStringLiteral("Back"));
  EXPECT_EQ(wizard->step(), FirstRunWizard::Step::Model);
  EXPECT_FALSE(skip().isEnabled());
  EXPECT_TRUE(radio("medium")->isChecked());

  wizard->close();
  ASSERT_TRUE(ended());
  EXPECT_EQ(results.back().model_size, "medium");
  EXPECT_EQ(results.back().microphone_device_id, 5);
}

TEST_F(FirstRunWizardTest, FinishEndsTheWizardAfterTheDownload) {
  open();
  to_model_step();
  press(QStringLiteral("Download && Start"));
  download->finish();
  ASSERT_TRUE(eventually([&] { return visible_button(*wizard, QStringLiteral("Finish")); }));
  press(QStringLiteral("Finish"));
  ASSERT_TRUE(ended());
  EXPECT_TRUE(window_gone_at_completion);
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results.back().model_size, "base");
}

TEST_F(FirstRunWizardTest, AFasterWhisperCopyIsConvertedWithItsOwnText) {
  faster_whisper_copy = "base";
  open();
  to_model_step();
  press(QStringLiteral("Download && Start"));
  EXPECT_NE(visible_label(*wizard, QStringLiteral("Converting the faster-whisper copy of the base model...")), nullptr);
  EXPECT_EQ(bar().maximum(), 0) << "a conversion has no byte count: the bar shows it is busy";
  download->finish();
  ASSERT_TRUE(eventually([&] { return visible_button(*wizard, QStringLiteral("Finish")); }));
}

TEST_F(FirstRunWizardTest, ClosingDuringADownloadCancelsItAndEndsTheWizard) {
  open();
  to_model_step();
  press(QStringLiteral("Download && Start"));
  download->report(10 * MiB, 78 * MiB);
  ASSERT_TRUE(eventually([&] { return bar().value() > 0; }));
  wizard->close();
  ASSERT_TRUE(ended());
  EXPECT_TRUE(eventually([&] { return cancelled->load(); }));
  // A report the download would still have sent finds nobody.
  download->report(20 * MiB, 78 * MiB);
  QTest::qWait(50);
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results.back().model_size, "base");
}

}  // namespace
}  // namespace talvix::ui
