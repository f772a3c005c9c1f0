/*
 * Keeps a Wayland connection of its own open and reports the keymap text the compositor sends for
 * the seat's keyboard. Each event handler sets up the next: the registry binds the seat, the
 * seat's capabilities create the keyboard, and the keyboard delivers the keymap. Handlers run
 * during round trips on the connection and leave the text in one field, which current() copies out
 * after refreshing.
 */
#include "platform/wayland/seat_keymap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <wayland-client.h>

namespace talvix::platform {

struct SeatKeymap::Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  std::optional<std::string> keymap;

  // The listeners are given this object's address, so it must not move while connected. A failed
  // connect leaves every pointer null, which refresh() and the destructor both check for.
  Connection() : display(wl_display_connect(nullptr)) {
    if (!display) return;
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &REGISTRY, this);
    wl_display_roundtrip(display);
    if (seat) wl_seat_add_listener(seat, &SEAT, this);
  }

  ~Connection() {
    if (keyboard) wl_keyboard_destroy(keyboard);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // False when the compositor is gone.
  bool refresh() { return display && wl_display_roundtrip(display) >= 0; }

 private:
  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* self = static_cast<Connection*>(data);
    // The first seat announced wins. Binding version 1 matters: the keyboard listener below has no
    // handler for later events such as repeat_info.
    if (!self->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
      self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener REGISTRY = {on_global, on_global_remove};

  // A keyboard can come and go with the hardware; the layout is followed while there is one.
  static void on_capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<Connection*>(data);
    const bool has_keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (has_keyboard && !self->keyboard) {
      self->keyboard = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(self->keyboard, &KEYBOARD, self);
    } else if (!has_keyboard && self->keyboard) {
      wl_keyboard_destroy(self->keyboard);
      self->keyboard = nullptr;
      // The last layout no longer applies without a keyboard, so current() then returns nothing.
      self->keymap.reset();
    }
  }
  static void on_name(void*, wl_seat*, const char*) {}
  static constexpr wl_seat_listener SEAT = {on_capabilities, on_name};

  static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto* self = static_cast<Connection*>(data);
    self->keymap.reset();
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
      if (void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); mapped != MAP_FAILED) {
        const auto* text = static_cast<const char*>(mapped);
        // The size counts the terminating NUL, which strnlen leaves out: 4 bytes holding "abc"
        // give 3 characters.
        self->keymap.emplace(text, strnlen(text, size));
        ::munmap(mapped, size);
      }
    }
    ::close(fd);
  }
  static void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
  static void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t) {}
  static constexpr wl_keyboard_listener KEYBOARD = {on_keymap, on_enter, on_leave, on_key, on_modifiers};
};

SeatKeymap::SeatKeymap() = default;

// Defined here, where Connection is complete, because unique_ptr must be able to delete it.
SeatKeymap::~SeatKeymap() = default;

std::optional<std::string> SeatKeymap::current() {
  // A broken connection is replaced within the same call. A live one needs just one round trip to
  // pick up a switched layout.
  if (connection_ && !connection_->refresh()) connection_.reset();
  if (!connection_) {
    connection_ = std::make_unique<Connection>();
    // Two round trips: the seat's capabilities first, then the keyboard's keymap.
    if (!connection_->refresh() || !connection_->refresh()) {
      connection_.reset();
      return std::nullopt;
    }
  }
  return connection_->keymap;
}

}  // namespace talvix::platform
