#include "eis_server.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <libeis.h>
#include <xkbcommon/xkbcommon.h>

#include "us_keyboard.h"

namespace talvix::testing {

EisServer::EisServer(bool offer_keyboard) : offer_keyboard_(offer_keyboard), keymap_text_(us_keymap()) {
  eis_ = eis_new(nullptr);
  eis_setup_backend_fd(eis_);
  if (::pipe(stop_) != 0) throw std::runtime_error("pipe failed");
  xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  keymap_ = xkb_keymap_new_from_string(xkb_, keymap_text_.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  state_ = xkb_state_new(keymap_);
  thread_ = std::thread([this] { run(); });
}

EisServer::~EisServer() {
  [[maybe_unused]] const ssize_t woken = ::write(stop_[1], "x", 1);
  thread_.join();
  for (eis_device* device : devices_) eis_device_unref(device);
  eis_unref(eis_);
  ::close(stop_[0]);
  ::close(stop_[1]);
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  xkb_context_unref(xkb_);
}

int EisServer::client_fd() {
  std::lock_guard lock(mutex_);
  return eis_backend_fd_add_client(eis_);
}

std::string EisServer::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::vector<std::pair<std::uint32_t, bool>> EisServer::keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

void EisServer::run() {
  for (;;) {
    pollfd fds[2] = {{eis_get_fd(eis_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (fds[1].revents) return;
    std::lock_guard lock(mutex_);
    eis_dispatch(eis_);
    while (eis_event* event = eis_get_event(eis_)) {
      handle(event);
      eis_event_unref(event);
    }
  }
}

void EisServer::handle(eis_event* event) {
  switch (eis_event_get_type(event)) {
    case EIS_EVENT_CLIENT_CONNECT: {
      eis_client* client = eis_event_get_client(event);
      eis_client_connect(client);
      eis_seat* seat = eis_client_new_seat(client, "seat0");
      eis_seat_configure_capability(seat, EIS_DEVICE_CAP_KEYBOARD);
      eis_seat_add(seat);
      eis_seat_unref(seat);
      break;
    }
    case EIS_EVENT_SEAT_BIND:
      if (offer_keyboard_ && eis_event_seat_has_capability(event, EIS_DEVICE_CAP_KEYBOARD) && devices_.empty())
        add_keyboard(eis_event_get_seat(event));
      break;
    case EIS_EVENT_KEYBOARD_KEY: {
      const std::uint32_t key = eis_event_keyboard_get_key(event);
      const bool press = eis_event_keyboard_get_key_is_press(event);
      keys_.emplace_back(key, press);
      if (press) {
        char utf8[16] = {};
        xkb_state_key_get_utf8(state_, key + 8, utf8, sizeof utf8);
        text_ += std::strcmp(utf8, "\r") == 0 ? "\n" : utf8;
      }
      xkb_state_update_key(state_, key + 8, press ? XKB_KEY_DOWN : XKB_KEY_UP);
      break;
    }
    default:
      break;
  }
}

void EisServer::add_keyboard(eis_seat* seat) {
  eis_device* device = eis_seat_new_device(seat);
  eis_device_configure_name(device, "test keyboard");
  eis_device_configure_capability(device, EIS_DEVICE_CAP_KEYBOARD);
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  const std::size_t size = keymap_text_.size() + 1;
  if (::write(fd, keymap_text_.c_str(), size) != static_cast<ssize_t>(size)) throw std::runtime_error("keymap write failed");
  eis_keymap* keymap = eis_device_new_keymap(device, EIS_KEYMAP_TYPE_XKB, fd, size);
  eis_keymap_add(keymap);
  eis_keymap_unref(keymap);
  ::close(fd);
  eis_device_add(device);
  eis_device_resume(device);
  devices_.push_back(device);
}

}  // namespace talvix::testing
