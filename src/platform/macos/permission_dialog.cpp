/*
 * Builds a one-button AppleScript dialog and runs it in an osascript child process, blocking the
 * calling thread until the user answers or the bound runs out. run_osascript reports trouble by
 * throwing, and _request_accessibility_permission turns that into a log warning.
 */
#include "platform/macos/permission_dialog.h"

#include <stdexcept>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include "core/base/log.h"

namespace talvix::platform {
namespace {

// Each \n is a backslash and an n in the script itself; AppleScript makes line breaks of them.
constexpr const char* MESSAGE =
    R"(Talvix needs Accessibility permission to register global hotkeys.\n\nPlease go to:\n)"
    R"(System Settings → Privacy & Security → Accessibility\nand enable Talvix, then restart the app.)";

void run_osascript(const std::string& script, std::chrono::milliseconds bound) {
  QProcess process;
  process.setProgram(QStringLiteral("osascript"));
  // The script is passed as one argument with no shell in between, so its quotes and backslashes
  // reach osascript unchanged.
  process.setArguments({QStringLiteral("-e"), QString::fromStdString(script)});
  process.setStandardInputFile(QProcess::nullDevice());
  // One deadline covers both waits: if starting takes 200 ms of a 30000 ms bound, about 29800 ms
  // remain for the user's answer.
  const QDeadlineTimer deadline(bound.count());
  process.start();
  if (!process.waitForStarted(static_cast<int>(deadline.remainingTime())))
    throw std::runtime_error("cannot start osascript: " + process.errorString().toStdString());
  // Its exit status says nothing worth knowing: the user's click ends it.
  if (!process.waitForFinished(static_cast<int>(deadline.remainingTime()))) {
    process.kill();
    // kill() does not wait for the child to end; without this wait the QProcess could be destroyed
    // while the child still runs.
    process.waitForFinished();
    throw std::runtime_error("osascript did not finish within " + std::to_string(bound.count()) + " ms and was ended");
  }
}

}  // namespace

std::string accessibility_dialog_script() {
  return std::string("display dialog \"") + MESSAGE +
         R"(" buttons {"OK"} default button "OK" with title "Accessibility Permission Required" with icon caution)";
}

void _request_accessibility_permission(std::chrono::milliseconds bound) {
  try {
    run_osascript(accessibility_dialog_script(), bound);
  } catch (const std::exception& e) {
    log::get("talvix.platform.macos")->warn("Could not show accessibility dialog: {}", e.what());
  }
}

}  // namespace talvix::platform
