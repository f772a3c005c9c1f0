#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>

#include "command_line.h"
#include "config.h"
#include "core/cuda_library_path.h"
#include "core/log.h"
#include "version.h"

int main(int argc, char** argv) {
  using talvix::CommandLine;
  const CommandLine command_line = talvix::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  switch (command_line.action) {
    case CommandLine::Action::ShowHelp:
      std::cout << talvix::help_text();
      return 0;
    case CommandLine::Action::ShowVersion:
      std::cout << "talvix " << talvix::VERSION << "\n";
      return 0;
    case CommandLine::Action::Error:
      std::cerr << talvix::usage_text() << "talvix: error: " << command_line.error << "\n";
      return 2;
    case CommandLine::Action::Run:
      break;
  }

  talvix::log::setup_logging(command_line.verbose);
  // Before any other thread exists and before the speech runtime loads its backends.
  talvix::_add_cuda_dll_dirs();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Talvix");

  const talvix::Config config = talvix::config::load();
  talvix::log::get("talvix.main")
      ->info("Starting Talvix — model={} device={} hotkey={} mode={}", config.model_size, config.device,
             config.hotkey, config.mode);
  return 0;
}
