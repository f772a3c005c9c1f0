#pragma once
// The keyboard layout the compositor gives its clients, followed on a connection of our own:
// what keys sent as keysyms through a desktop portal can type. The connection stays open, since
// a new client can take a compositor half a second to welcome (KWin), and the compositor sends
// the layout again whenever the user switches it.

#include <memory>
#include <optional>
#include <string>

namespace talvix::platform {

class SeatKeymap {
 public:
  SeatKeymap();
  ~SeatKeymap();
  SeatKeymap(const SeatKeymap&) = delete;
  SeatKeymap& operator=(const SeatKeymap&) = delete;

  // The seat's XKB keymap (text v1) as it is now, or nothing when the compositor cannot be
  // reached or its seat has no keyboard. Connects at the first call (and again after the
  // connection broke).
  std::optional<std::string> current();

  struct Connection;

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace talvix::platform
