#pragma once
// The test side of the stand-in frameworks: a desktop with one keyboard that the macOS layer
// taps and posts to. It checks the order of the layer's calls as the real frameworks would
// punish a wrong one (a tap that never fires, a crash, a leak) and lists each broken rule as a
// violation instead; the tests expect none.

#include <cstdint>
#include <string>
#include <vector>

#include "quartz_stand_in.h"

namespace fake_quartz {

struct PostedKey {
  CGKeyCode key = 0;
  bool down = false;
  CGEventFlags flags = 0;
  std::int64_t user_data = 0;
  bool operator==(const PostedKey&) const = default;
};

// A fresh desktop: the process trusted for Accessibility or not, nothing refused, no key held.
// Objects still alive from before count as leaks (violations).
void reset(bool trusted = true);

// CGEventTapCreate answers NULL from now on.
void refuse_taps();
// CGEventCreateKeyboardEvent answers NULL once `count` more events were made.
void refuse_key_events_after(int count);

// Whether a tap is created, enabled, and its source sits in a run loop that runs (once it has
// had a moment to start running).
bool tap_listening();
// How many taps were created since the reset.
int taps_created();

// A key event from the keyboard, handed to the tap's callback on the thread that runs the tap's
// run loop; returns once it was handled there, true when the callback saw it (the tap was
// enabled). Flags are the modifier flags the event carries.
bool deliver(CGEventType type, CGKeyCode key, CGEventFlags flags = 0, std::int64_t user_data = 0);
// The system disables the tap because a callback took too long, and tells the callback so.
void disable_tap_by_timeout();

// What CGEventSourceKeyState answers for `key`.
void hold(CGKeyCode key, bool held);

std::vector<PostedKey> posted();
// Broken rules since the reset, one line each.
std::vector<std::string> violations();
// CF objects made and not yet released (taps, sources, events).
int live_objects();

}  // namespace fake_quartz
