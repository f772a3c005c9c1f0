#pragma once
// A global keyboard hook on X11. The RECORD extension copies every key press and release to us
// without grabbing anything, so the focused application still receives its keys. The hook reads
// on its own thread through its own connections to the X server.

#include <atomic>
#include <bitset>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include "platlib/hotkeys.h"
#include "platlib/linux_display.h"
#include "platlib/linux_keymap.h"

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

  // The keyboard mapping read when the hook connected.
  const KeyboardMap& keyboard() const { return *keyboard_; }

  // Begins reporting keys to `handler`. Throws HotkeyError when recording cannot begin.
  void start(Handler handler);
  // Ends the thread and releases the connections; the handler is not called after this returns.
  void stop();

 private:
  static void on_record(XPointer self, XRecordInterceptData* data);
  void wait_until_recording();
  void run();

  DisplayPtr control_;  // makes and ends the recording context, reads the keyboard mapping
  DisplayPtr data_;     // receives the recorded events, on the hook's thread only
  XRecordContext context_ = 0;
  std::optional<KeyboardMap> keyboard_;
  bool recording_ = false;  // the server has begun recording
  std::bitset<256> held_;   // hook thread only
  bool threaded_ = false;   // set by the hook's thread when it begins
  std::vector<std::pair<KeyId, bool>> early_keys_;
  Handler handler_;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace talvix::platlib
