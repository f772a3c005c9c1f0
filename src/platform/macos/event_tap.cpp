#include "platform/macos/event_tap.h"

#include <pthread.h>

#include <future>
#include <string>

#include "core/base/log.h"
#include "platform/macos/keys.h"

namespace talvix::platform::mac {
namespace {

// How often the tap's thread looks at the stop flag: a stop that reaches the run loop just
// before it runs is lost, and would otherwise leave stop() waiting for ever.
constexpr CFTimeInterval STOP_CHECK_SECONDS = 0.5;

constexpr CGEventMask KEY_EVENTS =
    CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp) | CGEventMaskBit(kCGEventFlagsChanged);

void name_this_thread() {
#if defined(__APPLE__)
  pthread_setname_np("hotkey-hook");
#else
  pthread_setname_np(pthread_self(), "hotkey-hook");
#endif
}

}  // namespace

QuartzKeyTap::~QuartzKeyTap() { stop(); }

void QuartzKeyTap::start(Handler on_key, Resync on_resync) {
  if (!AXIsProcessTrusted())
    throw HotkeyError("Talvix is not trusted for Accessibility, so the system would never show it a key");
  on_key_ = std::move(on_key);
  on_resync_ = std::move(on_resync);
  std::promise<std::string> installed;
  auto outcome = installed.get_future();
  thread_ = std::thread([this, &installed] {
    run([&installed](const char* failure) { installed.set_value(failure ? failure : ""); });
  });
  if (const std::string failure = outcome.get(); !failure.empty()) {
    thread_.join();
    throw HotkeyError(failure);
  }
}

void QuartzKeyTap::run(std::function<void(const char* failure)> installed) {
  name_this_thread();
  tap_ = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly, KEY_EVENTS,
                          &QuartzKeyTap::callback, this);
  if (!tap_) return installed("the system refused the keyboard event tap");
  CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, tap_, 0);
  if (!source) {
    CFMachPortInvalidate(tap_);
    CFRelease(tap_);
    return installed("the keyboard event tap has no run-loop source");
  }
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
  CGEventTapEnable(tap_, true);
  loop_ = loop;
  installed(nullptr);
  while (!stopping_) CFRunLoopRunInMode(kCFRunLoopDefaultMode, STOP_CHECK_SECONDS, false);
  CGEventTapEnable(tap_, false);
  CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
  CFMachPortInvalidate(tap_);
  CFRelease(source);
  CFRelease(tap_);
}

CGEventRef QuartzKeyTap::callback(CGEventTapProxy, CGEventType type, CGEventRef event, void* self) {
  static_cast<QuartzKeyTap*>(self)->on_event(type, event);
  return event;  // a listen-only tap passes every event on whatever it returns
}

void QuartzKeyTap::on_event(CGEventType type, CGEventRef event) {
  if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
    CGEventTapEnable(tap_, true);
    log::get("talvix.platform.macos")->debug("The system disabled the keyboard tap; enabled again");
    held_ = key_codes_held_now();
    on_resync_(keys_of_key_codes(held_));
    return;
  }
  if (CGEventGetIntegerValueField(event, kCGEventSourceUserData) == OWN_INPUT_TAG) return;
  const auto code = static_cast<CGKeyCode>(CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode));
  const auto key = key_of_key_code(code);
  bool pressed = type == kCGEventKeyDown;
  if (type == kCGEventFlagsChanged) {
    // One event for a modifier's press and its release: it is a press when the modifier's flag
    // is on and this key was not already down (the other Shift may hold the flag on).
    const CGEventFlags flag = key ? modifier_flag(*key) : 0;
    if (!flag) return;  // Caps Lock, Fn
    pressed = !held_.contains(code) && (CGEventGetFlags(event) & flag) != 0;
  }
  // The system repeats the press of a held key, without releases in between.
  const bool repeated = pressed && held_.contains(code);
  if (pressed) held_.insert(code);
  else held_.erase(code);
  if (key && !repeated) on_key_(*key, pressed);
}

void QuartzKeyTap::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  CFRunLoopStop(loop_);
  thread_.join();
}

}  // namespace talvix::platform::mac
