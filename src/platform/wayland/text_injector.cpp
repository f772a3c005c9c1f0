/*
 * Chooses how a text reaches the focused application on Wayland and remembers what the desktop
 * turned out to lack. Each text goes first to the RemoteDesktop portal, then to the compositor's
 * virtual keyboard, then to XWayland, stopping at the first that takes it. The injector and its
 * queued work share one Backends object, so a way ruled out by one text is skipped for the later
 * ones.
 */
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "core/base/log.h"
#include "platform/hotkey_release.h"
#include "platform/injection_thread.h"
#include "platform/wayland/ei.h"
#include "platform/wayland/platform.h"
#include "platform/wayland/remote_desktop.h"
#include "platform/wayland/virtual_keyboard.h"

namespace talvix::platform {
namespace {

auto wayland_text_injector_logger() { return log::get("talvix.platform.wayland"); }

}  // namespace

// What the desktop turned out to offer, learnt at the first injections and kept for the run.
struct WaylandTextInjector::Backends {
  explicit Backends(TypeFn type_on_x11) : type_on_xwayland(std::move(type_on_x11)) {}

  // May be empty, in which case there is no XWayland fallback.
  TypeFn type_on_xwayland;
  std::unique_ptr<RemoteDesktopKeyboard> remote_desktop = std::make_unique<RemoteDesktopKeyboard>();
  bool virtual_keyboard = true;
  std::string chosen;  // the way the last text went, logged when it changes

  void used(const std::string& way) {
    if (way != chosen) wayland_text_injector_logger()->info("Typing through {}", way);
    chosen = way;
  }

  // Returns true once the text has gone out and false when the next way should be tried. A null
  // remote_desktop means the portal was ruled out for the run.
  bool try_remote_desktop(const std::string& text) {
    if (!remote_desktop) return false;
    try {
      remote_desktop->type(text);
      used("the RemoteDesktop portal");
      return true;
    } catch (const NotOnLayout& e) {
      wayland_text_injector_logger()->debug("Typing this text another way: {}", e.what());
      // This concerns one text only, so the session is kept for the next one.
      return false;
    } catch (const RemoteDesktopUnavailable& e) {
      wayland_text_injector_logger()->debug("No RemoteDesktop portal: {}", e.what());
    } catch (const RemoteDesktopRefused& e) {
      wayland_text_injector_logger()->warn("RemoteDesktop portal: {}; not asking again until the next start", e.what());
    } catch (const std::exception& e) {
      // A failure midway may be passing (the portal restarted): ask again next time.
      wayland_text_injector_logger()->warn("RemoteDesktop portal typing failed: {}", e.what());
      // A new object drops the failed session, and its first type() call starts another.
      remote_desktop = std::make_unique<RemoteDesktopKeyboard>();
      return false;
    }
    // Reached when the portal is unavailable or refused: without the object, later texts go
    // straight to the virtual keyboard and no further consent dialog appears.
    remote_desktop.reset();
    return false;
  }

  bool try_virtual_keyboard(const std::string& text) {
    if (!virtual_keyboard) return false;
    try {
      type_with_virtual_keyboard(text);
      used("the compositor's virtual keyboard");
      return true;
    } catch (const VirtualKeyboardUnavailable& e) {
      wayland_text_injector_logger()->debug("No virtual keyboard: {}", e.what());
      virtual_keyboard = false;
    } catch (const std::exception& e) {
      // Unlike the unavailable case, this leaves the flag set, so the next text tries the virtual
      // keyboard again.
      wayland_text_injector_logger()->warn("Virtual-keyboard typing failed: {}", e.what());
    }
    return false;
  }

  void inject(const std::string& text) {
    // A Wayland client sees no keys but its own; the portal tells when the hotkey is let go.
    if (const KeySet held = wait_for_hotkey_release(hotkey_keys_reported_held); !held.empty())
      wayland_text_injector_logger()->info("Hotkey still held after {} ms — typing anyway", HOTKEY_RELEASE_BOUND.count());
    if (try_remote_desktop(text) || try_virtual_keyboard(text)) return;
    if (type_on_xwayland && std::getenv("DISPLAY")) {
      used("XWayland (only XWayland applications receive it)");
      type_on_xwayland(text);
      return;
    }
    wayland_text_injector_logger()->error("Cannot type: this Wayland desktop offers neither the RemoteDesktop portal nor a virtual "
                    "keyboard, and there is no XWayland");
  }
};

WaylandTextInjector::WaylandTextInjector(TypeFn type_on_xwayland)
    : backends_(std::make_shared<Backends>(std::move(type_on_xwayland))) {}

void WaylandTextInjector::inject(const std::string& text) {
  if (text.empty()) return;
  // The task holds its own reference to the backends and its own copy of the text, so it depends
  // on neither the injector nor the caller's string staying alive.
  run_injection([backends = backends_, text] { backends->inject(text); });
}

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // Either variable is enough, but an empty WAYLAND_DISPLAY does not count: with it empty and the
  // session type "x11" the result is false, with "wayland" it is true.
  return (display && *display) || (type && std::string(type) == "wayland");
}

}  // namespace talvix::platform
