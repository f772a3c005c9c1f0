/*
 * Translates Qt key codes into the names used in hotkey strings and builds a combination from a
 * run of key presses. HotkeyCapture gathers modifiers in a set until another named key arrives,
 * then joins them in a fixed order. hotkey_problem() tests a finished string with the platform's
 * own parsers.
 */
#include "ui/settings/hotkey_capture.h"

#include <array>

#include <QChar>
#include <QString>

#include "platform/base.h"
#include "platform/hotkeys.h"

namespace talvix::ui {
namespace {

constexpr std::array<const char*, 4> MODIFIER_ORDER = {"ctrl", "shift", "alt", "win"};

}  // namespace

std::optional<std::string> modifier_name(int qt_key, bool swapped) {
  // Only these two keys trade names; the rest share the switch below. With swapped set,
  // Key_Control gives "win", otherwise "ctrl".
  if (swapped && qt_key == Qt::Key_Control) return "win";
  if (swapped && qt_key == Qt::Key_Meta) return "ctrl";
  switch (qt_key) {
    case Qt::Key_Control: return "ctrl";
    case Qt::Key_Shift: return "shift";
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return "alt";
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return "win";
    default: return std::nullopt;
  }
}

std::string hotkey_key_name(int qt_key) {
  // The swap doesn't matter here: it changes a modifier's name, never whether the key is one.
  if (modifier_name(qt_key)) return "";
  switch (qt_key) {
    case Qt::Key_Space: return "space";
    case Qt::Key_Return:
    case Qt::Key_Enter: return "enter";
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab.
    case Qt::Key_Backtab: return "tab";
    case Qt::Key_Backspace: return "backspace";
    case Qt::Key_Delete: return "delete";
    case Qt::Key_Escape: return "escape";
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    default: break;
  }
  // The F key codes are consecutive, so Key_F9 gives 8 + 1, "f9".
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F35) return "f" + std::to_string(qt_key - Qt::Key_F1 + 1);
  // Qt gives a printable key its character's code, the shifted one for a shifted key ("!").
  if (qt_key > 0x20 && qt_key <= 0xff && qt_key != 0x7f) return QString(QChar(qt_key)).toLower().toStdString();
  // Characters above 0xff and the remaining special keys end here, and press() keeps waiting.
  return "";
}

std::string hotkey_problem(const std::string& hotkey, const std::string& mode) {
  try {
    // Any mode other than "push_to_talk" is checked as a toggle. The parsers' HotkeyError is
    // caught too; other exceptions pass through.
    platform::check_global_hotkey(mode == "push_to_talk" ? platform::_parse_ptt_keys(hotkey)
                                                        : platform::_parse_hook_combination(platform::_convert_hotkey(hotkey)));
    return "";
  } catch (const platform::HotkeyError& e) {
    return e.what();
  }
}

HotkeyCapture::Outcome HotkeyCapture::press(int qt_key, Qt::KeyboardModifiers modifiers) {
  if (const auto modifier = modifier_name(qt_key, swapped_)) {
    held_.insert(*modifier);
    return Outcome::Continue;  // a modifier alone never ends a capture
  }
  const std::string key = hotkey_key_name(qt_key);
  // Cancels whatever modifiers are held, so no combination with Escape can be recorded.
  if (key == "escape") return Outcome::Cancelled;
  if (key.empty()) return Outcome::Continue;
  // Two sources are joined: the event's flags cover modifiers whose own press was not seen, and
  // held_ supplies "win" where the keys aren't swapped, since Meta isn't read from the flags
  // there.
  std::set<std::string> pressed = held_;
  if (modifiers & Qt::ControlModifier) pressed.insert(swapped_ ? "win" : "ctrl");
  if (swapped_ && (modifiers & Qt::MetaModifier)) pressed.insert("ctrl");
  if (modifiers & Qt::ShiftModifier) pressed.insert("shift");
  if (modifiers & Qt::AltModifier) pressed.insert("alt");
  hotkey_.clear();
  // Shift, then Ctrl, then Space still gives "ctrl+shift+space".
  for (const char* modifier : MODIFIER_ORDER) {
    if (pressed.contains(modifier)) hotkey_ += std::string(modifier) + "+";
  }
  hotkey_ += key;
  // The next capture starts empty; releasing the modifiers afterwards erases nothing, which is
  // harmless for a set.
  held_.clear();
  return Outcome::Captured;
}

void HotkeyCapture::release(int qt_key) {
  if (const auto modifier = modifier_name(qt_key, swapped_)) held_.erase(*modifier);
}

}  // namespace talvix::ui
