#include "platlib/linux_key_hook.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <X11/keysym.h>

namespace talvix::platlib {
namespace {

constexpr KeySym UNICODE_KEYSYM_OFFSET = 0x01000000;

std::optional<KeyId> key_of_symbol(KeySym symbol) {
  switch (symbol) {
    case XK_Control_L: return KeyId::named(Key::CtrlL);
    case XK_Control_R: return KeyId::named(Key::CtrlR);
    case XK_Shift_L: return KeyId::named(Key::ShiftL);
    case XK_Shift_R: return KeyId::named(Key::ShiftR);
    case XK_Alt_L: return KeyId::named(Key::AltL);
    case XK_Alt_R: return KeyId::named(Key::AltR);
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch: return KeyId::named(Key::AltGr);
    // Both Super keys are "cmd": a hotkey names the key, not its side.
    case XK_Super_L:
    case XK_Super_R: return KeyId::named(Key::Cmd);
    case XK_space: return KeyId::named(Key::Space);
    case XK_Return:
    case XK_KP_Enter: return KeyId::named(Key::Enter);
    case XK_Tab: return KeyId::named(Key::Tab);
    case XK_BackSpace: return KeyId::named(Key::Backspace);
    case XK_Delete: return KeyId::named(Key::Delete);
    case XK_Escape: return KeyId::named(Key::Escape);
    case XK_Up: return KeyId::named(Key::Up);
    case XK_Down: return KeyId::named(Key::Down);
    case XK_Left: return KeyId::named(Key::Left);
    case XK_Right: return KeyId::named(Key::Right);
    default: break;
  }
  if (symbol >= XK_F1 && symbol <= XK_F12)
    return KeyId::named(static_cast<Key>(static_cast<int>(Key::F1) + static_cast<int>(symbol - XK_F1)));
  // Latin-1 symbols are their own code points; newer layouts give Unicode symbols.
  if ((symbol > 0x20 && symbol < 0x7f) || (symbol >= 0xa0 && symbol <= 0xff))
    return KeyId::of_character(static_cast<char32_t>(symbol));
  if (symbol > UNICODE_KEYSYM_OFFSET + 0xa0 && symbol <= UNICODE_KEYSYM_OFFSET + 0x10ffff)
    return KeyId::of_character(static_cast<char32_t>(symbol - UNICODE_KEYSYM_OFFSET));
  return std::nullopt;
}

KeySym symbol_of_character(char32_t character) {
  if (character < 0x100) return character;
  return UNICODE_KEYSYM_OFFSET + character;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

XRecordKeyHook::XRecordKeyHook() {
  try {
    control_ = open_x_display();
    data_ = open_x_display();
  } catch (const std::runtime_error& e) {
    throw HotkeyError(e.what());
  }
  int major = 0;
  int minor = 0;
  if (!XRecordQueryVersion(control_.get(), &major, &minor))
    throw HotkeyError("the X server has no RECORD extension, which the global hotkey needs");

  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(control_.get(), &min_code, &max_code);
  int per_code = 0;
  KeySym* symbols = XGetKeyboardMapping(control_.get(), static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (!symbols) throw HotkeyError("cannot read the keyboard mapping from the X server");
  for (int code = min_code; code <= max_code; ++code) {
    const KeySym* row = symbols + (code - min_code) * per_code;
    for (int level = 0; level < per_code && level < 4; ++level) symbols_of_code_[code][level] = row[level];
    key_of_code_[code] = key_of_symbol(row[0]);
  }
  XFree(symbols);
}

XRecordKeyHook::~XRecordKeyHook() { stop(); }

std::optional<KeyId> XRecordKeyHook::key_typing(char32_t character) const {
  const KeySym wanted = symbol_of_character(character);
  for (std::size_t code = 0; code < symbols_of_code_.size(); ++code) {
    for (const KeySym symbol : symbols_of_code_[code]) {
      if (symbol == wanted && key_of_code_[code]) return key_of_code_[code];
    }
  }
  return std::nullopt;
}

void XRecordKeyHook::start(Handler handler) {
  handler_ = std::move(handler);
  if (::pipe(wake_pipe_) != 0) throw HotkeyError(std::string("cannot create the hook's wake-up pipe: ") + std::strerror(errno));
  XRecordRange* range = XRecordAllocRange();
  if (!range) throw HotkeyError("cannot allocate an X record range");
  range->device_events.first = KeyPress;
  range->device_events.last = KeyRelease;
  XRecordClientSpec clients = XRecordAllClients;
  context_ = XRecordCreateContext(control_.get(), 0, &clients, 1, &range, 1);
  XFree(range);
  if (!context_) throw HotkeyError("cannot create an X record context");
  // The context must exist on the server before the data connection asks for it.
  XSync(control_.get(), False);
  if (!XRecordEnableContextAsync(data_.get(), context_, &XRecordKeyHook::on_record, reinterpret_cast<XPointer>(this))) {
    XRecordFreeContext(control_.get(), context_);
    context_ = 0;
    throw HotkeyError("the X server refused to record the keyboard");
  }
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "hotkey-hook");
    run();
  });
}

void XRecordKeyHook::run() {
  Display* display = data_.get();
  pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  while (!stopping_.load()) {
    // Xlib may already hold read-ahead data, so process before waiting on the socket.
    XRecordProcessReplies(display);
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
    if (watched[0].revents & (POLLERR | POLLHUP)) break;
  }
}

void XRecordKeyHook::on_record(XPointer self, XRecordInterceptData* data) {
  auto* hook = reinterpret_cast<XRecordKeyHook*>(self);
  if (data->category == XRecordFromServer && data->data_len > 0 && !hook->stopping_.load()) {
    const auto* event = reinterpret_cast<const unsigned char*>(data->data);
    const int type = event[0] & 0x7f;
    const unsigned code = event[1];
    const bool pressed = type == KeyPress;
    // The server repeats the press of a held key, without releases in between.
    const bool repeated = pressed && hook->held_.test(code);
    hook->held_.set(code, pressed);
    if ((type == KeyPress || type == KeyRelease) && !repeated && hook->key_of_code_[code])
      hook->handler_(*hook->key_of_code_[code], pressed);
  }
  XRecordFreeData(data);
}

void XRecordKeyHook::stop() {
  stopping_.store(true);
  if (thread_.joinable()) {
    const char wake = 1;
    [[maybe_unused]] const auto written = ::write(wake_pipe_[1], &wake, 1);
    thread_.join();
  }
  if (context_) {
    XRecordDisableContext(control_.get(), context_);
    XRecordFreeContext(control_.get(), context_);
    XSync(control_.get(), False);
    context_ = 0;
  }
  close_fd(wake_pipe_[0]);
  close_fd(wake_pipe_[1]);
  data_.reset();
  control_.reset();
}

}  // namespace talvix::platlib
