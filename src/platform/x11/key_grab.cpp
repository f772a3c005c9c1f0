#include "platform/x11/key_grab.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <X11/keysym.h>

namespace talvix::platform {
namespace {

constexpr int RELEASE_CHECK_MS = 10;

std::atomic<bool> key_held_in_grab{false};

struct Combination {
  KeyCode code = 0;
  unsigned modifiers = 0;
};

unsigned modifier_mask(Key key) {
  switch (key) {
    case Key::Ctrl: return ControlMask;
    case Key::Shift: return ShiftMask;
    case Key::Alt: return Mod1Mask;
    case Key::Cmd: return Mod4Mask;
    default: return 0;
  }
}

// The key code and modifier state of the combination; none when it has no other key than
// modifiers, several, or one that no key code carries.
std::optional<Combination> combination_of(const KeySet& keys, const KeyboardMap& keyboard) {
  Combination combination;
  std::optional<KeyId> other;
  for (const KeyId& key : keys) {
    if (const unsigned mask = modifier_mask(_normalize_key(key).key)) {
      combination.modifiers |= mask;
    } else if (other) {
      return std::nullopt;
    } else {
      other = key;
    }
  }
  if (!other) return std::nullopt;
  for (unsigned code = 8; code < 256; ++code) {
    if (keyboard.key_of_code(code) == *other) {
      combination.code = static_cast<KeyCode>(code);
      return combination;
    }
  }
  return std::nullopt;
}

// The modifier bit Num Lock sets (Mod2 on most layouts); 0 when no key is Num Lock.
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && num_lock; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// X reports a refused grab asynchronously, through the process's one error handler (whose
// default ends the process): it is swapped in only around our grab requests.
std::mutex error_handler_mutex;
Display* requesting_display = nullptr;
bool request_refused = false;

int note_refused_request(Display* display, XErrorEvent*) {
  if (display == requesting_display) request_refused = true;
  return 0;
}

// Sends `requests` and waits for the server's answer; false when it refused any of them.
bool accepted(Display* display, const std::function<void()>& requests) {
  const std::lock_guard lock(error_handler_mutex);
  XSync(display, False);
  requesting_display = display;
  request_refused = false;
  const auto previous = XSetErrorHandler(note_refused_request);
  requests();
  XSync(display, False);
  XSetErrorHandler(previous);
  requesting_display = nullptr;
  return !request_refused;
}

}  // namespace

bool XKeyGrab::holding_key() { return key_held_in_grab.load(); }

XKeyGrab::XKeyGrab(const KeySet& keys, const KeyboardMap& keyboard) {
  const auto combination = combination_of(keys, keyboard);
  if (!combination) return;
  code_ = combination->code;
  modifiers_ = combination->modifiers;
  display_ = open_x_display();
  taken_ = grab_combination();
  if (!taken_) {
    display_.reset();
    return;
  }
  if (::pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot create the grab's wake-up pipe");
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "hotkey-grab");
    run();
  });
}

XKeyGrab::~XKeyGrab() {
  stopping_ = true;
  if (thread_.joinable()) {
    const char wake = 1;
    [[maybe_unused]] const auto written = ::write(wake_pipe_[1], &wake, 1);
    thread_.join();
  }
  for (int& fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
  }
  key_held_in_grab = false;
  // Closing the connection releases its grabs.
}

bool XKeyGrab::grab_combination() {
  Display* display = display_.get();
  const Window root = DefaultRootWindow(display);
  const unsigned num_lock = num_lock_mask(display);
  return accepted(display, [&] {
    for (const unsigned locks : {0u, unsigned{LockMask}, num_lock, LockMask | num_lock})
      XGrabKey(display, code_, modifiers_ | locks, root, False, GrabModeAsync, GrabModeSync);
  });
}

void XKeyGrab::on_grabbed_press() {
  Display* display = display_.get();
  // The key's own grab comes before the keyboard is let go: a repeat of the held key between the
  // two would reach the focused application (a blank typed for a held Space).
  if (!holding_) {
    // Another program's grab of the key with other modifiers refuses this one; its repeats
    // then go where they would anyway.
    holding_ = accepted(display, [&] {
      XGrabKey(display, code_, AnyModifier, DefaultRootWindow(display), False, GrabModeAsync, GrabModeSync);
    });
    key_held_in_grab = holding_;
  }
  XUngrabKeyboard(display, CurrentTime);
  XFlush(display);
}

void XKeyGrab::end_hold_once_let_go() {
  Display* display = display_.get();
  if (!holding_ || held_key_codes(display).test(code_)) return;
  // Letting go of every modifier state lets go of the combination's own grab too.
  XUngrabKey(display, code_, AnyModifier, DefaultRootWindow(display));
  grab_combination();
  holding_ = false;
  key_held_in_grab = false;
}

void XKeyGrab::run() {
  Display* display = display_.get();
  pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  while (!stopping_) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress) on_grabbed_press();
    }
    end_hold_once_let_go();
    // The key's release goes elsewhere: while it is held, look for it now and then.
    if (::poll(watched, 2, holding_ ? RELEASE_CHECK_MS : -1) < 0 && errno != EINTR) return;
    if (watched[0].revents & (POLLERR | POLLHUP)) return;
  }
}

}  // namespace talvix::platform
