/*
 * Imitates the Quartz, Core Foundation and Accessibility calls behind a keyboard tap and key
 * posting, and records misuse as violations for the tests to read. Handles are pointers to objects
 * kept in one shared State. A test calls reset(), lets the layer install its tap, and then uses
 * deliver(), which queues work for the run loop holding the tap's source; the thread running that
 * loop calls the callback. One mutex guards the State, and one condition variable wakes both run
 * loops and waiting tests. The mutex is free during callbacks, because they call back into these
 * functions.
 */
#include "fake_quartz.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

enum class Kind { Tap, Source, Event, RunLoop };

// Callers hold these objects as opaque handles, so alive() compares kind before it casts to the
// derived type.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool released = false;
  unsigned generation = 0;  // of the reset it was made after
};

struct Tap : Object {
  Tap() : Object(Kind::Tap) {}
  CGEventTapCallBack callback = nullptr;
  void* user_info = nullptr;
  bool enabled = true;  // taps are enabled when made
  bool valid = true;
};

struct Source : Object {
  Source() : Object(Kind::Source) {}
  Tap* tap = nullptr;
};

struct Event : Object {
  Event() : Object(Kind::Event) {}
  CGEventType type = 0;
  CGKeyCode key = 0;
  CGEventFlags flags = 0;
  std::int64_t user_data = 0;
};

// One per thread, made by the first CFRunLoopGetCurrent() there and kept across resets. Other
// threads only push to work; the thread that runs the loop takes it out.
struct RunLoop : Object {
  RunLoop() : Object(Kind::RunLoop) {}
  std::thread::id thread;
  std::vector<Source*> sources;
  std::deque<std::function<void()>> work;
  bool running = false;
  // Stays true between two runs, when running is false, so that tap_listening() does not depend on
  // the moment it looks.
  bool ever_ran = false;
  // Set by CFRunLoopStop() and cleared by the run that it ends.
  bool stop = false;
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  // Raised by each reset(). Objects with an older number no longer count in current_tap(),
  // live_objects() or the next leak check.
  unsigned generation = 0;
  std::vector<std::unique_ptr<Object>> objects;  // never freed: a stale pointer stays readable
  bool trusted = true;
  bool trust_asked = false;
  bool refuse_taps = false;
  int key_events_left = -1;  // -1: no limit
  int taps_created = 0;
  // The thread that called reset(); a tap's source must not land in its run loop.
  std::thread::id test_thread;
  std::set<CGKeyCode> held;
  std::vector<fake_quartz::PostedKey> posted;
  std::vector<std::string> violations;
};

State& state() {
  static State s;
  return s;
}

// With the state's mutex held.
void violation(const std::string& what) { state().violations.push_back(what); }

// Call with the state's mutex held. The returned pointer stays good while the vector grows, since
// only the owning unique_ptrs move.
template <typename T>
T* make() {
  auto object = std::make_unique<T>();
  object->generation = state().generation;
  T* made = object.get();
  state().objects.push_back(std::move(object));
  return made;
}

// The object behind `ref` when it is alive and of `kind`; else a violation saying `use`.
template <typename T>
T* alive(const void* ref, Kind kind, const char* use) {
  // Only addresses are compared, so a handle that was never made is not dereferenced. A handle of
  // the wrong kind ends the search and is reported as never made.
  for (const auto& object : state().objects) {
    if (object.get() != ref) continue;
    if (object->kind != kind) break;
    if (object->released) {
      violation(std::string(use) + " after it was released");
      return nullptr;
    }
    return static_cast<T*>(object.get());
  }
  violation(std::string(use) + " that was never made");
  return nullptr;
}

// Needs the state's mutex. Whether a source was released is not looked at: it counts for as long
// as it is in the loop's list.
RunLoop* loop_holding(const Tap* tap) {
  for (const auto& object : state().objects) {
    if (object->kind != Kind::RunLoop) continue;
    auto* loop = static_cast<RunLoop*>(object.get());
    for (const Source* source : loop->sources)
      if (source->tap == tap) return loop;
  }
  return nullptr;
}

// Needs the state's mutex. The search goes on after a match, so with two unreleased taps since the
// last reset the newer one is returned.
Tap* current_tap() {
  Tap* found = nullptr;
  for (const auto& object : state().objects)
    if (object->kind == Kind::Tap && !object->released && object->generation == state().generation)
      found = static_cast<Tap*>(object.get());
  return found;
}

// Runs `work` on the thread of the run loop that holds the tap's source and waits for it.
bool run_in_tap_loop(const std::function<void(Tap&)>& work) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Tap* tap = current_tap();
  RunLoop* loop = tap ? loop_holding(tap) : nullptr;
  if (!loop) {
    violation("a key event came while no tap's source was in a run loop");
    return false;
  }
  // Shared with the queued function, which may still run after the wait below has given up.
  auto done = std::make_shared<bool>(false);
  loop->work.push_back([tap, work, done] {
    // The run loop calls this without the mutex, and hand_to_callback() takes it itself; holding
    // it here would deadlock.
    work(*tap);
    std::lock_guard inner(state().mutex);
    *done = true;
    state().changed.notify_all();
  });
  s.changed.notify_all();
  // Not a measurement: only keeps a broken layer from hanging the test program.
  if (!s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return *done; })) {
    violation("the tap's run loop did not run to handle a key event");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
// Any distinct non-null address will do as the mode, since the fake ignores the mode it is passed.
const CFRunLoopMode kCFRunLoopDefaultMode = reinterpret_cast<CFRunLoopMode>(&kCFAllocatorDefault);

// There are no retain counts: one release marks an object as gone and a second is a violation. Run
// loops may not be released at all, because a Get function gives the caller no ownership.
void CFRelease(CFTypeRef ref) {
  std::lock_guard lock(state().mutex);
  for (const auto& object : state().objects) {
    if (object.get() != ref) continue;
    if (object->kind == Kind::RunLoop) violation("CFRelease of a run loop that was only got, not made");
    else if (object->released) violation("CFRelease of an object released already");
    object->released = true;
    return;
  }
  violation("CFRelease of an object that was never made");
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex) {
  std::lock_guard lock(state().mutex);
  Tap* tap = alive<Tap>(port, Kind::Tap, "a run-loop source made for a tap");
  if (!tap) return nullptr;
  // Recorded, but the source is still made, so that the steps that follow are checked as well.
  if (!tap->valid) violation("a run-loop source made for an invalidated tap");
  Source* source = make<Source>();
  source->tap = tap;
  return reinterpret_cast<CFRunLoopSourceRef>(source);
}

// Invalidating is not releasing: the tap must still go to CFRelease(), or the next reset() reports
// it.
void CFMachPortInvalidate(CFMachPortRef port) {
  std::lock_guard lock(state().mutex);
  if (Tap* tap = alive<Tap>(port, Kind::Tap, "invalidating a tap")) tap->valid = false;
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
  // Each thread keeps its loop for life. The pointer stays usable after a reset, because objects
  // are not freed.
  thread_local RunLoop* loop = nullptr;
  std::lock_guard lock(state().mutex);
  if (!loop) {
    loop = make<RunLoop>();
    loop->thread = std::this_thread::get_id();
  }
  return reinterpret_cast<CFRunLoopRef>(loop);
}

void CFRunLoopAddSource(CFRunLoopRef ref, CFRunLoopSourceRef source_ref, CFRunLoopMode) {
  std::lock_guard lock(state().mutex);
  auto* loop = reinterpret_cast<RunLoop*>(ref);
  Source* source = alive<Source>(source_ref, Kind::Source, "adding a run-loop source");
  if (!source) return;
  if (source->tap->released || !source->tap->valid) violation("adding the source of a tap that is gone");
  if (loop->thread == state().test_thread)
    violation("the tap's source was added to the calling thread's run loop, not to the hook's own thread");
  loop->sources.push_back(source);
  state().changed.notify_all();
}

void CFRunLoopRemoveSource(CFRunLoopRef ref, CFRunLoopSourceRef source_ref, CFRunLoopMode) {
  std::lock_guard lock(state().mutex);
  auto* loop = reinterpret_cast<RunLoop*>(ref);
  auto& sources = loop->sources;
  const auto before = sources.size();
  // Matched by address and not through alive(), so a source may be released first and removed
  // afterwards.
  std::erase(sources, reinterpret_cast<Source*>(source_ref));
  if (sources.size() == before) violation("removing a run-loop source that was not in the run loop");
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode, CFTimeInterval seconds, Boolean return_after_source_handled) {
  // Must come before the lock: CFRunLoopGetCurrent() takes the same mutex, which is not recursive.
  auto* loop = reinterpret_cast<RunLoop*>(CFRunLoopGetCurrent());
  std::unique_lock lock(state().mutex);
  // A run without sources ends at once and leaves ever_ran alone, so it does not make
  // tap_listening() true.
  if (loop->sources.empty()) return kCFRunLoopRunFinished;
  loop->running = loop->ever_ran = true;
  state().changed.notify_all();
  // Fixed once for the whole run, so handling work does not extend the time limit.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  CFRunLoopRunResult result = kCFRunLoopRunTimedOut;
  for (;;) {
    if (!state().changed.wait_until(lock, until, [&] { return loop->stop || !loop->work.empty(); })) break;
    // A stop goes before queued work, which stays in the queue for the next run.
    if (loop->stop) {
      loop->stop = false;
      result = kCFRunLoopRunStopped;
      break;
    }
    // Taken out of the queue before unlocking, since other threads may push to the deque while the
    // work runs.
    auto work = std::move(loop->work.front());
    loop->work.pop_front();
    lock.unlock();
    work();
    lock.lock();
    // With this flag the run ends after one piece of work; without it, only a stop or the time
    // limit ends it.
    if (return_after_source_handled) {
      result = kCFRunLoopRunHandledSource;
      break;
    }
  }
  loop->running = false;
  return result;
}

void CFRunLoopStop(CFRunLoopRef ref) {
  std::lock_guard lock(state().mutex);
  auto* loop = reinterpret_cast<RunLoop*>(ref);
  // A stop for a loop that is not running is lost, as a careful caller must assume.
  if (loop->running) loop->stop = true;
  state().changed.notify_all();
}

// Misuse is recorded but does not prevent the tap. Null comes back only after refuse_taps() or for
// the HID location, and such a call is not counted in taps_created.
CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement, CGEventTapOptions options,
                               CGEventMask events, CGEventTapCallBack callback, void* user_info) {
  std::lock_guard lock(state().mutex);
  State& s = state();
  if (!s.trust_asked) violation("a tap was created before AXIsProcessTrusted was asked");
  if (!s.trusted) violation("a tap was created without Accessibility trust: it would never fire");
  if (options != kCGEventTapOptionListenOnly) violation("the tap is not listen-only: it could hold up the keyboard");
  const CGEventMask keys = CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp) | CGEventMaskBit(kCGEventFlagsChanged);
  // The mask may ask for more than these three. One with only presses and releases fails, because
  // the modifier bit is missing from the result.
  if ((events & keys) != keys) violation("the tap does not ask for key presses, releases and modifier changes");
  // Only root may tap where HID events enter the window server.
  if (s.refuse_taps || location == kCGHIDEventTap) return nullptr;
  ++s.taps_created;
  Tap* tap = make<Tap>();
  tap->callback = callback;
  tap->user_info = user_info;
  return reinterpret_cast<CFMachPortRef>(tap);
}

void CGEventTapEnable(CFMachPortRef port, bool enable) {
  std::lock_guard lock(state().mutex);
  Tap* tap = alive<Tap>(port, Kind::Tap, "enabling a tap");
  if (!tap) return;
  if (!tap->valid) violation("enabling an invalidated tap");
  tap->enabled = enable;
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode key, bool down) {
  std::lock_guard lock(state().mutex);
  State& s = state();
  // After refuse_key_events_after(2) two calls succeed, taking the count from 2 to 0, and the
  // third gets null. The value -1 passes both checks and never changes.
  if (s.key_events_left == 0) return nullptr;
  if (s.key_events_left > 0) --s.key_events_left;
  Event* event = make<Event>();
  event->type = down ? kCGEventKeyDown : kCGEventKeyUp;
  event->key = key;
  return reinterpret_cast<CGEventRef>(event);
}

void CGEventSetFlags(CGEventRef ref, CGEventFlags flags) {
  std::lock_guard lock(state().mutex);
  if (Event* event = alive<Event>(ref, Kind::Event, "setting the flags of an event")) event->flags = flags;
}

CGEventFlags CGEventGetFlags(CGEventRef ref) {
  std::lock_guard lock(state().mutex);
  const Event* event = alive<Event>(ref, Kind::Event, "reading the flags of an event");
  return event ? event->flags : 0;
}

std::int64_t CGEventGetIntegerValueField(CGEventRef ref, CGEventField field) {
  std::lock_guard lock(state().mutex);
  const Event* event = alive<Event>(ref, Kind::Event, "reading a field of an event");
  if (!event) return 0;
  switch (field) {
    case kCGKeyboardEventKeycode: return event->key;
    case kCGEventSourceUserData: return event->user_data;
    default: violation("reading a field the fake does not know"); return 0;
  }
}

void CGEventSetIntegerValueField(CGEventRef ref, CGEventField field, std::int64_t value) {
  std::lock_guard lock(state().mutex);
  Event* event = alive<Event>(ref, Kind::Event, "setting a field of an event");
  if (!event) return;
  if (field == kCGEventSourceUserData) event->user_data = value;
  else violation("setting a field the fake does not know");
}

void CGEventPost(CGEventTapLocation, CGEventRef ref) {
  std::lock_guard lock(state().mutex);
  const Event* event = alive<Event>(ref, Kind::Event, "posting an event");
  if (!event) return;
  // The fields are copied as they are now, so the record is unaffected when the caller changes or
  // releases the event later.
  state().posted.push_back({event->key, event->type == kCGEventKeyDown, event->flags, event->user_data});
}

// Answers from hold() alone; posted and delivered key events do not change it.
bool CGEventSourceKeyState(CGEventSourceStateID, CGKeyCode key) {
  std::lock_guard lock(state().mutex);
  return state().held.contains(key);
}

Boolean AXIsProcessTrusted(void) {
  std::lock_guard lock(state().mutex);
  // CGEventTapCreate() reports a tap made before this was set.
  state().trust_asked = true;
  return state().trusted;
}

}  // extern "C"

namespace fake_quartz {

void reset(bool trusted) {
  std::lock_guard lock(state().mutex);
  State& s = state();
  // Cleared before the leak check, so that leaks of the previous test remain in the new list and
  // show up in the next one. The check must also come before the generation is raised, as it looks
  // for objects with the old number.
  s.violations.clear();
  for (const auto& object : s.objects)
    if (object->kind != Kind::RunLoop && !object->released && object->generation == s.generation)
      s.violations.push_back("an object of the desktop before was never released");
  ++s.generation;
  s.trusted = trusted;
  s.trust_asked = false;
  s.refuse_taps = false;
  s.key_events_left = -1;
  s.taps_created = 0;
  s.test_thread = std::this_thread::get_id();
  s.held.clear();
  s.posted.clear();
}

void refuse_taps() {
  std::lock_guard lock(state().mutex);
  state().refuse_taps = true;
}

void refuse_key_events_after(int count) {
  std::lock_guard lock(state().mutex);
  state().key_events_left = count;
}

bool tap_listening() {
  std::unique_lock lock(state().mutex);
  // Gives the run loop of a valid, enabled tap, or null. Without one the wait below ends at once
  // and the answer is false; with one it lasts until the loop has run for the first time, or five
  // seconds.
  const auto installed = [] {
    const Tap* tap = current_tap();
    return tap && tap->valid && tap->enabled ? loop_holding(tap) : nullptr;
  };
  // The layer's start() returns once the tap is in its run loop, which begins to run a moment
  // later; a key pressed meanwhile waits in the tap, as on a Mac.
  state().changed.wait_for(lock, std::chrono::seconds(5), [&] {
    const RunLoop* loop = installed();
    return !loop || loop->ever_ran;
  });
  // Looked up again, because the wait lets go of the mutex and the tap may have changed meanwhile.
  const RunLoop* loop = installed();
  return loop && loop->ever_ran;
}

int taps_created() {
  std::lock_guard lock(state().mutex);
  return state().taps_created;
}

namespace {

// Hands the tap's callback one event of `type`, made and released by the fake as the system
// does with the events it passes to taps.
bool hand_to_callback(Tap& tap, CGEventType type, CGKeyCode key, CGEventFlags flags, std::int64_t user_data,
                      bool even_when_disabled) {
  Event* event;
  {
    std::lock_guard lock(state().mutex);
    // A disabled tap sees no events, except the notice that it has been disabled.
    if (!tap.enabled && !even_when_disabled) return false;
    event = make<Event>();
    event->type = type;
    event->key = key;
    event->flags = flags;
    event->user_data = user_data;
  }
  // Called without the mutex, because the callback reads the event through functions that lock it.
  tap.callback(nullptr, type, reinterpret_cast<CGEventRef>(event), tap.user_info);
  std::lock_guard lock(state().mutex);
  if (event->released) violation("the tap's callback released an event it does not own");
  event->released = true;
  return true;
}

}  // namespace

// A disabled tap gives false without a violation; a tap whose source is in no run loop gives false
// with one.
bool deliver(CGEventType type, CGKeyCode key, CGEventFlags flags, std::int64_t user_data) {
  bool seen = false;
  run_in_tap_loop([&](Tap& tap) { seen = hand_to_callback(tap, type, key, flags, user_data, false); });
  return seen;
}

void disable_tap_by_timeout() {
  run_in_tap_loop([](Tap& tap) {
    {
      std::lock_guard lock(state().mutex);
      // Set before the notice goes out, so the callback finds its tap disabled. Later events reach
      // it only if the layer enables the tap again.
      tap.enabled = false;
    }
    hand_to_callback(tap, kCGEventTapDisabledByTimeout, 0, 0, 0, true);
  });
}

void hold(CGKeyCode key, bool held) {
  std::lock_guard lock(state().mutex);
  if (held) state().held.insert(key);
  else state().held.erase(key);
}

std::vector<PostedKey> posted() {
  std::lock_guard lock(state().mutex);
  return state().posted;
}

std::vector<std::string> violations() {
  std::lock_guard lock(state().mutex);
  return state().violations;
}

// Zero means that everything made since the last reset was released. Run loops are left out, since
// the layer only gets them and does not own them.
int live_objects() {
  std::lock_guard lock(state().mutex);
  int live = 0;
  for (const auto& object : state().objects)
    if (object->kind != Kind::RunLoop && !object->released && object->generation == state().generation) ++live;
  return live;
}

}  // namespace fake_quartz
