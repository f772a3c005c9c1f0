/*
 * Builds a virtual keyboard on a Wayland connection of its own. The constructor collects the seat
 * and the keyboard manager from the registry, creates the keyboard and passes it the US keymap
 * through a memory file. Both the destructor and the constructor's failure branches end in
 * release(), which therefore copes with a partly built object.
 */
#include "us_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace talvix::testing {
namespace {

constexpr std::uint32_t KEYMAP_FORMAT_XKB_V1 = 1;

struct Found {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

// Called during the first roundtrip for each global the compositor announces. Only the first seat
// is kept, should there be several.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* found = static_cast<Found*>(data);
  if (!found->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
    found->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (!found->manager && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    found->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener REGISTRY = {on_global, on_global_remove};

}  // namespace

std::string us_keymap() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names{nullptr, nullptr, "us", nullptr, nullptr};
  xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  const std::unique_ptr<char, decltype(&std::free)> text(
      keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr, &std::free);
  // The text is an allocation of its own and outlives the keymap; both unref calls accept null.
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  if (!text) throw std::runtime_error("no XKB data for the US layout");
  return text.get();
}

UsKeyboard::UsKeyboard() : display_(wl_display_connect(nullptr)) {
  if (!display_) throw std::runtime_error("cannot connect to the compositor");
  Found found;
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &REGISTRY, &found);
  // The globals arrive as events, so found stays empty until this roundtrip has dispatched them.
  wl_display_roundtrip(display_);
  seat_ = found.seat;
  manager_ = found.manager;
  if (!seat_ || !manager_) {
    // A constructor that throws gets no destructor call, so the connection is closed here.
    release();
    throw std::runtime_error("the compositor offers no virtual keyboard");
  }
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
  const std::string keymap = us_keymap();
  const int fd = memfd_create("us-keymap", MFD_CLOEXEC);
  // The keymap is passed as a C string, so the size counts the terminating NUL.
  const std::size_t size = keymap.size() + 1;
  const bool written = fd >= 0 && ::write(fd, keymap.c_str(), size) == static_cast<ssize_t>(size);
  if (written) zwp_virtual_keyboard_v1_keymap(keyboard_, KEYMAP_FORMAT_XKB_V1, fd, size);
  // libwayland duplicates the descriptor when it queues the request, so ours can be closed at
  // once.
  if (fd >= 0) ::close(fd);
  if (!written) {
    release();
    throw std::runtime_error("cannot hand the compositor the keymap");
  }
  wl_display_roundtrip(display_);
}

UsKeyboard::~UsKeyboard() { release(); }

void UsKeyboard::release() {
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
  if (seat_) wl_seat_destroy(seat_);
  // On destruction the listener's Found no longer exists, so the registry must go before the
  // roundtrip below dispatches further events.
  if (registry_) wl_registry_destroy(registry_);
  wl_display_roundtrip(display_);
  wl_display_disconnect(display_);
}

}  // namespace talvix::testing
