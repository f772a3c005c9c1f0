#pragma once
// Keeps the hotkey from the focused application. Watched through the RECORD extension alone,
// every press of the combination also reached the application with the focus: a terminal got a
// NUL byte at each Ctrl+Shift+Space. A passive grab on the root window makes the server hand the
// combination's press to us instead; the hook (key_hook.h) goes on seeing every key, so
// toggle and push-to-talk work as before.
//
// The grab takes effect at the press and would then hold the whole keyboard until the key is
// let go, and the text typed meanwhile would come to us. It is given up at once: the press is
// ours, the release goes where the focus is, which no application takes for input. While the
// key stays down it is grabbed whatever modifiers are held: its auto-repeated presses would
// otherwise reach the application as a plain key (a stray blank) once the user lets go of a
// modifier before the key.
//
// Every press that sets a grab off (each auto-repeat of a held key does) holds the keyboard
// until this program's grab thread gives it up, which on a busy machine takes a while. The
// grabs freeze the keyboard meanwhile (synchronous mode): the keys typed in that moment, ours
// included (the V of a paste while the hotkey is held), wait in the server and go to the
// focused application once the grab is given up, instead of coming to us and being lost.

#include <atomic>
#include <thread>

#include <X11/Xlib.h>

#include "platform/hotkeys.h"
#include "platform/x11/display.h"
#include "platform/x11/keymap.h"

namespace talvix::platform {

class XKeyGrab {
 public:
  // Grabs `keys` (a combination of modifiers and one other key) with every state of Caps Lock
  // and Num Lock. Returns normally when the combination cannot be grabbed (no such key, more
  // than one other key, another program holds it): taken() then says so.
  XKeyGrab(const KeySet& keys, const KeyboardMap& keyboard);
  ~XKeyGrab();
  XKeyGrab(const XKeyGrab&) = delete;
  XKeyGrab& operator=(const XKeyGrab&) = delete;

  bool taken() const { return taken_; }

  // True while the hotkey's key is held and grabbed whatever the modifiers: a key this program
  // types meanwhile would come back to it. Any thread.
  static bool holding_key();

 private:
  bool grab_combination();
  void run();
  void on_grabbed_press();
  void end_hold_once_let_go();

  DisplayPtr display_;
  KeyCode code_ = 0;
  unsigned modifiers_ = 0;
  bool taken_ = false;
  bool holding_ = false;  // the grab's thread only
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace talvix::platform
