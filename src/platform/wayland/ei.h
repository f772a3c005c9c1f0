#pragma once
// Typing through libei: an emulated keyboard on the EIS connection a desktop hands out (the
// RemoteDesktop portal's ConnectToEIS). The keys are those of the keyboard layout the desktop
// gives the device, so a character no key of it types cannot be typed this way.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/wayland/layout.h"

struct ei;
struct ei_device;

namespace talvix::platform {

// The text holds a character that no key of the layout types; nothing was sent.
class NotOnLayout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EiKeyboard {
 public:
  // Takes the connection `fd` (closing it in the end) and waits, a few seconds at most, until
  // the server offers a keyboard to emulate. Throws std::runtime_error when it offers none.
  explicit EiKeyboard(int fd);
  ~EiKeyboard();
  EiKeyboard(const EiKeyboard&) = delete;
  EiKeyboard& operator=(const EiKeyboard&) = delete;

  // Types UTF-8 `text` and returns once the server has handled every key. Throws NotOnLayout,
  // or std::runtime_error when the connection fails.
  void type(const std::string& text);
  // Ctrl+Shift+V, which pastes in terminals and most other applications.
  void press_paste_chord();
  // The layout the desktop gave the keyboard.
  const KeyboardLayout& layout() const { return *layout_; }

 private:
  void send(const std::vector<KeyStroke>& strokes);
  // Handles what the server sent, waiting up to `wait_ms` for it; returns once `done` holds.
  template <typename Done>
  bool dispatch_until(Done done, int wait_ms);
  void handle_events();
  void send_key(std::uint32_t key, bool press);

  ei* context_;
  ei_device* device_ = nullptr;  // the keyboard, once resumed
  std::unique_ptr<KeyboardLayout> layout_;
  bool disconnected_ = false;
  bool pong_ = false;
  std::uint32_t sequence_ = 0;
};

}  // namespace talvix::platform
