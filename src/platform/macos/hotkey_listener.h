#pragma once
// The global hotkey on macOS, watched through a Quartz event tap (event_tap.h) in both modes.
// start() never fails: without the Accessibility permission, or with a hotkey that cannot be
// watched, it logs the error and shows the permission dialog once, and the listener stays
// without a hook.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base.h"
#include "platform/hotkey_release.h"
#include "platform/hotkeys.h"

namespace talvix::platform {

namespace mac {
class QuartzKeyTap;
}

class MacOSHotkeyListener final : public HotkeyListener {
 public:
  using PermissionRequest = std::function<void()>;

  // `request_permission` shows the permission dialog; by default _request_accessibility_permission.
  explicit MacOSHotkeyListener(std::string mode = "toggle", PermissionRequest request_permission = {});
  ~MacOSHotkeyListener() override;
  MacOSHotkeyListener(const MacOSHotkeyListener&) = delete;
  MacOSHotkeyListener& operator=(const MacOSHotkeyListener&) = delete;

  void register_hotkey(const std::string& hotkey, Callback on_press, Callback on_release = {}) override;
  void start() override;
  // Waits for a callback that is running, so a callback must not call it.
  void stop() override;

  bool push_to_talk() const { return mode_ != "toggle"; }

 private:
  KeySet reported_keys() const;
  void start_tap();
  void report(ComboTracker::Change change);

  std::string mode_;
  PermissionRequest request_permission_;
  std::string hotkey_;
  Callback on_press_ = [] {};
  Callback on_release_;
  bool started_ = false;
  std::optional<ComboTracker> tracker_;  // the tap's thread only, once it runs
  std::unique_ptr<mac::QuartzKeyTap> tap_;
  std::optional<HotkeyKeysPublication> published_keys_;
};

}  // namespace talvix::platform
