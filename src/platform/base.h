#pragma once
// The three jobs that differ between operating systems: how the floating widget behaves as a
// window, how finished text reaches the focused application, and how the global hotkey is
// watched. Everything else in the program talks to these interfaces only.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

class QWidget;

namespace talvix::platform {

class WindowManager {
 public:
  virtual ~WindowManager() = default;
  // Keeps `window` (the widget's top-level window) above all ordinary windows. Failures reach
  // the caller.
  virtual void apply_always_on_top(QWidget* window) = 0;
  // Showing or clicking `window` must not take the keyboard focus from the application being
  // dictated into. Never throws: failures are logged.
  virtual void apply_no_focus_steal(QWidget* window) = 0;
  // Clips the native window to corners of `radius` pixels; safe to call after every resize.
  // Never throws.
  virtual void apply_rounded_corners(QWidget* window, int radius) = 0;

  // The window that has the keyboard focus, as the system names it; 0 when there is none or
  // the system cannot tell. With activate_window, a dialog of the program that took the focus
  // hands it back to where the user was. Never throws; without an implementation, 0.
  virtual std::uint64_t active_window() { return 0; }
  // Gives the keyboard focus to `window` (from active_window()); nothing for 0. Never throws.
  virtual void activate_window(std::uint64_t /*window*/) {}
};

class TextInjector {
 public:
  virtual ~TextInjector() = default;
  // Puts UTF-8 `text` into the focused input field of the foreground application, as if typed or
  // pasted, and returns once the user's clipboard is back; called on the UI thread it returns at
  // once instead and the text follows. Never throws: failures are logged. Safe to call from
  // any thread; concurrent calls run one after the other.
  virtual void inject(const std::string& text) = 0;
};

// Why start() could not begin listening; the message is meant for the log.
class HotkeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HotkeyListener {
 public:
  using Callback = std::function<void()>;

  virtual ~HotkeyListener() = default;
  // Stores the hotkey string ("ctrl+shift+space") and the callbacks; call before start() only.
  // `on_release` may be empty; toggle mode never calls it.
  virtual void register_hotkey(const std::string& hotkey, Callback on_press, Callback on_release = {}) = 0;
  // Begins listening in the mode given at construction. Throws HotkeyError when the hotkey or
  // the system cannot be used. Callbacks then run on a thread of the listener, never on the UI
  // thread. A listener is started at most once.
  virtual void start() = 0;
  // Ends listening and releases every system registration; no callback runs after it returns.
  virtual void stop() = 0;
};

}  // namespace talvix::platform
