#include "platlib/linux_key_hook.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

namespace talvix::platlib {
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
  wait_until_recording();
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "hotkey-hook");
    run();
  });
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
  for (const auto& [key, pressed] : early_keys_) handler_(key, pressed);
  early_keys_.clear();
  while (!stopping_.load()) {
    // Xlib may already hold read-ahead data, so process before waiting on the socket.
    XRecordProcessReplies(display);
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
    if (watched[0].revents & (POLLERR | POLLHUP)) break;
  }
}

void XRecordKeyHook::on_record(XPointer self, XRecordInterceptData* data) {
  auto* hook = reinterpret_cast<XRecordKeyHook*>(self);
  if (data->category == XRecordStartOfData) hook->recording_ = true;
  if (data->category == XRecordFromServer && data->data_len > 0 && !hook->stopping_.load()) {
    const auto* event = reinterpret_cast<const unsigned char*>(data->data);
    const int type = event[0] & 0x7f;
    const unsigned code = event[1];
    const bool pressed = type == KeyPress;
    // The server repeats the press of a held key, without releases in between.
    const bool repeated = pressed && hook->held_.test(code);
    hook->held_.set(code, pressed);
    const auto& key = hook->keyboard_->key_of_code(code);
    if ((type == KeyPress || type == KeyRelease) && !repeated && key) {
      // Keys recorded while start() still waits are handed on by the hook's thread.
      if (hook->threaded_) hook->handler_(*key, pressed);
      else hook->early_keys_.emplace_back(*key, pressed);
    }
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
