#pragma once
// A global keyboard hook on X11. The RECORD extension copies every key press and release to us
// without grabbing anything, so the focused application still receives its keys. The hook reads
// on its own thread through its own connections to the X server.

#include <array>
#include <atomic>
#include <bitset>
#include <functional>
#include <optional>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include "platlib/hotkeys.h"
#include "platlib/linux_display.h"

namespace talvix::platlib {

class XRecordKeyHook {
 public:
  // Called on the hook's thread; auto-repeated presses of a held key are not reported.
  using Handler = std::function<void(KeyId key, bool pressed)>;

  // Connects and reads the keyboard mapping. Throws HotkeyError when there is no X display or
  // the server lacks the RECORD extension.
  XRecordKeyHook();
  ~XRecordKeyHook();
  XRecordKeyHook(const XRecordKeyHook&) = delete;
  XRecordKeyHook& operator=(const XRecordKeyHook&) = delete;

  // The identity of the key that types `character` on the current layout, as its events report
  // it (the key's unshifted meaning: '!' is the '1' key on a US layout); no value when no key
  // types it.
  std::optional<KeyId> key_typing(char32_t character) const;

  // Begins reporting keys to `handler`. Throws HotkeyError when recording cannot begin.
  void start(Handler handler);
  // Ends the thread and releases the connections; the handler is not called after this returns.
  void stop();

 private:
  static void on_record(XPointer self, XRecordInterceptData* data);
  void run();

  DisplayPtr control_;  // makes and ends the recording context, reads the keyboard mapping
  DisplayPtr data_;     // receives the recorded events, on the hook's thread only
  XRecordContext context_ = 0;
  // Each key code's identity, from its unshifted key symbol; no value for keys no hotkey can name.
  std::array<std::optional<KeyId>, 256> key_of_code_;
  std::array<std::array<KeySym, 4>, 256> symbols_of_code_{};
  std::bitset<256> held_;  // hook thread only
  Handler handler_;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace talvix::platlib
