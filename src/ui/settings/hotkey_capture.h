#pragma once
// Turns the key presses of the settings' "Record" into a hotkey string ("ctrl+shift+space"):
// modifiers are collected while held, the first other key ends the capture, Escape cancels.
// The names are those of hotkey strings; the modifiers are always written in the order ctrl,
// shift, alt, win, whatever the order of pressing.

#include <optional>
#include <set>
#include <string>

#include <Qt>

namespace talvix::ui {

// On macOS Qt reports the Command key as Qt::Key_Control with Qt::ControlModifier (so that its
// standard shortcuts say Cmd there) and the Control key as Qt::Key_Meta with Qt::MetaModifier.
// Hotkey strings name the keys themselves: Command is "win", Control is "ctrl".
#if defined(__APPLE__)
inline constexpr bool QT_SWAPS_CONTROL_AND_META = true;
#else
inline constexpr bool QT_SWAPS_CONTROL_AND_META = false;
#endif

// "ctrl", "shift", "alt" or "win" for a modifier key, else no value.
std::optional<std::string> modifier_name(int qt_key, bool swapped = QT_SWAPS_CONTROL_AND_META);

// The name a key has in hotkey strings: "space", "enter", "f9", a character in lower case
// ("a", "!"); "escape" for Escape; "" for a modifier or a key no hotkey can use.
std::string hotkey_key_name(int qt_key);

// Why `hotkey` cannot be registered in `mode` ("toggle" or "push_to_talk"), or "" when it can.
std::string hotkey_problem(const std::string& hotkey, const std::string& mode);

class HotkeyCapture {
 public:
  enum class Outcome { Continue, Captured, Cancelled };

  explicit HotkeyCapture(bool swapped = QT_SWAPS_CONTROL_AND_META) : swapped_(swapped) {}

  // A key went down; `modifiers` are those the event carries (Control, Shift, Alt; on macOS
  // also Meta, the Control key).
  Outcome press(int qt_key, Qt::KeyboardModifiers modifiers);
  void release(int qt_key);
  // The combination, once press() said Captured.
  const std::string& hotkey() const { return hotkey_; }

 private:
  bool swapped_;
  std::set<std::string> held_;
  std::string hotkey_;
};

}  // namespace talvix::ui
