/*
 * Checks how argument lists turn into an action and its options, by running a table of cases
 * through parse_command_line() and comparing all six fields each time, so a case also fails when a
 * field it does not mention is set.
 */
#include "command_line.h"

#include <gtest/gtest.h>

namespace talvix {
namespace {

using Action = CommandLine::Action;

TEST(CommandLineTest, Arguments) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    bool verbose;
    std::string error;
    // The fields from here on have defaults, so a row can leave them out. They are filled by
    // position, which is why a row with a trigger spells out both booleans first.
    bool open_settings = false;
    bool autostart = false;
    std::string trigger = "";
  };
  // Several rows fix what wins. Help beats an unknown argument, --version beats --autostart
  // although the "on" is still stored, and the last --autostart counts. Repeating one trigger is
  // fine, but two different ones are an error that keeps the first, "press".
  const Case cases[] = {
      {{}, Action::Run, false, ""},
      {{"-v"}, Action::Run, true, ""},
      {{"--verbose"}, Action::Run, true, ""},
      {{"--version"}, Action::ShowVersion, false, ""},
      {{"--bogus", "x"}, Action::Error, false, "unrecognized arguments: --bogus x"},
      {{"--bogus", "-h"}, Action::ShowHelp, false, ""},
      {{"--verb"}, Action::Error, false, "unrecognized arguments: --verb"},
      {{"--settings", "-v"}, Action::Run, true, "", true},
      {{"--autostart", "on"}, Action::SetAutostart, false, "", false, true},
      {{"--autostart", "off", "-v"}, Action::SetAutostart, true, "", false, false},
      {{"--autostart"}, Action::Error, false, "argument --autostart: expected 'on' or 'off'"},
      {{"--autostart", "yes"}, Action::Error, false, "argument --autostart: expected 'on' or 'off'"},
      {{"--version", "--autostart", "on"}, Action::ShowVersion, false, "", false, true},
      {{"--autostart", "on", "--autostart", "off"}, Action::SetAutostart, false, "", false, false},
      {{"--toggle"}, Action::Trigger, false, "", false, false, "toggle"},
      {{"-v", "--press"}, Action::Trigger, true, "", false, false, "press"},
      {{"--release", "--release"}, Action::Trigger, false, "", false, false, "release"},
      {{"--press", "--release"}, Action::Error, false, "argument --release: not allowed with argument --press", false, false,
       "press"},
  };
  for (const auto& c : cases) {
    const CommandLine parsed = parse_command_line(c.args);
    EXPECT_EQ(parsed.action, c.action) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.verbose, c.verbose) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error, c.error) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.open_settings, c.open_settings) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.autostart, c.autostart) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.trigger, c.trigger) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace talvix
