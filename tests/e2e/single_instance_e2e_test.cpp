// One program per user session: a second start hands its request to the running one and ends;
// a start after a crash takes the session over.

#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "program_run.h"
#include "x11_support.h"

namespace talvix::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* WIDGET_TITLE = "Talvix";
constexpr const char* TARGET_TITLE = "Talvix test target";

// Whether the window titled `upper` is stacked above the one titled `lower`.
bool stacked_above(const std::string& upper, const std::string& lower) {
  const auto titles = stacking_titles();
  const auto top = std::find(titles.begin(), titles.end(), upper);
  const auto bottom = std::find(titles.begin(), titles.end(), lower);
  return top != titles.end() && bottom != titles.end() && top > bottom;
}

std::string hotkey_registered() { return std::string("Hotkey '") + HOTKEY + "' registered"; }

TEST(SingleInstanceTest, ALaterStartRaisesTheRunningOneAndEnds) {
  ProgramHome home;
  // Not on top: another window can then cover the widget, and the request must raise it.
  home.write_config({{"hotkey", HOTKEY}, {"always_on_top", false}});
  ProgramRun first(home);
  ASSERT_TRUE(first.widget()) << first.log();
  ASSERT_TRUE(first.wait_for(hotkey_registered())) << first.log();
  TextTarget target;
  ASSERT_TRUE(wait_until([] { return stacked_above(TARGET_TITLE, WIDGET_TITLE); }))
      << ::testing::PrintToString(stacking_titles());

  {
    ProgramRun second(home);
    EXPECT_EQ(second.wait_for_exit(), 0) << second.log();
    EXPECT_EQ(second.count("[INFO]"), 1) << second.log();
    EXPECT_EQ(second.count("Talvix is already running — asked it to show its widget"), 1) << second.log();
    EXPECT_EQ(second.count("Hotkey"), 0) << second.log();
  }
  EXPECT_TRUE(wait_until([] { return stacked_above(WIDGET_TITLE, TARGET_TITLE); }))
      << ::testing::PrintToString(stacking_titles());

  {
    ProgramRun settings(home, {}, {"--settings"});
    EXPECT_EQ(settings.wait_for_exit(), 0) << settings.log();
    EXPECT_EQ(settings.count("asked it to open its settings"), 1) << settings.log();
  }
  EXPECT_TRUE(wait_until([&] { return mapped_windows(first.pid()).size() == 2; })) << first.log();

  EXPECT_EQ(first.count(hotkey_registered()), 1);
  EXPECT_EQ(first.terminate(), 0) << first.log();
}

TEST(SingleInstanceTest, AStartAfterACrashTakesTheSessionOver) {
  ProgramHome home;
  home.write_config({{"hotkey", HOTKEY}});
  {
    ProgramRun crashed(home);
    ASSERT_TRUE(crashed.widget()) << crashed.log();
    ASSERT_EQ(::kill(crashed.pid(), SIGKILL), 0);
    crashed.wait_for_exit();
  }
  ProgramRun next(home);
  EXPECT_TRUE(next.widget()) << next.log();
  EXPECT_TRUE(next.wait_for(hotkey_registered())) << next.log();
  EXPECT_EQ(next.terminate(), 0) << next.log();
}

}  // namespace
}  // namespace talvix::testing
