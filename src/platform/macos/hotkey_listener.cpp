/*
 * Connects the keyboard tap to the user's callbacks. start() parses the stored hotkey into the
 * keys that events will report, builds the tracker from them and starts the tap; each key event
 * then passes through the tracker, and its change goes to report(). register_hotkey must come
 * before start(), which reads the hotkey it stored.
 */
#include "platform/macos/hotkey_listener.h"

#include <exception>
#include <utility>

#include "core/base/log.h"
#include "platform/hotkey_callback.h"
#include "platform/macos/event_tap.h"
#include "platform/macos/keys.h"
#include "platform/macos/permission_dialog.h"

namespace talvix::platform {
namespace {

auto macos_hotkey_listener_logger() { return log::get("talvix.platform.macos"); }

}  // namespace

MacOSHotkeyListener::MacOSHotkeyListener(std::string mode, PermissionRequest request_permission)
    : mode_(std::move(mode)),
      request_permission_(request_permission ? std::move(request_permission)
                                             : PermissionRequest([] { _request_accessibility_permission(); })) {}

MacOSHotkeyListener::~MacOSHotkeyListener() { stop(); }

void MacOSHotkeyListener::register_hotkey(const std::string& hotkey, Callback on_press, Callback on_release) {
  hotkey_ = hotkey;
  // An empty press callback becomes one that does nothing, since calling an empty std::function
  // throws.
  on_press_ = on_press ? std::move(on_press) : [] {};
  on_release_ = std::move(on_release);
}

KeySet MacOSHotkeyListener::reported_keys() const {
  try {
    const KeySet keys = push_to_talk() ? _parse_ptt_keys(hotkey_) : _parse_hook_combination(_convert_hotkey(hotkey_));
    check_global_hotkey(keys);
    // A character is matched by the key that types it ("!" is the "1" key), as events report it.
    KeySet reported;
    for (const KeyId& key : keys) {
      const auto code = mac::key_code_of(key);
      if (!code) throw HotkeyError("no key of the keyboard types " + to_string(key));
      reported.insert(key.key == Key::Character ? *mac::key_of_key_code(*code) : key);
    }
    return reported;
  } catch (const HotkeyError& e) {
    throw HotkeyError("hotkey '" + hotkey_ + "' cannot be used: " + e.what());
  }
}

void MacOSHotkeyListener::start() {
  if (started_) return;  // a listener is started once; a second start changes nothing
  // Set before the attempt and not reset by stop(), so neither a failed nor a stopped listener
  // starts again.
  started_ = true;
  try {
    start_tap();
  } catch (const std::exception& e) {
    if (push_to_talk()) macos_hotkey_listener_logger()->error("Failed to start push-to-talk listener: {}", e.what());
    else macos_hotkey_listener_logger()->error("Failed to register hotkey: {}", e.what());
    request_permission_();
  }
}

void MacOSHotkeyListener::start_tap() {
  // The tracker must exist before the tap starts, because the handlers use it from the tap's
  // thread at once. An unusable hotkey throws here, before any tap is made.
  tracker_.emplace(reported_keys());
  auto tap = std::make_unique<mac::QuartzKeyTap>();
  tap->start([this](KeyId key, bool pressed) { report(pressed ? tracker_->press(key) : tracker_->release(key)); },
             [this](const KeySet& held) { report(tracker_->resync(held)); });
  // Kept only once started: if start() throws, tap_ stays null and stop() has no tap to end.
  tap_ = std::move(tap);
  published_keys_.emplace(tracker_->keys());
  if (push_to_talk()) macos_hotkey_listener_logger()->debug("PTT start: keys={}", to_string(tracker_->keys()));
  else macos_hotkey_listener_logger()->debug("Toggle hotkey registered: '{}' -> '{}'", hotkey_, _convert_hotkey(hotkey_));
}

void MacOSHotkeyListener::report(ComboTracker::Change change) {
  report_combo_change(change, push_to_talk(), on_press_, on_release_, "talvix.platform.macos");
}

void MacOSHotkeyListener::stop() {
  // Ending the tap's thread comes first, so no handler is still using the tracker or the callbacks
  // when the destructor goes on to free them.
  if (tap_) tap_->stop();
  tap_.reset();
  published_keys_.reset();
}

}  // namespace talvix::platform
