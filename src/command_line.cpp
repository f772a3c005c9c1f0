/*
 * Reads the arguments in one left-to-right pass into a CommandLine and supplies the usage and help
 * texts. Help, a conflicting hotkey command and a bad --autostart value end the pass at once, so
 * whichever comes first decides. Unrecognized arguments are only collected, and judged after the
 * loop. An action is a single value, while the flags beside it add up independently.
 */
#include "command_line.h"

#include <iterator>

namespace talvix {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine result;
  std::vector<std::string> unknown;
  for (auto arg = args.begin(); arg != args.end(); ++arg) {
    if (*arg == "-h" || *arg == "--help") {
      // Help wins at once, as with any standard argument parser.
      result.action = CommandLine::Action::ShowHelp;
      return result;
    }
    if (*arg == "-v" || *arg == "--verbose") result.verbose = true;
    else if (*arg == "--version") result.action = CommandLine::Action::ShowVersion;
    else if (*arg == "--settings") result.open_settings = true;
    else if (*arg == "--toggle" || *arg == "--press" || *arg == "--release") {
      // The stored trigger has no dashes, so "--toggle --press" compares "toggle" with "press" and
      // fails, while "--toggle --toggle" passes.
      if (result.action == CommandLine::Action::Trigger && result.trigger != arg->substr(2)) {
        result.action = CommandLine::Action::Error;
        result.error = "argument " + *arg + ": not allowed with argument --" + result.trigger;
        return result;
      }
      // Only the default action gives way: "--version --toggle" still shows the version, though
      // the trigger is recorded.
      if (result.action == CommandLine::Action::Run) result.action = CommandLine::Action::Trigger;
      result.trigger = arg->substr(2);
    }
    else if (*arg == "--autostart") {
      // The option may be the last argument, so the end is tested before the next one is read.
      const bool has_value = std::next(arg) != args.end();
      const std::string value = has_value ? *std::next(arg) : "";
      if (value != "on" && value != "off") {
        result.action = CommandLine::Action::Error;
        result.error = "argument --autostart: expected 'on' or 'off'";
        return result;
      }
      // Steps over the value, which would otherwise count as an unknown argument on the next
      // round.
      ++arg;
      if (result.action == CommandLine::Action::Run) result.action = CommandLine::Action::SetAutostart;
      result.autostart = value == "on";
    } else unknown.push_back(*arg);
  }
  // Overrides whatever action was chosen: "--version foo bar" becomes an error ending in "foo
  // bar".
  if (!unknown.empty()) {
    result.action = CommandLine::Action::Error;
    result.error = "unrecognized arguments:";
    for (const auto& arg : unknown) result.error += " " + arg;
  }
  return result;
}

std::string usage_text() {
  return "usage: talvix [-h] [--verbose] [--version] [--settings] [--autostart {on,off}]\n"
         "              [--toggle | --press | --release]\n";
}

std::string help_text() {
  return usage_text() +
         "\n"
         "Talvix: speak, and the words are typed into the focused application.\n"
         "Only one Talvix runs per user session: a second start shows the running one's widget.\n"
         "\n"
         "options:\n"
         "  -h, --help            show this help message and exit\n"
         "  --verbose, -v         Enable DEBUG logging\n"
         "  --version             show program's version number and exit\n"
         "  --settings            open the settings window (of the Talvix already running)\n"
         "  --autostart {on,off}  start Talvix when you log in, or no longer; then exit\n"
         "  --toggle              start or stop dictation in the running Talvix (for a key\n"
         "                        bound in the compositor, on Wayland)\n"
         "  --press, --release    push-to-talk: the bound key went down, or up\n";
}

}  // namespace talvix
