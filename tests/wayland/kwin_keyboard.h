#pragma once
// Keys pressed inside KWin as on a keyboard of its own, through KWin's fake-input protocol: they
// take the path of a real keyboard's keys, global shortcuts included, and reach the window that
// has the focus.

#include <cstdint>

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

namespace talvix::testing {

class KwinKeyboard {
 public:
  // Connects to the compositor in WAYLAND_DISPLAY. Throws std::runtime_error where it offers no
  // fake input with keys (KWin lets only the clients its desktop files name use it, unless it
  // runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS).
  KwinKeyboard();
  ~KwinKeyboard();
  KwinKeyboard(const KwinKeyboard&) = delete;
  KwinKeyboard& operator=(const KwinKeyboard&) = delete;

  // Presses or releases the key with Linux key code `key` (KEY_* of <linux/input-event-codes.h>)
  // and returns once KWin has handled it.
  void press(std::uint32_t key) { send(key, true); }
  void release(std::uint32_t key) { send(key, false); }

 private:
  void send(std::uint32_t key, bool pressed);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  org_kde_kwin_fake_input* input_ = nullptr;
};

}  // namespace talvix::testing
