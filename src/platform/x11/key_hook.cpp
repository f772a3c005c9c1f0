#include "platform/x11/key_hook.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include <X11/Xproto.h>

namespace talvix::platform {
namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(5);

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

XRecordKeyHook::XRecordKeyHook() {
  try {
    control_ = open_x_display();
    data_ = open_x_display();
    probe_ = open_x_display();
    keyboard_.emplace(control_.get());
  } catch (const std::runtime_error& e) {
    throw HotkeyError(e.what());
  }
  int major = 0;
  int minor = 0;
  if (!XRecordQueryVersion(control_.get(), &major, &minor))
    throw HotkeyError("the X server has no RECORD extension, which the global hotkey needs");
}

XRecordKeyHook::~XRecordKeyHook() { stop(); }

void XRecordKeyHook::start(Handler on_key, ResyncHandler on_resync) {
  on_key_ = std::move(on_key);
  on_resync_ = std::move(on_resync);
  // Non-blocking: an injection that wakes the hook must never wait for it.
  if (::pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
    throw HotkeyError(std::string("cannot create the hook's wake-up pipe: ") + std::strerror(errno));
  // Ends of our own input from now on are marked; any scope still open is waited for.
  own_input_end_.emplace([this] { wake(); });
  ends_marked_ = ends_passed_ = own_input_state().ended;
  XRecordRange* range = XRecordAllocRange();
  if (!range) throw HotkeyError("cannot allocate an X record range");
  range->device_events.first = KeyPress;
  range->device_events.last = KeyRelease;
  XRecordClientSpec clients = XRecordAllClients;
  context_ = XRecordCreateContext(control_.get(), 0, &clients, 1, &range, 1);
  XFree(range);
  if (!context_) throw HotkeyError("cannot create an X record context");
  record_markers();
  // The context must exist on the server before the data connection asks for it.
  XSync(control_.get(), False);
  if (!XRecordEnableContextAsync(data_.get(), context_, &XRecordKeyHook::on_record, reinterpret_cast<XPointer>(this))) {
    XRecordFreeContext(control_.get(), context_);
    context_ = 0;
    throw HotkeyError("the X server refused to record the keyboard");
  }
  wait_until_recording();
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "hotkey-hook");
    run();
  });
}

void XRecordKeyHook::record_markers() {
  // The probe's client alone, and only its empty requests: a marker is then never anything else.
  XRecordRange* range = XRecordAllocRange();
  if (!range) throw HotkeyError("cannot allocate an X record range");
  range->core_requests.first = X_NoOperation;
  range->core_requests.last = X_NoOperation;
  // The client part of any of the probe's resource ids names its client.
  XRecordClientSpec probe = XAllocID(probe_.get()) & XRecordIdBaseMask(probe_.get());
  const Status registered = XRecordRegisterClients(control_.get(), context_, 0, &probe, 1, &range, 1);
  XFree(range);
  if (!registered) throw HotkeyError("cannot record the hook's own markers");
}

void XRecordKeyHook::wait_until_recording() {
  // Keys pressed right after start() must count, so wait for the server's first reply.
  Display* display = data_.get();
  pollfd readable = {ConnectionNumber(display), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
  for (;;) {
    XRecordProcessReplies(display);
    if (recording_) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (::poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)) {
      stop();
      throw HotkeyError("the X server did not begin recording the keyboard");
    }
  }
}

void XRecordKeyHook::run() {
  Display* display = data_.get();
  pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  threaded_ = true;
  for (const auto& [key, pressed] : early_keys_) on_key_(key, pressed);
  early_keys_.clear();
  while (!stopping_.load()) {
    send_marker();
    // Xlib may already hold read-ahead data, so process before waiting on the socket.
    XRecordProcessReplies(display);
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
    if (watched[0].revents & (POLLERR | POLLHUP)) break;
    char wakes[64];
    while (::read(wake_pipe_[0], wakes, sizeof wakes) > 0) {
    }
  }
}

void XRecordKeyHook::wake() {
  const char wake = 1;
  [[maybe_unused]] const auto written = ::write(wake_pipe_[1], &wake, 1);
}

void XRecordKeyHook::on_record(XPointer self, XRecordInterceptData* data) {
  auto* hook = reinterpret_cast<XRecordKeyHook*>(self);
  if (data->category == XRecordStartOfData) hook->recording_ = true;
  if (data->data_len > 0 && !hook->stopping_.load()) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data->data);
    if (data->category == XRecordFromServer) hook->on_key_event(bytes[0] & 0x7f, bytes[1]);
    else if (data->category == XRecordFromClient && bytes[0] == X_NoOperation) hook->on_marker();
  }
  XRecordFreeData(data);
}

void XRecordKeyHook::on_key_event(int type, unsigned code) {
  const bool pressed = type == KeyPress;
  // The server repeats the press of a held key, without releases in between.
  const bool repeated = pressed && held_.test(code);
  held_.set(code, pressed);
  const auto& key = keyboard_->key_of_code(code);
  if ((type != KeyPress && type != KeyRelease) || repeated || !key || leaving_keys_out()) return;
  // Keys recorded while start() still waits are handed on by the hook's thread.
  if (threaded_) on_key_(*key, pressed);
  else early_keys_.emplace_back(*key, pressed);
}

bool XRecordKeyHook::leaving_keys_out() const {
  const OwnInputState own = own_input_state();
  return own.open > 0 || own.ended != ends_passed_;
}

void XRecordKeyHook::send_marker() {
  const unsigned ended = own_input_state().ended;
  if (ended == ends_marked_) return;
  // Those ends came after their keys reached the server: a marker sent now is recorded after the
  // keys. The server holds recorded requests back until it next writes to a client, so a round
  // trip follows; without it the marker could wait for the user's next key.
  XNoOp(probe_.get());
  XSync(probe_.get(), False);
  markers_in_flight_.push_back(ended);
  ends_marked_ = ended;
}

void XRecordKeyHook::on_marker() {
  if (markers_in_flight_.empty()) return;
  ends_passed_ = markers_in_flight_.front();
  markers_in_flight_.pop_front();
  if (leaving_keys_out()) return;
  const KeySet held = keys_held_now();
  // Our input may have begun again while the server answered; its end brings another marker.
  if (leaving_keys_out()) return;
  on_resync_(held);
}

KeySet XRecordKeyHook::keys_held_now() {
  const std::bitset<256> codes = held_key_codes(probe_.get());
  KeySet held;
  for (unsigned code = 0; code < codes.size(); ++code) {
    const auto& key = keyboard_->key_of_code(code);
    if (codes.test(code) && key) held.insert(*key);
  }
  return held;
}

void XRecordKeyHook::stop() {
  own_input_end_.reset();
  stopping_.store(true);
  if (thread_.joinable()) {
    wake();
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
  probe_.reset();
  data_.reset();
  control_.reset();
}

}  // namespace talvix::platform
