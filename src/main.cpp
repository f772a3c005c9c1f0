#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "app.h"
#include "command_line.h"
#include "core/base/log.h"
#include "core/base/version.h"
#include "core/records/config.h"
#include "core/services/diagnostics.h"
#include "core/speech/gpu/cuda_library_path.h"
#include "core/speech/openmp_wait.h"
#include "display_check.h"
#include "exit_signals.h"
#include "platform/freedesktop/autostart.h"
#include "single_instance.h"
#include "ui/app_icon.h"
#if defined(_WIN32)
#include "platform/windows/elevation.h"
#include "platform/windows/platform.h"
#endif

namespace {

// Ends the process without destroying anything: before the application object is whole, or
// when a background thread that would not stop (a driver call that never returns) may still
// use the controller's objects.
[[noreturn]] void exit_now(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// Before the controller exists, a failure ends the start at once.
[[noreturn]] void fail_startup(const std::string& reason) {
  talvix::log::get("talvix.main")->error("Startup failed: {}", reason);
  exit_now(1);
}

// Qt ends the process with abort() after a fatal message, such as a platform plugin that
// cannot start. While the application object is made, that is a start-up failure like any other.
QtMessageHandler qt_message_handler = nullptr;
void fail_startup_on_fatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) fail_startup(message.toStdString());
  if (qt_message_handler) qt_message_handler(type, context, message);
}

int set_autostart(bool enabled) {
  auto logger = talvix::log::get("talvix.main");
  try {
    talvix::autostart::set_enabled(enabled);
  } catch (const std::exception& e) {
    logger->error("Could not change the start at login: {}", e.what());
    return 1;
  }
  logger->info("Start at login {}: {}", enabled ? "on" : "off", talvix::autostart::entry_path().string());
  return 0;
}

// The exit status to end with when another Talvix runs, or nullopt to run: this process is the
// session's instance, or the check could not be made (a second copy is then the lesser harm).
std::optional<int> handle_running_instance(const talvix::InstanceClaim& claim, const std::string& request) {
  using Outcome = talvix::InstanceClaim::Outcome;
  auto logger = talvix::log::get("talvix.main");
  switch (claim.outcome) {
    case Outcome::HandedOver:
      if (claim.detail != "ok") {
        logger->error("The running Talvix refused '{}': {}", request, claim.detail);
        return 1;
      }
      logger->info("Talvix is already running — asked it to {}",
                   request == "settings" ? "open its settings" : "show its widget");
      return 0;
    case Outcome::NoAnswer:
      logger->error("Startup failed: {}", claim.detail);
      return 1;
    case Outcome::Unavailable:
      logger->warn("Cannot make sure that only one Talvix runs: {}", claim.detail);
      return std::nullopt;
    case Outcome::Claimed:
      break;
  }
  return std::nullopt;
}

// A start while Talvix runs only hands its request over the session's socket, which needs no
// display: `talvix --settings` works from a terminal without one. Asked before anything that
// needs the display; nullopt when no Talvix answers, and this start goes on to run.
std::optional<int> hand_over_to_running_instance(int argc, char** argv, const std::string& request) {
  std::optional<std::string> answer;
  {
    QCoreApplication application(argc, argv);
    answer = talvix::send_instance_command(request, std::chrono::seconds(2));
  }
  if (!answer) return std::nullopt;
  return handle_running_instance({.outcome = talvix::InstanceClaim::Outcome::HandedOver, .detail = *answer}, request);
}

// A hotkey command for the running Talvix, from a key bound in the compositor. It must be quick,
// so it needs no display, and it never starts a Talvix of its own.
int send_trigger(int argc, char** argv, const std::string& trigger) {
  QCoreApplication application(argc, argv);
  auto logger = talvix::log::get("talvix.main");
  const auto answer = talvix::send_instance_command(trigger, std::chrono::seconds(2));
  if (!answer) {
    logger->error("Talvix is not running: start it, then --{} reaches it", trigger);
    return 1;
  }
  if (*answer != "ok") {
    logger->error("The running Talvix refused '{}': {}", trigger, *answer);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  talvix::openmp_wait::adopt(argv);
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
    case CommandLine::Action::SetAutostart:
    case CommandLine::Action::Trigger:
      break;
  }

  talvix::log::setup_logging(command_line.verbose);
  if (command_line.action == CommandLine::Action::SetAutostart) return set_autostart(command_line.autostart);
  if (command_line.action == CommandLine::Action::Trigger) return send_trigger(argc, argv, command_line.trigger);
  const std::string request = command_line.open_settings ? "settings" : "show";
  if (const auto status = hand_over_to_running_instance(argc, argv, request)) return *status;
#if defined(_WIN32)
  // Keys sent to an elevated terminal are dropped unless this process is elevated too; the
  // offer comes before the configuration loads, and Yes ends this process here.
  talvix::platform::route_windows_log();
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i], argv[i] + std::strlen(argv[i]));
  talvix::platform::win32::_check_elevation(arguments);
#endif
  // Before any other thread exists and before the speech runtime loads its backends.
  talvix::_add_cuda_dll_dirs();
  // The widget repaints a few small rectangles several times a second. Through X11 shared
  // memory every paint first waits for the X server to finish the previous one, a round trip
  // that costs more than sending the few pixels over the connection. A user's own choice stays.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  talvix::prefer_xwayland();
  if (const auto problem = talvix::display_problem()) fail_startup(*problem);
  qt_message_handler = qInstallMessageHandler(fail_startup_on_fatal);
  QApplication application(argc, argv);
  qInstallMessageHandler(qt_message_handler);
  QApplication::setApplicationName("Talvix");
  QApplication::setWindowIcon(talvix::ui::app_icon());
  QApplication::setQuitOnLastWindowClosed(false);

  // Before the hotkey listener exists: a second program must never listen for it too. (One may
  // have started since the hand-over above found none.)
  const talvix::InstanceClaim claim = talvix::claim_instance(request);
  if (const auto status = handle_running_instance(claim, request)) return *status;

  const talvix::Config config = talvix::config::load();
  talvix::diagnostics::init_sentry_if_enabled({.enabled = config.sentry_enabled, .version = talvix::VERSION});
  auto logger = talvix::log::get("talvix.main");
  logger->info("Starting Talvix — model={} device={} hotkey={} mode={}", config.model_size, config.device,
               config.hotkey, config.mode);

  int status = 0;
  std::unique_ptr<talvix::App> app;
  try {
    app = std::make_unique<talvix::App>(config);
    if (claim.server) app->serve(*claim.server);
    if (command_line.open_settings) {
      // Once the event loop runs, like any later request.
      QTimer::singleShot(0, &application, [app = app.get()] { app->open_settings(); });
    }
    talvix::watch_exit_signals([app = app.get()](bool interrupted) { app->request_exit(interrupted); });
    status = app->run();
  } catch (const std::exception& e) {
    logger->error("Startup failed: {}", e.what());
    talvix::diagnostics::capture_exception(e, {{"phase", "startup"}, {"version", talvix::VERSION}});
    status = 1;
  }
  talvix::diagnostics::flush(std::chrono::seconds(2));
  if (app && !app->background_work_ended()) exit_now(status);
  app.reset();
  return status;
}
