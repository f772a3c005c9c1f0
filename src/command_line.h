#pragma once
// The program's command line: --verbose/-v, --version, -h/--help, --settings, --autostart, and
// the hotkey commands --toggle, --press, --release.

#include <string>
#include <vector>

namespace talvix {

struct CommandLine {
  enum class Action { Run, ShowVersion, ShowHelp, SetAutostart, Trigger, Error };
  Action action = Action::Run;
  bool verbose = false;
  bool open_settings = false;  // --settings: open the settings window (of the running program)
  bool autostart = false;      // for Action::SetAutostart: on or off
  std::string trigger;         // for Action::Trigger: "toggle", "press" or "release"
  std::string error;           // for Action::Error
};

CommandLine parse_command_line(const std::vector<std::string>& args);

std::string usage_text();  // the one-line usage
std::string help_text();   // usage plus the option list

}  // namespace talvix
