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

}  // namespace talvix::platform
