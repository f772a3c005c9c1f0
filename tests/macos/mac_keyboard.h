#pragma once
// The keyboard a test presses on the fake desktop: Apple's virtual key codes (HIToolbox's kVK_
// constants) and the events the system makes of a press or a release.

#include <map>

#include "fake_quartz.h"

namespace mac_keyboard {

inline constexpr CGKeyCode K = 0x28, V = 0x09, ONE = 0x12, SPACE = 0x31, F5 = 0x60;
inline constexpr CGKeyCode CONTROL = 0x3B, RIGHT_CONTROL = 0x3E, SHIFT = 0x38, RIGHT_SHIFT = 0x3C;
inline constexpr CGKeyCode OPTION = 0x3A, RIGHT_OPTION = 0x3D, COMMAND = 0x37, RIGHT_COMMAND = 0x36;

// The flag a modifier key sets while it is held; 0 for other keys.
inline CGEventFlags flag_of(CGKeyCode key) {
  static const std::map<CGKeyCode, CGEventFlags> flags = {
      {CONTROL, kCGEventFlagMaskControl},   {RIGHT_CONTROL, kCGEventFlagMaskControl},
      {SHIFT, kCGEventFlagMaskShift},       {RIGHT_SHIFT, kCGEventFlagMaskShift},
      {OPTION, kCGEventFlagMaskAlternate},  {RIGHT_OPTION, kCGEventFlagMaskAlternate},
      {COMMAND, kCGEventFlagMaskCommand},   {RIGHT_COMMAND, kCGEventFlagMaskCommand},
  };
  const auto found = flags.find(key);
  return found == flags.end() ? 0 : found->second;
}

// A modifier arrives as a change of the flags (its flag on while pressed), any other key as a
// key press or release. Returns whether the tap saw it.
inline bool press(CGKeyCode key) {
  const CGEventFlags flag = flag_of(key);
  return flag ? fake_quartz::deliver(kCGEventFlagsChanged, key, flag) : fake_quartz::deliver(kCGEventKeyDown, key);
}

inline bool release(CGKeyCode key) {
  return flag_of(key) ? fake_quartz::deliver(kCGEventFlagsChanged, key, 0) : fake_quartz::deliver(kCGEventKeyUp, key);
}

}  // namespace mac_keyboard
