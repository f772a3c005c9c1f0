#include "platform/macos/text_injector.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/base/log.h"
#include "platform/hotkey_release.h"
#include "platform/injection_thread.h"
#include "platform/macos/keys.h"
#include "platform/macos/quartz.h"

namespace talvix::platform {
namespace {

using namespace std::chrono_literals;

auto macos_text_injector_logger() { return log::get("talvix.platform.macos"); }

struct ReleaseEvent {
  void operator()(CGEventRef event) const { CFRelease(event); }
};
using KeyEvent = std::unique_ptr<std::remove_pointer_t<CGEventRef>, ReleaseEvent>;

KeyEvent key_event(CGKeyCode key, bool down, CGEventFlags flags) {
  KeyEvent event(CGEventCreateKeyboardEvent(nullptr, key, down));
  if (!event) throw std::runtime_error("the system made no key event");
  CGEventSetFlags(event.get(), flags);
  CGEventSetIntegerValueField(event.get(), kCGEventSourceUserData, mac::OWN_INPUT_TAG);
  return event;
}

void post_command_v() {
  // All four are made before the first is posted: a failure half-way must not leave Cmd held.
  const std::array<KeyEvent, 4> chord = {
      key_event(mac::KEY_CODE_COMMAND, true, kCGEventFlagMaskCommand),
      key_event(mac::KEY_CODE_V, true, kCGEventFlagMaskCommand),
      key_event(mac::KEY_CODE_V, false, kCGEventFlagMaskCommand),
      key_event(mac::KEY_CODE_COMMAND, false, 0),
  };
  for (const KeyEvent& event : chord) CGEventPost(kCGHIDEventTap, event.get());
}

}  // namespace

PasteSeams system_paste_seams() {
  return {qt_text_clipboard(), [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }};
}

void paste_with_command_v(const std::string& text, const PasteSeams& seams) {
  std::string previous;
  try {
    previous = seams.clipboard->text();
  } catch (const std::exception&) {
    // Unreadable: the clipboard is left empty afterwards.
  }
  try {
    seams.clipboard->set_text(text);
    seams.sleep(50ms);
    post_command_v();
    seams.sleep(100ms);
  } catch (const std::exception& e) {
    macos_text_injector_logger()->warn("Text injection failed: {}", e.what());
  }
  try {
    seams.clipboard->set_text(previous);
  } catch (const std::exception&) {
    // Nothing more can be done; the paste itself already happened or was reported.
  }
}

MacOSTextInjector::MacOSTextInjector(PasteSeams seams) : seams_(std::move(seams)) {}

void MacOSTextInjector::inject(const std::string& text) {
  if (text.empty()) return;
  run_injection([seams = seams_, text] {
    // A Cmd or Shift of the hotkey still held would change the chord.
    const KeySet held = wait_for_hotkey_release(mac::keys_held_now);
    if (!held.empty())
      macos_text_injector_logger()->info("Hotkey keys {} still held after {} ms — pasting anyway", to_string(held),
                     HOTKEY_RELEASE_BOUND.count());
    paste_with_command_v(text, seams);
  });
}

}  // namespace talvix::platform
