#pragma once
// A keyboard with the US layout on the compositor's seat for as long as this object lives, as
// every desktop has one; a headless compositor starts with none.

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

#include <string>

namespace talvix::testing {

// The US layout as XKB text, compiled from the system's XKB data; throws std::runtime_error
// when there is none.
std::string us_keymap();

class UsKeyboard {
 public:
  // Throws std::runtime_error when the compositor offers no virtual keyboard.
  UsKeyboard();
  ~UsKeyboard();
  UsKeyboard(const UsKeyboard&) = delete;
  UsKeyboard& operator=(const UsKeyboard&) = delete;

 private:
  void release();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

}  // namespace talvix::testing
