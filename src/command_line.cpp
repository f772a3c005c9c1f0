#include "command_line.h"

namespace talvix {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine result;
  std::vector<std::string> unknown;
  for (const auto& arg : args) {
    if (arg == "-h" || arg == "--help") {
      // Help wins at once, as with any standard argument parser.
      result.action = CommandLine::Action::ShowHelp;
      return result;
    }
    if (arg == "-v" || arg == "--verbose") result.verbose = true;
    else if (arg == "--version") result.action = CommandLine::Action::ShowVersion;
    else unknown.push_back(arg);
  }
  if (!unknown.empty()) {
    result.action = CommandLine::Action::Error;
    result.error = "unrecognized arguments:";
    for (const auto& arg : unknown) result.error += " " + arg;
  }
  return result;
}

std::string usage_text() { return "usage: talvix [-h] [--verbose] [--version]\n"; }

std::string help_text() {
  return usage_text() +
         "\n"
         "Talvix: speak, and the words are typed into the focused application.\n"
         "\n"
         "options:\n"
         "  -h, --help     show this help message and exit\n"
         "  --verbose, -v  Enable DEBUG logging\n"
         "  --version      show program's version number and exit\n";
}

}  // namespace talvix
