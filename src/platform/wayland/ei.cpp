/*
 * Types through an emulated libei keyboard by turning characters into key strokes of the layout
 * the server supplies. The constructor hands the descriptor to libei and dispatches events until a
 * keyboard is resumed; handle_events() then keeps the device, its layout and the connection flags
 * current. type() and press_paste_chord() build strokes for send(), which emits them and waits for
 * the answer to a ping. Events are handled only inside dispatch_until(), so the state changes just
 * while something waits there.
 */
#include "platform/wayland/ei.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <QList>
#include <QString>

#include <libei.h>

#include "platform/wayland/virtual_keyboard.h"

namespace talvix::platform {
namespace {

constexpr int CONNECT_WAIT_MS = 3000;
constexpr int ANSWER_WAIT_MS = 5000;

std::string read_keymap(ei_keymap* keymap) {
  if (ei_keymap_get_type(keymap) != EI_KEYMAP_TYPE_XKB) throw std::runtime_error("the keyboard's keymap is not XKB");
  const std::size_t size = ei_keymap_get_size(keymap);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, ei_keymap_get_fd(keymap), 0);
  if (data == MAP_FAILED) throw std::runtime_error("cannot read the keyboard's keymap");
  // The size may count a terminating zero: strnlen stops at it, or at `size` when there is none.
  std::string text(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
  ::munmap(data, size);
  return text;
}

}  // namespace

EiKeyboard::EiKeyboard(int fd) : context_(ei_new_sender(nullptr)) {
  ei_configure_name(context_, "Talvix");
  if (ei_setup_backend_fd(context_, fd) != 0) {
    ei_unref(context_);
    throw std::runtime_error("cannot use the EIS connection");
  }
  // A disconnect also ends the wait with success, so the device is checked separately.
  if (!dispatch_until([this] { return device_ != nullptr || disconnected_; }, CONNECT_WAIT_MS) || !device_) {
    if (device_) ei_device_unref(device_);
    ei_unref(context_);
    throw std::runtime_error("the EIS server offers no keyboard");
  }
}

EiKeyboard::~EiKeyboard() {
  if (device_) ei_device_unref(device_);
  ei_unref(context_);
}

// Tests `done` before the clock, so a condition that already holds succeeds without waiting. The
// time left is worked out anew each round: with 3000 ms and an event after 1200, the next poll
// waits at most 1800. A timeout, a disconnect or a failed poll gives false.
template <typename Done>
bool EiKeyboard::dispatch_until(Done done, int wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!done()) {
    if (disconnected_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{ei_get_fd(context_), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    ei_dispatch(context_);
    handle_events();
  }
  return true;
}

void EiKeyboard::handle_events() {
  while (ei_event* event = ei_get_event(context_)) {
    switch (ei_event_get_type(event)) {
      case EI_EVENT_SEAT_ADDED:
        // The server offers devices for bound capabilities only; the null ends the argument list.
        ei_seat_bind_capabilities(ei_event_get_seat(event), EI_DEVICE_CAP_KEYBOARD, nullptr);
        break;
      case EI_EVENT_DEVICE_RESUMED: {
        ei_device* device = ei_event_get_device(event);
        ei_keymap* keymap = ei_device_keyboard_get_keymap(device);
        if (!device_ && ei_device_has_capability(device, EI_DEVICE_CAP_KEYBOARD) && keymap) {
          layout_ = std::make_unique<KeyboardLayout>(read_keymap(keymap));
          // The event holds the device just until it is unreferenced below, so keeping it takes a
          // reference of our own. Later keyboards are ignored while this one is held.
          device_ = ei_device_ref(device);
        }
        break;
      }
      case EI_EVENT_DEVICE_PAUSED:
      case EI_EVENT_DEVICE_REMOVED:
        if (ei_event_get_device(event) == device_) {
          ei_device_unref(device_);
          // Lets a later resume choose a keyboard again; `layout_` stays, so layout() remains
          // usable meanwhile.
          device_ = nullptr;
        }
        break;
      case EI_EVENT_DISCONNECT:
        disconnected_ = true;
        break;
      case EI_EVENT_PONG:
        pong_ = true;
        break;
      default:
        break;
    }
    ei_event_unref(event);
  }
}

void EiKeyboard::send_key(std::uint32_t key, bool press) {
  ei_device_keyboard_key(device_, key, press);
  // The frame completes the event, so a press and its release arrive as separate steps.
  ei_device_frame(device_, ei_now(context_));
}

void EiKeyboard::type(const std::string& text) {
  std::vector<KeyStroke> strokes;
  // Every character is looked up before anything is sent, so a missing one leaves no half-typed
  // text. UCS-4 keeps a character beyond U+FFFF whole instead of as two surrogates.
  for (const char32_t character : QString::fromStdString(text).toUcs4()) {
    const auto stroke = layout_->stroke_for(character);
    if (!stroke) throw NotOnLayout("no key of the keyboard layout types U+" + QString::number(character, 16).toUpper().toStdString());
    strokes.push_back(*stroke);
  }
  send(strokes);
}

void EiKeyboard::press_paste_chord() {
  const auto v = layout_->stroke_for(U'v');
  const auto control = layout_->control_key();
  const auto shift = layout_->shift_key();
  if (!v || !control || !shift) throw std::runtime_error("the keyboard layout lacks Control, Shift or V");
  // Takes just the key of the stroke for v. send() presses Control, then Shift, taps the key and
  // releases Shift before Control.
  send({KeyStroke{v->key, {*control, *shift}}});
}

void EiKeyboard::send(const std::vector<KeyStroke>& strokes) {
  if (!device_) throw std::runtime_error("the desktop took the keyboard away");
  ei_device_start_emulating(device_, ++sequence_);
  // A fresh device: a modifier tap wakes the application up before the first character.
  if (const auto shift = layout_->shift_key()) {
    send_key(*shift, true);
    send_key(*shift, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(NEW_KEYBOARD_SETTLE_MS));
  }
  for (const KeyStroke& stroke : strokes) {
    for (const std::uint32_t modifier : stroke.modifiers) send_key(modifier, true);
    send_key(stroke.key, true);
    send_key(stroke.key, false);
    for (auto modifier = stroke.modifiers.rbegin(); modifier != stroke.modifiers.rend(); ++modifier) send_key(*modifier, false);
  }
  ei_device_stop_emulating(device_);
  // The server answers a ping after everything sent before it.
  pong_ = false;
  // `pong_` is cleared first, or the answer to an earlier ping would end this wait at once.
  struct ei_ping* request = ei_new_ping(context_);
  ei_ping(request);
  ei_ping_unref(request);
  if (!dispatch_until([this] { return pong_; }, ANSWER_WAIT_MS)) throw std::runtime_error("the EIS server stopped answering");
}

}  // namespace talvix::platform
