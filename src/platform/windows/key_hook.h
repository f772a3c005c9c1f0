#pragma once
// A global keyboard hook on Windows (WH_KEYBOARD_LL) on a thread of its own. The system calls
// the hook inside that thread's message loop and drops a hook that keeps it waiting, so the hook
// only notes each key and returns; the handler runs right after, outside the hook. Nothing is
// swallowed: the focused application still receives every key. Keys this program sends itself
// (marked with OWN_INPUT_TAG) are left out.

#include <windows.h>

#include <bitset>
#include <functional>
#include <thread>

#include "platform/hotkeys.h"

namespace talvix::platform::win32 {

class LowLevelKeyHook {
 public:
  // Called on the hook's thread; auto-repeated presses of a held key are not reported.
  using Handler = std::function<void(KeyId key, bool pressed)>;

  LowLevelKeyHook() = default;
  ~LowLevelKeyHook();
  LowLevelKeyHook(const LowLevelKeyHook&) = delete;
  LowLevelKeyHook& operator=(const LowLevelKeyHook&) = delete;

  // Installs the hook and returns once it is in place. Throws HotkeyError when the system
  // refuses it.
  void start(Handler on_key);
  // Removes the hook and ends its thread; no handler runs after this returns. Must not be
  // called from the handler.
  void stop();

 private:
  void run(HANDLE installed, DWORD& install_error);
  void on_key(DWORD vk, bool pressed);

  Handler on_key_;
  std::bitset<256> held_;  // hook thread only
  DWORD thread_id_ = 0;
  std::thread thread_;
};

}  // namespace talvix::platform::win32
