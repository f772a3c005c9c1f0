/*
 * Types text by giving the compositor a virtual keyboard whose keymap is made for that text. The
 * text is planned into chunks, each a keymap plus the keys to press under it, and every chunk is
 * uploaded, given time to settle, then tapped out. One Session holds the connection and is kept
 * between calls under a mutex; it is replaced when the environment names another compositor, the
 * connection has died, or typing failed.
 */
#include "platform/wayland/virtual_keyboard.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <QString>

#include <wayland-client.h>

#include "platform/wayland/keymap.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace talvix::platform {
namespace {

constexpr std::uint32_t KEYMAP_FORMAT_XKB_V1 = 1;

struct Globals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (!globals->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (!globals->manager && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener REGISTRY_LISTENER = {on_global, on_global_remove};

// One connection with the seat's virtual keyboard; everything is released in reverse order.
class Session {
 public:
  Session() : display_(wl_display_connect(nullptr)) {
    // Thrown before the try block, so release() never runs with a null display.
    if (!display_) throw VirtualKeyboardUnavailable("cannot connect to the Wayland compositor");
    try {
      registry_ = wl_display_get_registry(display_);
      wl_registry_add_listener(registry_, &REGISTRY_LISTENER, &globals_);
      roundtrip();
      if (!globals_.seat) throw VirtualKeyboardUnavailable("the compositor has no seat");
      if (!globals_.manager) throw VirtualKeyboardUnavailable("the compositor offers no virtual keyboard");
    } catch (...) {
      // The destructor does not run for a constructor that throws, so the connection is given back
      // here.
      release();
      throw;
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals_.manager, globals_.seat);
  }

  ~Session() { release(); }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void upload_keymap(const std::string& keymap) {
    const int fd = memfd_create("talvix-keymap", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("cannot make a keymap file: ") + std::strerror(errno));
    // A keymap of 100 bytes is therefore written and announced as 101.
    const std::size_t size = keymap.size() + 1;  // the terminating NUL belongs to the format
    const bool written = ::write(fd, keymap.c_str(), size) == static_cast<ssize_t>(size);
    // This only queues the request; the flush in the tap that follows sends it.
    if (written) zwp_virtual_keyboard_v1_keymap(keyboard_, KEYMAP_FORMAT_XKB_V1, fd, size);
    ::close(fd);  // the request has its own copy of the descriptor
    if (!written) throw std::runtime_error("cannot write the keymap file");
  }

  void tap(std::uint32_t key) {
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
    flush();
  }

  void roundtrip() {
    if (wl_display_roundtrip(display_) < 0) throw std::runtime_error(connection_error());
  }

  // An idle connection does not show that its compositor has gone, so this asks for an answer and
  // reports failure instead of throwing.
  bool alive() { return wl_display_roundtrip(display_) >= 0; }

 private:
  void release() {
    // Objects go before the connection they live on. The pointers may be null when the constructor
    // failed partway, and the round trip lets the compositor handle the destroy requests before
    // the disconnect.
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (globals_.manager) zwp_virtual_keyboard_manager_v1_destroy(globals_.manager);
    if (globals_.seat) wl_seat_destroy(globals_.seat);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_roundtrip(display_);
    wl_display_disconnect(display_);
  }

  static std::uint32_t now_ms() {
    using namespace std::chrono;
    // Key events carry 32-bit milliseconds, so the value wraps around after about 49.7 days of
    // clock time.
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  std::string connection_error() const {
    return std::string("the Wayland connection failed: ") + std::strerror(wl_display_get_error(display_));
  }

  // The compositor reads slower than a long text is written: wait until the socket takes more.
  void flush() {
    while (wl_display_flush(display_) < 0) {
      if (errno != EAGAIN) throw std::runtime_error(connection_error());
      // A full socket buffer gives EAGAIN. The poll result is not needed: after at most a second
      // the loop flushes again, and that call decides whether to go on waiting, finish or throw.
      pollfd socket{wl_display_get_fd(display_), POLLOUT, 0};
      ::poll(&socket, 1, 1000);
    }
  }

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  Globals globals_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

// Which compositor the environment names; a kept session serves that one only.
std::string compositor_address() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  // Used only to compare with the kept address, not to connect. With /run/user/1000 and no
  // WAYLAND_DISPLAY it gives "/run/user/1000/wayland-0".
  return std::string(runtime ? runtime : "") + "/" + (display ? display : "wayland-0");
}

// One keyboard for the whole run: a virtual keyboard that comes and goes with each text makes
// sway move the keyboard focus away and back, and Qt applications then ignore the next text.
std::mutex kept_mutex;
// Both this and kept_address are touched only while kept_mutex is held.
std::unique_ptr<Session> kept_session;
std::string kept_address;

}  // namespace

void type_with_virtual_keyboard(const std::string& text) {
  // UTF-32 gives the planner one unit per code point, so an emoji is not split into surrogates. A
  // text that yields no chunks returns before any connection is made.
  const auto chunks = plan_typing(QString::fromStdString(text).toStdU32String());
  if (chunks.empty()) return;
  std::lock_guard lock(kept_mutex);
  const std::string address = compositor_address();
  if (kept_session && (kept_address != address || !kept_session->alive())) kept_session.reset();
  if (!kept_session) {
    // If this throws, kept_session stays null and the next call tries again, whatever the old
    // address says.
    kept_session = std::make_unique<Session>();
    kept_address = address;
  }
  Session& session = *kept_session;
  try {
    for (const KeymapChunk& chunk : chunks) {
      session.upload_keymap(chunk.keymap);
      session.tap(TAP_KEY);
      // Waiting for the compositor here makes the pause start after it has processed the keymap
      // and the first tap, not when they were queued. Each chunk pays the 40 ms, so three chunks
      // add at least 120 ms.
      session.roundtrip();
      std::this_thread::sleep_for(std::chrono::milliseconds(NEW_KEYBOARD_SETTLE_MS));
      for (const std::uint32_t key : chunk.keys) session.tap(key);
    }
    // Flushing only hands the keys to the socket; this returns once the compositor has processed
    // them.
    session.roundtrip();
  } catch (...) {
    // A session that failed midway is not reused: the next text connects afresh, while the caller
    // still gets the error.
    kept_session.reset();
    throw;
  }
}

}  // namespace talvix::platform
