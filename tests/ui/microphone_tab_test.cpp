/*
 * Checks the microphone settings tab by clicking its widgets, while a fake audio backend supplies
 * devices and samples and a fake host holds the settings. The device list arrives asynchronously,
 * so the fixture's open_tab waits for the menu to become enabled before a test goes on, and
 * run_test likewise waits for its button to come back. The tests then compare the visible text,
 * the working settings in the host and its list of saves. The static label and help functions are
 * tested without building a tab.
 */
#include "ui/settings/microphone_tab.h"

#include <memory>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QProgressBar>
#include <QTest>

#include "../unit/audio/fake_audio_backend.h"
#include "fake_settings_host.h"
#include "settings_tab_probes.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

using testing::choose;
using testing::eventually;
using testing::microphone;
using testing::entries;
using testing::visible_button;
using testing::visible_label;

const QString DEFAULT_ENTRY = QStringLiteral("System default microphone");

class MicrophoneTabTest : public ::testing::Test {
 protected:
  // A tab as the settings window shows it, once its first listing has arrived.
  std::unique_ptr<MicrophoneTab> open_tab() {
    auto tab = std::make_unique<MicrophoneTab>(host, backend);
    tab->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    listed(*tab);
    return tab;
  }

  // An enabled menu is the sign that a listing has ended, with or without devices. ASSERT needs a
  // void function and leaves only this helper, so a timeout is recorded as a failure but the
  // calling test still runs on.
  static void listed(MicrophoneTab& tab) { ASSERT_TRUE(eventually([&] { return menu(tab).isEnabled(); })); }

  static QComboBox& menu(MicrophoneTab& tab) { return *tab.findChild<QComboBox*>(); }

  // Runs a test clip through the button and waits for its result.
  static void run_test(MicrophoneTab& tab) {
    // The button is looked up once, because its text changes during the clip and a second lookup
    // by the old text would miss it.
    QPushButton* test = visible_button(tab, QStringLiteral("Test Microphone"));
    ASSERT_NE(test, nullptr);
    QTest::mouseClick(test, Qt::LeftButton);
    // mouseClick delivers its events before it returns, so the busy state must already be in place
    // here, without waiting.
    EXPECT_FALSE(test->isEnabled());
    EXPECT_EQ(test->text(), QStringLiteral("Listening..."));
    EXPECT_NE(visible_label(tab, QStringLiteral("Speak now. Testing microphone...")), nullptr);
    ASSERT_TRUE(eventually([&] { return test->isEnabled(); }));
    EXPECT_EQ(test->text(), QStringLiteral("Test Microphone"));
  }

  // Fixture members outlive the tabs made in the test bodies, so what a tab is given here lasts as
  // long as the tab.
  testing::FakeSettingsHost host;
  // Kept here as well as passed to the tab, so a test can change the devices or the sample source
  // after the tab was built.
  std::shared_ptr<testing::FakeAudioBackend> backend = std::make_shared<testing::FakeAudioBackend>();
};

// An empty host API takes its " · " separator with it: "USB Mic" with the default flag gives "USB
// Mic default".
TEST(MicrophoneLabelTest, NameThenHostApiThenDefault) {
  const struct {
    InputDevice device;
    const char* label;
  } cases[] = {
      {{.id = 1, .name = "Headset", .hostapi = "WASAPI", .is_default = true}, "Headset · WASAPI default"},
      {{.id = 2, .name = "Headset", .hostapi = "WASAPI"}, "Headset · WASAPI"},
      {{.id = 3, .name = "USB Mic", .hostapi = "", .is_default = true}, "USB Mic default"},
      {{.id = 4, .name = "USB Mic", .hostapi = ""}, "USB Mic"},
  };
  for (const auto& c : cases) EXPECT_EQ(MicrophoneTab::_microphone_label(c.device), QString::fromUtf8(c.label));
}

// The first argument alone brings the macOS hint. Without it the second decides, and both
// "microsoft" and "Microsoft" must be recognised; other text gives an empty string.
TEST(MicrophoneHelpTest, HintsForMacOsAndWslOnly) {
  EXPECT_TRUE(MicrophoneTab::_microphone_help(true, "").startsWith("macOS: If testing fails"));
  EXPECT_TRUE(MicrophoneTab::_microphone_help(false, "5.15.153.1-microsoft-standard-WSL2").startsWith("WSL: "));
  EXPECT_TRUE(MicrophoneTab::_microphone_help(false, "4.4.0-19041-Microsoft").startsWith("WSL: "));
  EXPECT_EQ(MicrophoneTab::_microphone_help(false, "6.1.0-18-amd64"), QString());
}

TEST_F(MicrophoneTabTest, WaitsForTheListThenShowsThatThereAreNoDevices) {
  // Built directly, since open_tab would return only after the list had arrived and the waiting
  // state was over.
  MicrophoneTab tab(host, backend);
  // The list comes from another thread: until it arrives nothing can be chosen or tested.
  EXPECT_FALSE(menu(tab).isEnabled());
  tab.show();
  EXPECT_NE(visible_label(tab, QStringLiteral("Looking for microphones…")), nullptr);
  EXPECT_FALSE(visible_button(tab, QStringLiteral("Test Microphone"))->isEnabled());

  listed(tab);
  EXPECT_EQ(entries(menu(tab)), QStringList{DEFAULT_ENTRY});
  EXPECT_NE(visible_label(tab, QStringLiteral("No input devices found.")), nullptr);
  // Testing stays possible with an empty list, because the system default entry can still be
  // tried.
  EXPECT_TRUE(visible_button(tab, QStringLiteral("Test Microphone"))->isEnabled());
  EXPECT_TRUE(host.saved.empty());
}

TEST_F(MicrophoneTabTest, AFailingListingIsTheStatus) {
  // Set before the tab opens, so that its first listing is the one that fails. The menu must still
  // become usable with the default entry alone.
  backend->devices_error = audio::AudioError(audio::AudioError::Kind::Library, "Audio library not started");
  const auto tab = open_tab();
  EXPECT_EQ(entries(menu(*tab)), QStringList{DEFAULT_ENTRY});
  EXPECT_NE(visible_label(*tab, QStringLiteral("Could not read microphone devices: Audio library not started")),
            nullptr);
}

TEST_F(MicrophoneTabTest, ASavedDeviceIsFollowedByItsNameOrReplacedByTheDefault) {
  backend->table = {microphone(0, "Built-in"), microphone(5, "USB Mic")};
  backend->default_index = 0;
  // Number 0 belongs to a real device, so only nullopt stands for the system default. In the last
  // case neither the number 3 nor the name is in the table, and both saved fields are cleared.
  const struct {
    std::optional<int> saved_id;
    const char* saved_name;
    const char* selected;
    std::optional<int> id_after;
    const char* name_after;
    const char* status;
  } cases[] = {
      // Renumbered since it was saved: found by name, and the new number is kept.
      {3, "USB Mic", "USB Mic · ALSA", 5, "USB Mic", "Choose a microphone, then run a quick test."},
      {0, "Built-in", "Built-in · ALSA default", 0, "Built-in", "Choose a microphone, then run a quick test."},
      {3, "Old Headset", "System default microphone", std::nullopt, "",
       "Saved microphone was not found. Using the system default microphone."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved_name);
    // Opening a tab can rewrite both fields, as the first case turns 3 into 5, so each round sets
    // them afresh.
    host.working.microphone_device_id = c.saved_id;
    host.working.microphone_device_name = c.saved_name;
    const auto tab = open_tab();
    EXPECT_EQ(menu(*tab).currentText(), QString::fromUtf8(c.selected));
    EXPECT_EQ(host.working.microphone_device_id, c.id_after);
    EXPECT_EQ(host.working.microphone_device_name, c.name_after);
    EXPECT_NE(visible_label(*tab, QString::fromUtf8(c.status)), nullptr);
    EXPECT_NE(visible_label(*tab, QStringLiteral("Selected: ") + QString::fromUtf8(c.selected)), nullptr);
  }
}

TEST_F(MicrophoneTabTest, ChoosingAnEntrySavesItsIdAndNameAndTheDefaultSavesNone) {
  backend->table = {microphone(0, "Built-in"), microphone(5, "USB Mic")};
  host.working.model_size = "small";
  const auto tab = open_tab();
  // Another setting changed meanwhile elsewhere must not be written back by this tab.
  host.working.model_size = "medium";

  ASSERT_TRUE(choose(menu(*tab), QStringLiteral("USB Mic · ALSA")));
  EXPECT_EQ(host.working.microphone_device_id, 5);
  EXPECT_EQ(host.working.microphone_device_name, "USB Mic");
  EXPECT_NE(visible_label(*tab, QStringLiteral("Selected: USB Mic · ALSA")), nullptr);

  // Going back to the default must clear the id and name that the previous choice stored.
  ASSERT_TRUE(choose(menu(*tab), DEFAULT_ENTRY));
  EXPECT_EQ(host.working.microphone_device_id, std::nullopt);
  EXPECT_EQ(host.working.microphone_device_name, "");
  EXPECT_EQ(host.working.model_size, "medium");
}

TEST_F(MicrophoneTabTest, RefreshListsAgainAndSaves) {
  backend->table = {microphone(0, "Built-in")};
  const auto tab = open_tab();
  ASSERT_TRUE(host.saved.empty());

  backend->table.push_back(microphone(7, "Headset", ""));
  QTest::mouseClick(visible_button(*tab, QStringLiteral("Refresh")), Qt::LeftButton);
  // The menu is disabled as soon as Refresh is clicked. Without that, the wait below would succeed
  // at once on the old list.
  EXPECT_FALSE(menu(*tab).isEnabled());
  listed(*tab);
  EXPECT_EQ(entries(menu(*tab)), (QStringList{DEFAULT_ENTRY, "Built-in · ALSA", "Headset"}));
  // One click makes exactly one save. The size is asserted first because back() needs a non-empty
  // list.
  ASSERT_EQ(host.saved.size(), 1U);
  EXPECT_EQ(host.saved.back().microphone_device_id, std::nullopt);
}

TEST_F(MicrophoneTabTest, TheLevelBarShowsFourTimesThePeak) {
  backend->table = {microphone(0, "Built-in")};
  const auto tab = open_tab();
  const auto* level = tab->findChild<QProgressBar*>();
  // A peak of 0.1 fills 0.4 of the bar and 0.25 fills it exactly; 0.6 would give 2.4 and is held
  // at 1.0. The detail line keeps the unscaled peak.
  const struct {
    float peak;
    double bar;
    const char* detail;
  } cases[] = {
      {0.1F, 0.4, "Last test: Microphone is working. (peak 0.100, rms 0.100)"},
      {0.25F, 1.0, "Last test: Microphone is working. (peak 0.250, rms 0.250)"},
      {0.6F, 1.0, "Last test: Microphone is working. (peak 0.600, rms 0.600)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peak);
    // Every sample has the same value, which makes the rms equal to the peak.
    backend->source = [peak = c.peak](int, float* out, int frames) {
      std::fill(out, out + frames, peak);
      return false;
    };
    run_test(*tab);
    EXPECT_DOUBLE_EQ(static_cast<double>(level->value()) / level->maximum(), c.bar);
    QLabel* status = visible_label(*tab, QStringLiteral("Microphone is working."));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(testing::text_color(*status), QColor(theme::STATE_DONE));
    EXPECT_NE(visible_label(*tab, QStringLiteral("Selected: System default microphone\n") + c.detail), nullptr);
  }
}

TEST_F(MicrophoneTabTest, AMicrophoneLostDuringTheTestIsReportedInRed) {
  backend->table = {microphone(0, "Built-in"), microphone(5, "USB Mic")};
  const auto tab = open_tab();
  ASSERT_TRUE(choose(menu(*tab), QStringLiteral("USB Mic · ALSA")));
  // Only an index above 0 fails. Had the tab opened device 0 instead of the chosen 5, the clip
  // would succeed and the error text below would be missing.
  backend->source = [](int index, float* out, int frames) {
    if (index > 0) throw audio::AudioError(audio::AudioError::Kind::DeviceUnavailable, "The microphone was unplugged");
    std::fill(out, out + frames, 0.2F);
    return false;
  };
  run_test(*tab);
  // The whole list is compared, so a further attempt on another device would fail the test too.
  EXPECT_EQ(backend->opened_devices(), (std::vector<std::optional<int>>{5}));
  QLabel* status = visible_label(*tab, QStringLiteral("The microphone was unplugged"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(testing::text_color(*status), QColor(theme::STATE_ERROR));
  EXPECT_EQ(tab->findChild<QProgressBar*>()->value(), 0);
}

}  // namespace
}  // namespace talvix::ui
