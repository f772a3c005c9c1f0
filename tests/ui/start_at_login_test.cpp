// The General tab's "Start Talvix when I log in" switch: it writes and removes the XDG
// autostart entry, and shows whether the entry is there each time the tab shows.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "fake_settings_host.h"
#include "platform/freedesktop/autostart.h"
#include "test_support.h"
#include "ui/components/toggle_switch.h"
#include "ui/settings/general_tab.h"

namespace talvix::ui {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

class StartAtLoginTest : public ::testing::Test {
 protected:
  fs::path entry() const { return home_.path() / "autostart" / "talvix.desktop"; }

  std::unique_ptr<GeneralTab> open_tab() {
    auto tab = std::make_unique<GeneralTab>(host_);
    tab->show();
    return tab;
  }

  TempDir home_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME", home_.path().string()};
  testing::FakeSettingsHost host_;
};

TEST_F(StartAtLoginTest, TheSwitchWritesAndRemovesTheEntry) {
  auto tab = open_tab();
  ASSERT_FALSE(tab->login_switch()->isChecked());

  QTest::mouseClick(tab->login_switch(), Qt::LeftButton);
  ASSERT_TRUE(fs::exists(entry()));
  const std::string text = testing::read_text(entry());
  EXPECT_NE(text.find("Exec=" + fs::read_symlink("/proc/self/exe").string() + "\n"), std::string::npos) << text;
  EXPECT_EQ(autostart::entry_path(), entry());

  QTest::mouseClick(tab->login_switch(), Qt::LeftButton);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(tab->login_message()->isHidden());
  EXPECT_TRUE(host_.saved.empty()) << "the entry is the setting, not config.json";
}

TEST_F(StartAtLoginTest, TheSwitchShowsAnEntryMadeOrRemovedElsewhere) {
  auto tab = open_tab();
  autostart::set_enabled(true);  // as `talvix --autostart on` would
  tab->hide();
  tab->show();
  EXPECT_TRUE(tab->login_switch()->isChecked());

  fs::remove(entry());
  tab->hide();
  tab->show();
  EXPECT_FALSE(tab->login_switch()->isChecked());
}

TEST_F(StartAtLoginTest, AnEntryThatCannotBeWrittenLeavesTheSwitchOffAndSaysWhy) {
  testing::write_text(home_.path() / "autostart", "a file where the directory should be");
  auto tab = open_tab();
  QTest::mouseClick(tab->login_switch(), Qt::LeftButton);
  EXPECT_FALSE(tab->login_switch()->isChecked());
  EXPECT_FALSE(tab->login_message()->isHidden());
}

}  // namespace
}  // namespace talvix::ui
