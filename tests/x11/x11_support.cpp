#include "x11_support.h"

#include <stdexcept>
#include <thread>

#include <QCoreApplication>

namespace talvix::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void settle(std::chrono::milliseconds duration) {
  wait_until([] { return false; }, duration);
}

bool xdotool(const QStringList& arguments) { return QProcess::execute("xdotool", arguments) == 0; }

TextTarget::TextTarget() {
  process_.setProgram(TALVIX_TEXT_TARGET);
  process_.setArguments({QString::fromStdString((dir_.path() / "text").string()),
                         QString::fromStdString((dir_.path() / "focus").string())});
  process_.setProcessChannelMode(QProcess::ForwardedChannels);
  process_.start();
  if (!process_.waitForStarted() || !wait_until([&] { return has_focus(); }))
    throw std::runtime_error("the test target did not get the keyboard focus");
}

TextTarget::~TextTarget() {
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished();
  }
}

std::string TextTarget::wait_for_text(const std::string& expected) {
  wait_until([&] { return text() == expected; });
  return text();
}

std::string TextTarget::text() const { return read_text(dir_.path() / "text"); }

bool TextTarget::has_focus() const { return read_text(dir_.path() / "focus") == "in"; }

}  // namespace talvix::testing
