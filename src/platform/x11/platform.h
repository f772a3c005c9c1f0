#pragma once
// The platform layer on Linux and every other system that is neither Windows nor macOS: X11
// (directly, or through XWayland on a Wayland desktop).

#include <memory>
#include <optional>
#include <string>

#include "platform/base.h"
#include "platform/hotkey_release.h"
#include "platform/hotkeys.h"

namespace talvix::platform {

class XKeyGrab;
class XRecordKeyHook;

// Topmost, and a utility window that is never activated by showing or clicking it.
class LinuxWindowManager final : public WindowManager {
 public:
  void apply_always_on_top(QWidget* window) override;
  void apply_no_focus_steal(QWidget* window) override;
  void apply_rounded_corners(QWidget* window, int radius) override;
  // _NET_ACTIVE_WINDOW of the window manager.
  std::uint64_t active_window() override;
  void activate_window(std::uint64_t window) override;
};

// Types UTF-8 `text` into the focused X11 window the way LinuxTextInjector does, on the calling
// thread.
void inject_on_x11(const std::string& text);

// Types with xdotool; without it (or when it fails) pastes through the clipboard with
// Ctrl+Shift+V, which terminals understand too, and puts the user's clipboard text back.
class LinuxTextInjector final : public TextInjector {
 public:
  void inject(const std::string& text) override;
};

// Watches the keyboard through the X RECORD extension, and grabs the combination's press so that
// the focused application does not receive it (see key_grab.h). The keys this program
// sends itself do not count: a hotkey held through an injection stays held. stop() waits for a
// running callback, so a callback must not call it.
class LinuxHotkeyListener final : public HotkeyListener {
 public:
  explicit LinuxHotkeyListener(std::string mode = "toggle");
  ~LinuxHotkeyListener() override;
  LinuxHotkeyListener(const LinuxHotkeyListener&) = delete;
  LinuxHotkeyListener& operator=(const LinuxHotkeyListener&) = delete;

  void register_hotkey(const std::string& hotkey, Callback on_press, Callback on_release = {}) override;
  void start() override;
  void stop() override;

  bool push_to_talk() const { return mode_ != "toggle"; }

 private:
  KeySet required_keys() const;
  void on_key(KeyId key, bool pressed);
  void on_resync(const KeySet& held);
  void report(ComboTracker::Change change);

  std::string mode_;
  std::string hotkey_;
  Callback on_press_ = [] {};
  Callback on_release_;
  bool started_ = false;
  std::optional<ComboTracker> tracker_;  // used on the hook's thread only
  std::unique_ptr<XRecordKeyHook> hook_;
  std::unique_ptr<XKeyGrab> grab_;
  std::optional<HotkeyKeysPublication> published_keys_;
};

}  // namespace talvix::platform
