/*
 * Gives the X11 tests their tools for waiting, for input and for looking at the screen. One
 * polling loop that keeps Qt events flowing carries the waiting: the pause, the worker helper and
 * the text target build on it. Input goes out through xdotool, while pixels, window positions and
 * atom properties are read over a short-lived X connection opened for each call. The text target
 * is a child process that reports through files in a temporary directory, and these are read
 * afresh at each query.
 */
#include "x11_support.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>

// Last: Xlib's macros (None, Bool, ...) clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talvix::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so it is evaluated at least once even with a timeout
  // of zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Without an application object there are no events to serve and the loop merely sleeps
    // between tests.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void settle(std::chrono::milliseconds duration) {
  // The condition never holds, so the wait runs for its full duration.
  wait_until([] { return false; }, duration);
}

void run_on_worker(const std::function<void()>& job) {
  std::atomic<bool> done = false;
  std::thread worker([&] {
    job();
    done = true;
  });
  // This wait only keeps events served; the join below is what guarantees that the job has ended
  // before the captured locals go.
  wait_until([&] { return done.load(); }, std::chrono::seconds(30));
  worker.join();
}

bool xdotool(const QStringList& arguments) { return QProcess::execute("xdotool", arguments) == 0; }

bool click_at(QPoint at, int button) {
  return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
}

QColor screen_pixel(QPoint at) {
  Display* display = XOpenDisplay(nullptr);
  XImage* image = XGetImage(display, DefaultRootWindow(display), at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  XCloseDisplay(display);
  // Takes the pixel as 0xRRGGBB: 0x336699 becomes red 51, green 102, blue 153.
  return QColor(static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                static_cast<int>(pixel & 0xff));
}

QPoint window_position(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  int x = 0;
  int y = 0;
  ::Window child = 0;
  // Maps the window's own origin to root coordinates, which stays right when a window manager has
  // put the window inside a frame.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  XCloseDisplay(display);
  return QPoint(x, y);
}

std::vector<std::string> atom_property(unsigned long window, const char* name) {
  Display* display = XOpenDisplay(nullptr);
  std::vector<std::string> names;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so at most 64 atoms are read.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                         &remaining, &data) == Success && data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* atom_name = XGetAtomName(display, atoms[i]);
      names.emplace_back(atom_name);
      XFree(atom_name);
    }
    XFree(data);
  }
  XCloseDisplay(display);
  return names;
}

TextTarget::TextTarget() {
  process_.setProgram(TALVIX_TEXT_TARGET);
  process_.setArguments({QString::fromStdString((dir_.path() / "text").string()),
                         QString::fromStdString((dir_.path() / "focus").string()),
                         QString::fromStdString((dir_.path() / "keys").string())});
  process_.setProcessChannelMode(QProcess::ForwardedChannels);
  process_.start();
  // Returns only once the field has the focus, so a test can type straight away.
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
  // The result is dropped on purpose: after a timeout the caller gets the actual text to compare.
  wait_until([&] { return text() == expected; });
  return text();
}

std::string TextTarget::text() const { return read_text(dir_.path() / "text"); }

std::string TextTarget::key_presses() const { return read_text(dir_.path() / "keys"); }

bool TextTarget::has_focus() const {
  const std::string changes = read_text(dir_.path() / "focus");
  // The file is a log of focus changes, so its last line is the current state: "in, out, in" means
  // focused, with one loss.
  return changes.ends_with("in\n");
}

int TextTarget::focus_losses() const {
  const std::string changes = read_text(dir_.path() / "focus");
  int losses = 0;
  for (std::size_t at = changes.find("out\n"); at != std::string::npos; at = changes.find("out\n", at + 1)) ++losses;
  return losses;
}

}  // namespace talvix::testing
