#pragma once
// Helpers for the tests and benchmarks that run against a private X server.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QPoint>
#include <QProcess>
#include <QStringList>

#include "test_support.h"

namespace talvix::testing {

// Waits until `condition` holds, serving this thread's Qt events meanwhile (the clipboard's
// owner must answer paste requests). False when `timeout` passed first.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Serves Qt events for a while, so that events already under way are handled before a test
// checks that something did not happen.
void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(300));

// Runs `job` on a worker thread and waits for it, serving this (the UI) thread's events
// meanwhile: a text injection needs the UI thread for the clipboard.
void run_on_worker(const std::function<void()>& job);

// Runs xdotool with `arguments` (one command line of its chained commands) and waits for it.
// False when it fails.
bool xdotool(const QStringList& arguments);

// Moves the pointer to `at` (screen coordinates) and clicks `button` there (1 left, 3 right).
bool click_at(QPoint at, int button = 1);

// What the screen shows at `at`; without a compositing manager that is the root window's image.
QColor screen_pixel(QPoint at);

// The atoms listed in an atom-valued property of `window` (say _NET_WM_STATE), read from a
// connection of our own.
// Where the X server has the window's top-left corner, on the screen.
QPoint window_position(unsigned long window);

std::vector<std::string> atom_property(unsigned long window, const char* name);

// The test application with a text field, started with the keyboard focus.
class TextTarget {
 public:
  // Throws std::runtime_error when the field does not get the focus.
  TextTarget();
  ~TextTarget();
  TextTarget(const TextTarget&) = delete;
  TextTarget& operator=(const TextTarget&) = delete;

  // The field's text once it equals `expected`, or whatever it holds when waiting ran out.
  std::string wait_for_text(const std::string& expected);
  std::string text() const;
  // Every key press the field received, a line each ("Ctrl+Shift+Space"), modifiers included.
  std::string key_presses() const;
  bool has_focus() const;
  // How often the field has lost the focus since it first had it.
  int focus_losses() const;

 private:
  TempDir dir_;
  QProcess process_;
};

}  // namespace talvix::testing
