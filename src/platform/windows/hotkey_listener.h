#pragma once
// The global hotkey on Windows. Toggle mode registers the combination with RegisterHotKey on a
// thread of its own ("hotkey-reg"): the system then keeps the keys from the focused application.
// When another program holds the combination, a keyboard hook watches for it instead.
// Push-to-talk always uses the hook, which sees releases too. A combination that ordinary typing
// would fire (a bare letter, modifiers alone) is refused at start.

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/base.h"
#include "platform/hotkey_release.h"
#include "platform/hotkeys.h"
#include "platform/windows/key_hook.h"

namespace talvix::platform {

class WindowsHotkeyListener final : public HotkeyListener {
 public:
  explicit WindowsHotkeyListener(std::string mode = "toggle");
  ~WindowsHotkeyListener() override;
  WindowsHotkeyListener(const WindowsHotkeyListener&) = delete;
  WindowsHotkeyListener& operator=(const WindowsHotkeyListener&) = delete;

  void register_hotkey(const std::string& hotkey, Callback on_press, Callback on_release = {}) override;
  // Toggle mode returns before the registration is made; its outcome is logged. Throws
  // HotkeyError when the combination cannot be used, or the hook is chosen at once and fails.
  void start() override;
  // Waits for a callback that is running, so a callback must not call it.
  void stop() override;

  bool push_to_talk() const { return mode_ != "toggle"; }

 private:
  void run_registration(std::uint32_t modifiers, std::uint32_t vk, HANDLE queue_ready);
  KeySet reported_keys() const;
  void start_hook();
  void on_key(KeyId key, bool pressed);

  std::string mode_;
  std::string hotkey_;
  Callback on_press_ = [] {};
  Callback on_release_;
  bool started_ = false;
  std::thread reg_thread_;
  DWORD reg_thread_id_ = 0;
  std::mutex hook_mutex_;  // the hook may be made on "hotkey-reg" while stop() runs
  std::optional<ComboTracker> tracker_;  // the hook's thread only, once made
  std::unique_ptr<win32::LowLevelKeyHook> hook_;
  std::optional<HotkeyKeysPublication> published_keys_;
};

}  // namespace talvix::platform
