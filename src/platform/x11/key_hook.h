#pragma once
// A global keyboard hook on X11. The RECORD extension copies every key press and release to us
// without grabbing anything, so the focused application still receives its keys. The hook reads
// on its own thread through its own connections to the X server.
//
// The keys this program sends itself (own_input.h) are left out. The recording hands keys on a
// while after the server handled them, so the end of our input is not the end of its keys: after
// an end the hook has the server record a marker, a request of its own that arrives in order
// with the keys. Once the marker sent after the last end has arrived, every key of our input has
// passed; the hook then asks the server which keys are held and reports them, so that what the
// user pressed or let go of meanwhile still counts.

#include <atomic>
#include <bitset>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include "platform/hotkeys.h"
#include "platform/x11/display.h"
#include "platform/x11/keymap.h"
#include "platform/x11/own_input.h"

namespace talvix::platform {

class XRecordKeyHook {
 public:
  // Called on the hook's thread; auto-repeated presses of a held key are not reported.
  using Handler = std::function<void(KeyId key, bool pressed)>;
  // Called on the hook's thread with every key held down, after keys were left out.
  using ResyncHandler = std::function<void(const KeySet& held)>;

  // Connects and reads the keyboard mapping. Throws HotkeyError when there is no X display or
  // the server lacks the RECORD extension.
  XRecordKeyHook();
  ~XRecordKeyHook();
  XRecordKeyHook(const XRecordKeyHook&) = delete;
  XRecordKeyHook& operator=(const XRecordKeyHook&) = delete;

  // The keyboard mapping read when the hook connected.
  const KeyboardMap& keyboard() const { return *keyboard_; }

  // Begins reporting keys to `on_key` and `on_resync`. Throws HotkeyError when recording cannot
  // begin.
  void start(Handler on_key, ResyncHandler on_resync);
  // Ends the thread and releases the connections; no handler is called after this returns.
  void stop();

 private:
  static void on_record(XPointer self, XRecordInterceptData* data);
  void record_markers();
  void wait_until_recording();
  void run();
  void wake();
  void on_key_event(int type, unsigned code);
  bool leaving_keys_out() const;
  void send_marker();
  void on_marker();
  KeySet keys_held_now();

  DisplayPtr control_;  // makes and ends the recording context, reads the keyboard mapping
  DisplayPtr data_;     // receives the recorded events, on the hook's thread only
  DisplayPtr probe_;    // sends the markers and asks which keys are held, on the hook's thread only
  XRecordContext context_ = 0;
  std::optional<KeyboardMap> keyboard_;
  bool recording_ = false;  // the server has begun recording
  std::bitset<256> held_;   // hook thread only
  bool threaded_ = false;   // set by the hook's thread when it begins
  std::vector<std::pair<KeyId, bool>> early_keys_;
  Handler on_key_;
  ResyncHandler on_resync_;
  std::optional<OwnInputEndWatch> own_input_end_;
  // Counts of ended scopes of our own input (own_input_state().ended), hook thread only: the last
  // one a marker was sent for, those of the markers still on their way, and the last one whose
  // keys have all passed.
  unsigned ends_marked_ = 0;
  std::deque<unsigned> markers_in_flight_;
  unsigned ends_passed_ = 0;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace talvix::platform
