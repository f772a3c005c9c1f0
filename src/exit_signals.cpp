#include "exit_signals.h"

#if defined(_WIN32)

namespace talvix {
// Console control events are not wired up on Windows yet; the default handling ends the process.
void watch_exit_signals(std::function<void(bool)>) {}
}  // namespace talvix

#else

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace talvix {
namespace {

int signal_pipe[2] = {-1, -1};

// Only async-signal-safe work here: hand the signal number to the UI thread.
void forward_signal(int number) {
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
}

}  // namespace

void watch_exit_signals(std::function<void(bool interrupted)> on_signal) {
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [on_signal = std::move(on_signal)] {
    char byte = 0;
    while (::read(signal_pipe[0], &byte, 1) == 1) on_signal(byte == SIGINT);
  });
  struct sigaction action {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace talvix

#endif
