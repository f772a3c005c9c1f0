// The settings window and its General tab, driven by real key and mouse events off screen.

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <functional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/components/segmented_control.h"
#include "ui/components/toggle_switch.h"
#include "ui/settings/general_tab.h"
#include "ui/settings/hotkey_capture.h"
#include "ui/settings/settings_window.h"
#include "ui/settings/tab_strip.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

using ::testing::ElementsAre;

// The controller as the window sees it: it stores what it is given and may refuse hotkeys.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  void open() {
    window_ = std::make_unique<SettingsWindow>(&widget_, live_, corrections_,
                                               [this](const Config& config, const CorrectionMap&) {
                                                 ++saves_;
                                                 if (config.hotkey == refused_hotkey_) return std::string("grabbed by another program");
                                                 live_.update([&](Config& c) { c = config; });
                                                 return std::string();
                                               });
    widget_.move(100, 30);
    window_->open();
  }

  GeneralTab& general() { return *qobject_cast<GeneralTab*>(window_->tabs()->tab("General")); }

  QWidget widget_;  // stands for the floating widget
  LiveConfig live_;
  SharedCorrections corrections_;
  std::string refused_hotkey_;
  int saves_ = 0;
  std::unique_ptr<SettingsWindow> window_;
};

TEST_F(SettingsWindowTest, OpensBesideTheWidgetWithEightTabsInTwoRows) {
  EXPECT_EQ(window_->pos(), QPoint(392, 0));
  EXPECT_EQ(window_->size(), QSize(420, 740));
  EXPECT_EQ(window_->tabs()->get(), "General");
  const QStringList names = SettingsWindow::TAB_NAMES();
  ASSERT_EQ(names.size(), 8);
  for (int i = 0; i < names.size(); ++i) {
    const QPushButton* button = window_->tabs()->button(names[i]);
    EXPECT_EQ(button->y() > window_->tabs()->button("General")->y(), i >= 4) << names[i].toStdString();
  }
  EXPECT_EQ(window_->tabs()->button("AI Cleanup & Translate")->text(), "AI Cleanup && Translate");
}

TEST_F(SettingsWindowTest, TabSelection) {
  QSignalSpy selected(window_->tabs(), &TabStrip::selected);
  QTest::mouseClick(window_->tabs()->button("Model"), Qt::LeftButton);
  EXPECT_EQ(window_->tabs()->get(), "Model");
  window_->tabs()->set("Model");
  EXPECT_EQ(selected.count(), 1) << "selecting the selected tab again changes nothing";
  EXPECT_THROW(window_->tabs()->set("Nonsense"), std::out_of_range);
  EXPECT_EQ(window_->tabs()->get(), "Model");
  EXPECT_TRUE(window_->tabs()->button("Model")->isChecked());
}

TEST_F(SettingsWindowTest, ClosingHidesAndReopeningShowsTheSameTabAndValues) {
  window_->tabs()->set("Model");
  QTest::mouseClick(general().demo_switch(), Qt::LeftButton);
  QTest::mouseClick(window_->close_button(), Qt::LeftButton);
  EXPECT_FALSE(window_->isVisible());
  window_->open();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->tabs()->get(), "Model");
  EXPECT_TRUE(general().demo_switch()->isChecked());
}

TEST_F(SettingsWindowTest, AThemeRebuildKeepsTheSelectedTabAndShowsChangesMadeElsewhere) {
  window_->tabs()->set("Microphone");
  QWidget* old_general = &general();
  live_.update([](Config& c) { c.theme_mode = "light"; });  // the widget's theme button
  window_->refresh_theme();
  EXPECT_EQ(window_->tabs()->get(), "Microphone");
  QTest::mouseClick(window_->tabs()->button("General"), Qt::LeftButton);  // rebuilt when shown
  EXPECT_NE(&general(), old_general);
  EXPECT_EQ(general().theme_control()->current(), 1);
}

// Each control saves its own setting on a fresh copy: what the watchdog, the widget or the
// banner changed meanwhile survives.
TEST_F(SettingsWindowTest, ASaveKeepsWhatChangedElsewhere) {
  live_.update([](Config& c) {
    c.device = "cpu";
    c.gpu_accel_enabled = false;
    c.theme_mode = "light";
    c.dismissed_update_version = "9.9.9";
  });
  QTest::mouseClick(general().auto_inject_switch(), Qt::LeftButton);
  const Config saved = live_.snapshot();
  EXPECT_FALSE(saved.auto_inject);
  EXPECT_EQ(saved.device, "cpu");
  EXPECT_EQ(saved.theme_mode, "light");
  EXPECT_EQ(saved.dismissed_update_version, "9.9.9");
}

TEST_F(SettingsWindowTest, TopmostReassertFollowsTheSwitch) {
  EXPECT_TRUE(window_->topmost_reassert_pending());
  QTest::mouseClick(general().on_top_switch(), Qt::LeftButton);
  EXPECT_FALSE(live_.snapshot().always_on_top);
  EXPECT_FALSE(window_->topmost_reassert_pending());
  EXPECT_FALSE(window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  QTest::mouseClick(general().on_top_switch(), Qt::LeftButton);
  EXPECT_TRUE(window_->topmost_reassert_pending());
}

// What the user presses after "Record", and the hotkey it gives.
struct CaptureCase {
  const char* name;
  std::vector<std::pair<int, Qt::KeyboardModifiers>> presses;  // in order; all are held until the end
  std::string hotkey;                                          // "" when the capture is still waiting
};

TEST_F(SettingsWindowTest, RecordBuildsTheHotkeyFromTheKeysPressed) {
  const CaptureCase cases[] = {
      {"ctrl then shift then space",
       {{Qt::Key_Control, Qt::ControlModifier}, {Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier}},
       "ctrl+shift+space"},
      {"shift then ctrl: the order is always ctrl, shift",
       {{Qt::Key_Shift, Qt::ShiftModifier}, {Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier},
        {Qt::Key_D, Qt::ShiftModifier | Qt::ControlModifier}},
       "ctrl+shift+d"},
      {"the Windows key", {{Qt::Key_Super_L, Qt::MetaModifier}, {Qt::Key_A, Qt::MetaModifier}}, "win+a"},
      {"a key alone", {{Qt::Key_F9, Qt::NoModifier}}, "f9"},
      {"keypad five", {{Qt::Key_Alt, Qt::AltModifier}, {Qt::Key_5, Qt::AltModifier | Qt::KeypadModifier}}, "alt+5"},
      {"return", {{Qt::Key_Control, Qt::ControlModifier}, {Qt::Key_Return, Qt::ControlModifier}}, "ctrl+enter"},
      {"modifiers alone never end it", {{Qt::Key_Control, Qt::ControlModifier}, {Qt::Key_Alt, Qt::AltModifier}}, ""},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    live_.update([](Config& config) { config.hotkey = "ctrl+shift+h"; });
    window_->refresh_theme();
    QTest::mouseClick(general().record_button(), Qt::LeftButton);
    EXPECT_EQ(general().hotkey_entry()->text(), GeneralTab::CAPTURE_PROMPT);
    for (const auto& [key, modifiers] : c.presses) QTest::keyPress(general().hotkey_entry(), static_cast<Qt::Key>(key), modifiers);
    if (c.hotkey.empty()) {
      EXPECT_TRUE(general().capturing());
      EXPECT_EQ(live_.snapshot().hotkey, "ctrl+shift+h");
      QTest::keyPress(general().hotkey_entry(), Qt::Key_Escape);
    } else {
      EXPECT_FALSE(general().capturing());
      EXPECT_EQ(live_.snapshot().hotkey, c.hotkey);
      EXPECT_EQ(general().hotkey_entry()->text().toStdString(), c.hotkey);
    }
  }
}

TEST_F(SettingsWindowTest, AModifierLetGoBeforeTheKeyIsNotPartOfIt) {
  QTest::mouseClick(general().record_button(), Qt::LeftButton);
  QTest::keyPress(general().hotkey_entry(), Qt::Key_Shift, Qt::ShiftModifier);
  QTest::keyRelease(general().hotkey_entry(), Qt::Key_Shift, Qt::NoModifier);
  QTest::keyPress(general().hotkey_entry(), Qt::Key_Control, Qt::ControlModifier);
  QTest::keyPress(general().hotkey_entry(), Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(live_.snapshot().hotkey, "ctrl+k");
}

TEST_F(SettingsWindowTest, EscapeCancelsTheCaptureAndSavesNothing) {
  const int saves_before = saves_;
  QTest::mouseClick(general().record_button(), Qt::LeftButton);
  QTest::keyPress(general().hotkey_entry(), Qt::Key_Control, Qt::ControlModifier);
  QTest::keyPress(general().hotkey_entry(), Qt::Key_Escape, Qt::ControlModifier);
  EXPECT_FALSE(general().capturing());
  EXPECT_EQ(general().hotkey_entry()->text(), "ctrl+shift+space");
  EXPECT_EQ(saves_, saves_before);
}

// A hotkey the parser refuses, or that the controller cannot register, says why and keeps
// the one that works.
TEST_F(SettingsWindowTest, ARefusedHotkeyShowsWhyAndKeepsTheOldOne) {
  struct Case {
    const char* typed;
    const char* why;
  };
  refused_hotkey_ = "ctrl+alt+q";
  // Keys that ordinary typing or other shortcuts would fire are refused before the controller
  // is asked.
  for (const Case& c : {Case{"ctrl+nosuchkey", "nosuchkey"}, Case{"ctrl+alt+q", "grabbed by another program"},
                        Case{"shift+a", "without Ctrl, Alt or Win"}, Case{"ctrl+shift", "no key besides"}}) {
    SCOPED_TRACE(c.typed);
    QLineEdit* entry = general().hotkey_entry();
    entry->setFocus();
    entry->selectAll();
    QTest::keyClicks(entry, c.typed);
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_EQ(live_.snapshot().hotkey, "ctrl+shift+space");
    EXPECT_EQ(entry->text(), "ctrl+shift+space");
    EXPECT_FALSE(general().hotkey_message()->isHidden());
    EXPECT_THAT(general().hotkey_message()->text().toStdString(), ::testing::HasSubstr(c.why));
  }
}

// Qt on macOS reports Command as Control and Control as Meta; the hotkey names the keys pressed.
TEST(HotkeyCaptureWithQtsMacKeys, CommandIsWinAndControlIsCtrl) {
  const CaptureCase cases[] = {
      {"command, shift, space",
       {{Qt::Key_Control, Qt::ControlModifier}, {Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier}},
       "shift+win+space"},
      {"control, option, k", {{Qt::Key_Meta, Qt::MetaModifier}, {Qt::Key_K, Qt::MetaModifier | Qt::AltModifier}},
       "ctrl+alt+k"},
      {"both", {{Qt::Key_F5, Qt::ControlModifier | Qt::MetaModifier}}, "ctrl+win+f5"},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    HotkeyCapture capture(/*swapped=*/true);
    for (const auto& [key, modifiers] : c.presses) capture.press(key, modifiers);
    EXPECT_EQ(capture.hotkey(), c.hotkey);
  }
}

// While "Record" captures, the hotkey in force must not start a dictation; it works again once
// the capture ends, however it ends.
TEST_F(SettingsWindowTest, RecordSuspendsTheHotkeyUntilTheCaptureEnds) {
  QSignalSpy changes(window_.get(), &SettingsWindow::hotkey_capture_changed);
  const auto capture_ended_by = [&](const std::function<void()>& end) {
    changes.clear();
    QTest::mouseClick(general().record_button(), Qt::LeftButton);
    QTest::mouseClick(general().record_button(), Qt::LeftButton);  // clicked again: still one capture
    end();
    std::vector<bool> seen;
    for (const auto& change : changes) seen.push_back(change.at(0).toBool());
    return seen;
  };
  EXPECT_THAT(capture_ended_by([&] { QTest::keyPress(general().hotkey_entry(), Qt::Key_K, Qt::ControlModifier); }),
              ElementsAre(true, false));
  EXPECT_THAT(capture_ended_by([&] { QTest::keyPress(general().hotkey_entry(), Qt::Key_Escape); }), ElementsAre(true, false));
  EXPECT_THAT(capture_ended_by([&] { QTest::mouseClick(window_->tabs()->button("Model"), Qt::LeftButton); }),
              ElementsAre(true, false));
  EXPECT_EQ(live_.snapshot().hotkey, "ctrl+k");
}

TEST_F(SettingsWindowTest, OpacityAppliesAtOnceAndAccentSwatchesMarkTheChoice) {
  QSlider* slider = general().opacity_slider();
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Home);
  EXPECT_EQ(general().opacity_label()->text(), "30%");
  EXPECT_NEAR(widget_.windowOpacity(), 0.3, 0.01);  // the window system keeps 8 bits
  EXPECT_DOUBLE_EQ(live_.snapshot().widget_opacity, 0.3);

  const std::size_t cyan = 3;
  ASSERT_STREQ(theme::ACCENT_PRESETS[cyan].name, "Cyan");
  QTest::mouseClick(general().swatch(cyan), Qt::LeftButton);
  EXPECT_EQ(live_.snapshot().accent_color, theme::ACCENT_PRESETS[cyan].accent);
  for (std::size_t i = 0; i < theme::ACCENT_PRESETS.size(); ++i)
    EXPECT_EQ(general().swatch(static_cast<int>(i))->property("marked").toBool(), i == cyan) << i;
  theme::set_accent(theme::ACCENT_PRESETS[0].accent);
}

TEST_F(SettingsWindowTest, OstrelEntriesAreTrimmedAndAnEmptyProfileIsTheDefault) {
  live_.update([](Config& c) { c.terminal_requested_profile = "coding"; });
  window_->refresh_theme();
  QLineEdit* project = general().project_entry();
  QTest::keyClicks(project, "  ferrow  ");
  QTest::keyClick(project, Qt::Key_Return);
  QLineEdit* profile = general().profile_entry();
  profile->selectAll();
  QTest::keyClick(profile, Qt::Key_Delete);
  QTest::keyClick(profile, Qt::Key_Return);
  const Config saved = live_.snapshot();
  EXPECT_EQ(saved.terminal_project_id, "ferrow");
  EXPECT_EQ(saved.terminal_requested_profile, "default");
}

TEST(HotkeyKeyNamesTest, QtKeysBecomeTheNamesOfHotkeyStrings) {
  const std::pair<int, const char*> cases[] = {
      {Qt::Key_Space, "space"}, {Qt::Key_Enter, "enter"},  {Qt::Key_Backtab, "tab"}, {Qt::Key_F12, "f12"},
      {Qt::Key_A, "a"},         {Qt::Key_Exclam, "!"},     {Qt::Key_Shift, ""},      {Qt::Key_CapsLock, ""},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(hotkey_key_name(key), name) << key;
}

}  // namespace
}  // namespace talvix::ui
