#include "platform/wayland/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <thread>

#include "core/base/log.h"

namespace talvix::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An application that asks for data but stops reading (or never sends it) does not hold us up
// longer than this.
constexpr auto TRANSFER_WAIT = 2000ms;
// More than this of a user's clipboard is not kept for putting back (a huge image, say): the
// formats beyond it are left out.
constexpr std::size_t MAX_KEPT_BYTES = 64u << 20;

// How long the application gets to ask for the text after the chord; one that never asks (no
// text field has the focus) leaves the text unpasted, and the user's clipboard comes back anyway.
constexpr auto PASTE_WAIT = 1000ms;
// Time to take the text in after asking: some applications ask for a second format.
constexpr auto AFTER_READ_GRACE = 50ms;

auto wayland_clipboard_logger() { return log::get("talvix.platform.wayland"); }

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// What an application writes for one format, up to `limit` bytes; nothing when it sends more
// than that or does not finish in time.
std::optional<std::string> read_from_writer(int fd, std::size_t limit) {
  const auto deadline = Clock::now() + TRANSFER_WAIT;
  std::string data;
  char buffer[65536];
  while (true) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    if (data.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

// A reader that goes away mid-write must not end the program with SIGPIPE: the signal is held
// back on this thread while writing, and one left pending is taken back.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  ~PipeSignalHeld() {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_signal_;
  sigset_t previous_;
};

}  // namespace

ClipboardContents read_formats(const std::vector<std::string>& formats,
                               const std::function<int(const std::string& format)>& open_reader) {
  ClipboardContents contents;
  std::size_t kept = 0;
  // One format at a time: an application that writes them in another order than we read would
  // otherwise stall on a full pipe.
  for (const std::string& format : formats) {
    const int fd = open_reader(format);
    if (fd < 0) continue;
    auto data = read_from_writer(fd, MAX_KEPT_BYTES - kept);
    ::close(fd);
    if (!data) {
      wayland_clipboard_logger()->warn("The clipboard's {} could not be kept: too large or not sent in time", format);
      continue;
    }
    kept += data->size();
    contents.formats.emplace_back(format, std::move(*data));
  }
  return contents;
}

void write_format(int fd, const std::string& data) {
  const PipeSignalHeld held;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const auto deadline = Clock::now() + TRANSFER_WAIT;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (errno == EINTR) continue;
    pollfd writable{fd, POLLOUT, 0};
    if (errno != EAGAIN || ::poll(&writable, 1, remaining_ms(deadline)) <= 0) break;
  }
}

ClipboardContents text_contents(const std::string& text) {
  return {{{"text/plain;charset=utf-8", text}, {"text/plain", text}, {"UTF8_STRING", text}, {"STRING", text},
           {"TEXT", text}}};
}

void paste_through(Clipboard& clipboard, const std::string& text, const std::function<void()>& press_paste) {
  ClipboardContents previous;
  try {
    previous = clipboard.contents();
  } catch (const std::exception& e) {
    wayland_clipboard_logger()->warn("Cannot read the clipboard to put it back after pasting: {}", e.what());
  }
  clipboard.set(text_contents(text));
  try {
    press_paste();
    if (clipboard.wait_until_read(PASTE_WAIT)) std::this_thread::sleep_for(AFTER_READ_GRACE);
    else wayland_clipboard_logger()->warn("No application asked for the pasted text: is a text field focused?");
  } catch (...) {
    clipboard.set(previous);
    throw;
  }
  clipboard.set(previous);
}

}  // namespace talvix::platform
