/*
 * Turns changes of the tracked combination into callback calls on the calling thread, logging
 * standard exceptions there.
 */
#include "platform/hotkey_callback.h"

#include <exception>

#include "core/base/log.h"

namespace talvix::platform {

void run_hotkey_callback(const HotkeyListener::Callback& callback, const char* logger_name) {
  try {
    if (callback) callback();
  } catch (const std::exception& e) {
    log::get(logger_name)->error("Hotkey callback failed: {}", e.what());
  }
}

void report_combo_change(ComboTracker::Change change, bool push_to_talk, const HotkeyListener::Callback& on_press,
                         const HotkeyListener::Callback& on_release, const char* logger_name) {
  if (change == ComboTracker::Change::Activated) {
    if (push_to_talk) log::get(logger_name)->debug("PTT activated");
    // Both modes act here. In toggle mode a release matches neither branch, so pressing and
    // letting go once gives one call, not two.
    run_hotkey_callback(on_press, logger_name);
  } else if (change == ComboTracker::Change::Deactivated && push_to_talk) {
    log::get(logger_name)->debug("PTT deactivated");
    run_hotkey_callback(on_release, logger_name);
  }
}

}  // namespace talvix::platform
