/*
 * Turns key events into press and release callbacks for one hotkey. start() parses the registered
 * text, maps its characters to keys of the current layout and starts the hook, whose events pass
 * through the tracker to report_combo_change. A grab is added where possible; without it the
 * hotkey still works, but the focused application sees its keys. Call register_hotkey before
 * start().
 */
#include <exception>
#include <stdexcept>

#include "core/base/log.h"
#include "platform/hotkey_callback.h"
#include "platform/x11/key_grab.h"
#include "platform/x11/key_hook.h"
#include "platform/x11/platform.h"

namespace talvix::platform {
namespace {

auto x11_hotkey_listener_logger() { return log::get("talvix.platform.x11"); }

}  // namespace

LinuxHotkeyListener::LinuxHotkeyListener(std::string mode) : mode_(std::move(mode)) {}

LinuxHotkeyListener::~LinuxHotkeyListener() { stop(); }

void LinuxHotkeyListener::register_hotkey(const std::string& hotkey, Callback on_press, Callback on_release) {
  hotkey_ = hotkey;
  // A missing press callback becomes one that does nothing, while on_release_ is kept as given and
  // may be empty.
  on_press_ = on_press ? std::move(on_press) : [] {};
  on_release_ = std::move(on_release);
}

// Needs only the mode and the registered text, so it works without a running hook.
KeySet LinuxHotkeyListener::required_keys() const {
  try {
    KeySet keys = push_to_talk() ? _parse_ptt_keys(hotkey_) : _parse_hook_combination(_convert_hotkey(hotkey_));
    check_global_hotkey(keys);
    return keys;
  } catch (const HotkeyError& e) {
    throw HotkeyError("hotkey '" + hotkey_ + "' cannot be used: " + e.what());
  }
}

void LinuxHotkeyListener::start() {
  if (started_) throw HotkeyError("a hotkey listener is started only once");
  // Set before anything can fail: a start that throws uses the listener up too, and stop() does
  // not reset it.
  started_ = true;
  KeySet keys = required_keys();
  auto hook = std::make_unique<XRecordKeyHook>();
  // Key events report a character key by its unshifted meaning; match hotkey characters the
  // same way, so that "ctrl+!" means Ctrl with the key that types "!".
  KeySet matched;
  for (const KeyId& key : keys) {
    if (key.key != Key::Character) {
      matched.insert(key);
    } else if (const auto typing = hook->keyboard().key_typing(key.character)) {
      matched.insert(*typing);
    } else {
      throw HotkeyError("hotkey '" + hotkey_ + "' cannot be used: no key types " + to_string(key) +
                        " on this keyboard layout");
    }
  }
  // Must exist before the hook starts, because on_key and on_resync use it from the first event
  // on.
  tracker_.emplace(std::move(matched));
  hook->start([this](KeyId key, bool pressed) { on_key(key, pressed); }, [this](const KeySet& held) { on_resync(held); });
  // Kept only after a successful start: if that throws, hook_ stays empty and stop() has no hook
  // to stop.
  hook_ = std::move(hook);
  published_keys_.emplace(tracker_->keys());
  try {
    grab_ = std::make_unique<XKeyGrab>(tracker_->keys(), hook_->keyboard());
    if (!grab_->taken()) x11_hotkey_listener_logger()->debug("Hotkey not grabbed: the focused application sees its keys too");
  } catch (const std::runtime_error& e) {
    x11_hotkey_listener_logger()->debug("Hotkey not grabbed ({}): the focused application sees its keys too", e.what());
  }
  if (push_to_talk()) x11_hotkey_listener_logger()->debug("PTT start: keys={}", to_string(tracker_->keys()));
  else x11_hotkey_listener_logger()->debug("Toggle hotkey registered: '{}' -> '{}'", hotkey_, _convert_hotkey(hotkey_));
}

void LinuxHotkeyListener::on_key(KeyId key, bool pressed) { report(pressed ? tracker_->press(key) : tracker_->release(key)); }

void LinuxHotkeyListener::on_resync(const KeySet& held) {
  x11_hotkey_listener_logger()->debug("Keys held after our own input: {}", to_string(held));
  report(tracker_->resync(held));
}

void LinuxHotkeyListener::report(ComboTracker::Change change) {
  report_combo_change(change, push_to_talk(), on_press_, on_release_, "talvix.platform.x11");
}

void LinuxHotkeyListener::stop() {
  // Each step accepts an empty member, so stop() may run twice or without a start. The hook's
  // callbacks capture this object, which is why the destructor comes through here as well.
  grab_.reset();
  if (hook_) hook_->stop();
  hook_.reset();
  published_keys_.reset();
}

}  // namespace talvix::platform
