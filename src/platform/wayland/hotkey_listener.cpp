/*
 * Turns portal activations and the program's own trigger commands into the press and release
 * callbacks of one hotkey. start() checks the hotkey, then sets up a thread, a command
 * subscription and, on that thread, a portal session. Both sources end up on the listener's
 * thread, where push-to-talk goes through set_held() and a toggle hotkey runs the press callback
 * directly. Without a portal the commands still work.
 */
#include <exception>

#include "core/base/log.h"
#include "platform/hotkey_callback.h"
#include "platform/hotkeys.h"
#include "platform/wayland/global_shortcuts.h"
#include "platform/wayland/platform.h"
#include "platform/wayland/portal.h"

namespace talvix::platform {
namespace {

auto wayland_hotkey_listener_logger() { return log::get("talvix.platform.wayland"); }

void run_callback(const HotkeyListener::Callback& callback) { run_hotkey_callback(callback, "talvix.platform.wayland"); }

}  // namespace

WaylandHotkeyListener::WaylandHotkeyListener(std::string mode) : mode_(std::move(mode)) {}

WaylandHotkeyListener::~WaylandHotkeyListener() { stop(); }

void WaylandHotkeyListener::register_hotkey(const std::string& hotkey, Callback on_press, Callback on_release) {
  hotkey_ = hotkey;
  // A missing press callback becomes one that does nothing, so on_press_ can be called in either
  // mode.
  on_press_ = on_press ? std::move(on_press) : [] {};
  on_release_ = std::move(on_release);
}

void WaylandHotkeyListener::start() {
  if (started_) throw HotkeyError("a hotkey listener is started only once");
  // Set before the checks, so a start that throws counts as the one start too.
  started_ = true;
  try {
    // Called for its exception alone: it throws HotkeyError for a part that names no key.
    portal_trigger(hotkey_);
    const KeySet keys = _parse_ptt_keys(hotkey_);
    check_global_hotkey(keys);
    published_keys_.emplace(keys);
  } catch (const HotkeyError& e) {
    throw HotkeyError("hotkey '" + hotkey_ + "' cannot be used: " + e.what());
  }
  // Made before the subscription, whose callback posts to it.
  thread_ = std::make_unique<PortalThread>("wayland-hotkey");
  commands_ = std::make_unique<TriggerSubscription>(
      [this](TriggerCommand command) { thread_->post([this, command] { on_command(command); }); });
  // Asking the portal waits for D-Bus answers: that happens on the listener's thread.
  thread_->post([this] { open_portal_session(); });
}

void WaylandHotkeyListener::open_portal_session() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (portal_interface_version(bus, "org.freedesktop.portal.GlobalShortcuts") == 0) {
    wayland_hotkey_listener_logger()->info("Hotkey: the desktop offers no GlobalShortcuts portal; bind a key in the compositor to "
                   "'talvix --toggle' (or '--press' and '--release' for push-to-talk)");
    return;
  }
  GlobalShortcutsSession::Events events{
      .on_change =
          [this](bool active) {
            // A portal that reports no releases would leave the hotkey marked as held, so nothing
            // is reported until the first release. The first press is not reported, its release
            // is, and from the second press on both are. Push-to-talk follows every change from
            // the start.
            if (!active) portal_reports_releases_ = true;
            if (portal_reports_releases_) report_hotkey_held(active);
            if (push_to_talk()) set_held(active);
            else if (active) run_callback(on_press_);
          },
      .on_bound = [](const std::string& trigger) { wayland_hotkey_listener_logger()->info("Hotkey: the desktop's GlobalShortcuts portal ({})", trigger); },
      .on_failed =
          [](const std::string& reason) {
            wayland_hotkey_listener_logger()->warn("Hotkey: {}; bind a key in the compositor to 'talvix --toggle' instead", reason);
          },
  };
  // Owned by the thread's context: it closes the portal session when the thread ends.
  new GlobalShortcutsSession(bus, hotkey_, std::move(events), thread_->context());
}

void WaylandHotkeyListener::on_command(TriggerCommand command) {
  wayland_hotkey_listener_logger()->debug("Hotkey command: {}", command == TriggerCommand::Toggle ? "toggle"
                                         : command == TriggerCommand::Press ? "press" : "release");
  if (!push_to_talk()) {
    // A toggle hotkey has nothing to let go: press and toggle both start or stop.
    if (command != TriggerCommand::Release) run_callback(on_press_);
    return;
  }
  // Toggle flips the state: with nothing held it acts as a press, the next time as a release.
  set_held(command == TriggerCommand::Toggle ? !held_ : command == TriggerCommand::Press);
}

void WaylandHotkeyListener::set_held(bool held) {
  if (held == held_) return;  // a repeated press, or a release with nothing held
  // Updated before the callback runs, so that the state is already the new one during it.
  held_ = held;
  wayland_hotkey_listener_logger()->debug(held ? "PTT activated" : "PTT deactivated");
  run_callback(held ? on_press_ : on_release_);
}

void WaylandHotkeyListener::stop() {
  // The subscription goes before the thread its callback posts to. A second call, as from the
  // destructor, finds all three empty.
  commands_.reset();
  thread_.reset();
  published_keys_.reset();
}

}  // namespace talvix::platform
