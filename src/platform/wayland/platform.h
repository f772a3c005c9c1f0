#pragma once
// The platform layer in a Wayland session. The widget stays an X11 window through XWayland
// (LinuxWindowManager), where it stays on top without taking the focus; the hotkey and the
// typing go through what the compositor offers to every application, not only XWayland ones.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base.h"
#include "platform/command_trigger.h"
#include "platform/hotkey_release.h"

namespace talvix::platform {

class PortalThread;

// True in a Wayland session ($WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland).
bool wayland_session();

// Types through, in order of preference: the RemoteDesktop portal (the user consents once; the
// consent is remembered), the virtual-keyboard protocol of wlroots compositors, and at last X11
// through XWayland, which reaches XWayland applications only: `type_on_xwayland`, the X11
// layer's typing, given by whoever knows both layers.
class WaylandTextInjector final : public TextInjector {
 public:
  using TypeFn = std::function<void(const std::string& text)>;
  explicit WaylandTextInjector(TypeFn type_on_xwayland = {});
  void inject(const std::string& text) override;

 private:
  struct Backends;
  std::shared_ptr<Backends> backends_;  // used on the injection thread only
};

// The hotkey from the GlobalShortcuts portal where the desktop offers it (Activated and
// Deactivated give toggle and push-to-talk), and always from the commands `talvix --toggle`,
// `--press` and `--release` that the user can bind in the compositor. Callbacks run on the
// listener's own thread. stop() waits for a running callback, so a callback must not call it.
class WaylandHotkeyListener final : public HotkeyListener {
 public:
  explicit WaylandHotkeyListener(std::string mode = "toggle");
  ~WaylandHotkeyListener() override;
  WaylandHotkeyListener(const WaylandHotkeyListener&) = delete;
  WaylandHotkeyListener& operator=(const WaylandHotkeyListener&) = delete;

  void register_hotkey(const std::string& hotkey, Callback on_press, Callback on_release = {}) override;
  void start() override;
  void stop() override;

  bool push_to_talk() const { return mode_ != "toggle"; }

 private:
  void open_portal_session();
  void on_command(TriggerCommand command);
  void set_held(bool held);

  std::string mode_;
  std::string hotkey_;
  Callback on_press_ = [] {};
  Callback on_release_;
  bool started_ = false;
  bool held_ = false;  // push-to-talk state, on the listener's thread only
  // The portal has reported a release once, so it can be trusted to report the next: until then
  // an injection does not wait for one. The listener's thread only.
  bool portal_reports_releases_ = false;
  std::optional<HotkeyKeysPublication> published_keys_;
  std::unique_ptr<PortalThread> thread_;
  std::unique_ptr<TriggerSubscription> commands_;
};

}  // namespace talvix::platform
