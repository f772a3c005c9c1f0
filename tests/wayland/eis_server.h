#pragma once
// An EIS server (libeis) on its own thread, as a desktop runs one behind the RemoteDesktop
// portal: one seat, and a keyboard with the US layout for whoever binds it. It turns the key
// events it receives back into text with that layout, as an application would.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct eis;
struct eis_device;
struct eis_event;
struct eis_seat;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace talvix::testing {

class EisServer {
 public:
  // `offer_keyboard` false: a seat without a keyboard device. Throws std::runtime_error without
  // the system's XKB data.
  explicit EisServer(bool offer_keyboard = true);
  ~EisServer();
  EisServer(const EisServer&) = delete;
  EisServer& operator=(const EisServer&) = delete;

  // A new client connection; the caller owns the descriptor.
  int client_fd();

  std::string text() const;
  // (evdev code, pressed) of every key event, in order.
  std::vector<std::pair<std::uint32_t, bool>> keys() const;

 private:
  void run();
  void handle(eis_event* event);
  void add_keyboard(eis_seat* seat);

  bool offer_keyboard_;
  std::string keymap_text_;
  eis* eis_ = nullptr;
  int stop_[2] = {-1, -1};
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  std::vector<eis_device*> devices_;
  mutable std::mutex mutex_;
  std::string text_;
  std::vector<std::pair<std::uint32_t, bool>> keys_;
  std::thread thread_;
};

}  // namespace talvix::testing
