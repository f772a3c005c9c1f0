#pragma once
// The keys this program sends itself, when it types or pastes a transcript, reach its own
// keyboard hook just like the user's: the hook cannot tell them apart by the device (the user may
// press keys through XTest too, over VNC for instance). The code that sends keys marks the time
// it does so instead, and the hook leaves those keys out.

#include <functional>

namespace talvix::platform {

// Open while this program sends keys. Any thread may open one; scopes may overlap.
class OwnInputScope {
 public:
  OwnInputScope();
  ~OwnInputScope();
  OwnInputScope(const OwnInputScope&) = delete;
  OwnInputScope& operator=(const OwnInputScope&) = delete;
};

struct OwnInputState {
  unsigned open = 0;   // scopes open now
  unsigned ended = 0;  // scopes closed so far; wraps around
  bool operator==(const OwnInputState&) const = default;
};

// Both counts, read in one step: a scope that closes is counted as ended in the same instant it
// stops being open.
OwnInputState own_input_state();

// Calls `on_end` whenever an OwnInputScope closes, on the thread closing it, once
// own_input_state() counts it as ended. The call must be quick and must not open or close a
// scope. No call runs after the destructor returns.
class OwnInputEndWatch {
 public:
  explicit OwnInputEndWatch(std::function<void()> on_end);
  ~OwnInputEndWatch();
  OwnInputEndWatch(const OwnInputEndWatch&) = delete;
  OwnInputEndWatch& operator=(const OwnInputEndWatch&) = delete;

 private:
  friend class OwnInputScope;
  std::function<void()> on_end_;
};

}  // namespace talvix::platform
