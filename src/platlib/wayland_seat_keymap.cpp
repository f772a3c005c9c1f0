#include "platlib/wayland_seat_keymap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <wayland-client.h>

namespace talvix::platlib {
namespace {

struct Seat {
  wl_seat* seat = nullptr;
  bool has_keyboard = false;
  std::optional<std::string> keymap;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* found = static_cast<Seat*>(data);
  if (!found->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
    found->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener REGISTRY = {on_global, on_global_remove};

void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
  static_cast<Seat*>(data)->has_keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
}
void on_name(void*, wl_seat*, const char*) {}
constexpr wl_seat_listener SEAT = {on_capabilities, on_name};

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    if (void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); mapped != MAP_FAILED) {
      const auto* text = static_cast<const char*>(mapped);
      static_cast<Seat*>(data)->keymap.emplace(text, strnlen(text, size));
      ::munmap(mapped, size);
    }
  }
  ::close(fd);
}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
constexpr wl_keyboard_listener KEYBOARD = {on_keymap, on_enter, on_leave, on_key, on_modifiers};

}  // namespace

std::optional<std::string> seat_keymap() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  Seat found;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &REGISTRY, &found);
  wl_display_roundtrip(display);
  wl_keyboard* keyboard = nullptr;
  if (found.seat) {
    wl_seat_add_listener(found.seat, &SEAT, &found);
    wl_display_roundtrip(display);
    if (found.has_keyboard) {
      keyboard = wl_seat_get_keyboard(found.seat);
      wl_keyboard_add_listener(keyboard, &KEYBOARD, &found);
      wl_display_roundtrip(display);
    }
  }
  if (keyboard) wl_keyboard_destroy(keyboard);
  if (found.seat) wl_seat_destroy(found.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return found.keymap;
}

}  // namespace talvix::platlib
