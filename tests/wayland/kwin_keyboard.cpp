/*
 * Acts as a Wayland client that presses keys through the compositor's fake-input global. The
 * constructor connects, lets one round trip run global(), which stores the bound object in input_,
 * and then authenticates. Each send() ends in a round trip of its own, so keys take effect one
 * after another.
 */
#include "kwin_keyboard.h"

#include <wayland-client.h>

#include <cstring>
#include <stdexcept>

#include "fake-input-client-protocol.h"

namespace talvix::testing {
namespace {

constexpr std::uint32_t FIRST_VERSION_WITH_KEYS = 4;

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  // Binding a higher version than the one offered is a protocol error, so an older global is
  // passed over and input_ stays null.
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || version < FIRST_VERSION_WITH_KEYS) return;
  *static_cast<org_kde_kwin_fake_input**>(data) = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, FIRST_VERSION_WITH_KEYS));
}

// Does nothing but must exist: libwayland aborts on an event whose handler is null.
void global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener REGISTRY_LISTENER = {global, global_remove};

}  // namespace

KwinKeyboard::KwinKeyboard() : display_(wl_display_connect(nullptr)) {
  if (!display_) throw std::runtime_error("cannot connect to the compositor");
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &REGISTRY_LISTENER, &input_);
  wl_display_roundtrip(display_);
  // A constructor that throws never gets its destructor run, so the registry and the connection
  // are released here.
  if (!input_) {
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    throw std::runtime_error("the compositor offers no fake input with keys (org_kde_kwin_fake_input 4)");
  }
  // KWin takes input only from an authenticated device; it grants every request.
  org_kde_kwin_fake_input_authenticate(input_, "Talvix tests", "pressing keys in a test session");
  wl_display_roundtrip(display_);
}

KwinKeyboard::~KwinKeyboard() {
  org_kde_kwin_fake_input_destroy(input_);
  wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

void KwinKeyboard::send(std::uint32_t key, bool pressed) {
  org_kde_kwin_fake_input_keyboard_key(input_, key, pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // KWin handles a client's requests in order: the answer to the round trip comes after the key.
  if (wl_display_roundtrip(display_) < 0) throw std::runtime_error("the compositor connection broke");
}

}  // namespace talvix::testing
