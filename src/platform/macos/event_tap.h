#pragma once
// The global keyboard hook on macOS: a listen-only Quartz event tap whose run-loop source runs on
// a thread of its own ("hotkey-hook"). Nothing is swallowed; the focused application still gets
// every key. The system disables a tap whose callback was slow, or while the user types a
// password; the tap is switched on again at once, and the keys held meanwhile are read back.
// Keys this program posts itself (tagged with OWN_INPUT_TAG) are left out.

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "platform/hotkeys.h"
#include "platform/macos/quartz.h"

namespace talvix::platform::mac {

class QuartzKeyTap {
 public:
  // Both run on the tap's thread; auto-repeated presses of a held key are not reported.
  using Handler = std::function<void(KeyId key, bool pressed)>;
  // Every key held now, after a time in which presses and releases may have been missed.
  using Resync = std::function<void(const KeySet& held)>;

  QuartzKeyTap() = default;
  ~QuartzKeyTap();
  QuartzKeyTap(const QuartzKeyTap&) = delete;
  QuartzKeyTap& operator=(const QuartzKeyTap&) = delete;

  // Returns once the tap listens. Throws HotkeyError when the process is not trusted for
  // Accessibility (a tap made then would never see a key) or the system refuses the tap.
  void start(Handler on_key, Resync on_resync);
  // Removes the tap and ends its thread; no handler runs after it returns. Not from a handler.
  void stop();

 private:
  static CGEventRef callback(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* self);
  void run(std::function<void(const char* failure)> installed);
  void on_event(CGEventType type, CGEventRef event);

  Handler on_key_;
  Resync on_resync_;
  CFMachPortRef tap_ = nullptr;      // the tap's thread only, once made
  std::set<CGKeyCode> held_;         // the tap's thread only
  std::atomic<CFRunLoopRef> loop_ = nullptr;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace talvix::platform::mac
